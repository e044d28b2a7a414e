#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>

namespace palomet {

// The head of an HTTP reply: status, header fields as received, and the URL that answered.
struct GMHTTPResponse
{
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QUrl url;

    // First value of a header, names compared without regard to case; null when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &field : headers) {
            if (QByteArrayView(field.first).compare(name, Qt::CaseInsensitive) == 0) {
                return field.second;
            }
        }
        return {};
    }

    std::optional<QByteArray> contentType() const
    {
        const QByteArray value = header("content-type");
        return value.isNull() ? std::nullopt : std::optional<QByteArray>(value);
    }

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

} // namespace palomet
