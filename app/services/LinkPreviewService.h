#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palomet {

// What a link preview shows of a web page.
struct LinkMetadata
{
    QUrl url;
    QString title;
    QUrl imageURL;
};

// Fetches the metadata of web links in messages. The default fetches nothing.
class LinkPreviewService
{
public:
    virtual ~LinkPreviewService() = default;

    // The page's metadata, or nullopt when there is none or it could not be fetched. Never
    // throws.
    virtual QCoro::Task<std::optional<LinkMetadata>> metadata(QUrl url) = 0;
};

class NoLinkPreviewService final : public LinkPreviewService
{
public:
    QCoro::Task<std::optional<LinkMetadata>> metadata(QUrl) override { co_return std::nullopt; }
};

} // namespace palomet
