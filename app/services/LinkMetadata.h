#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace palomet {

// An image of a link preview, as fetched; its type comes from its content, not from a server's
// word.
struct LinkImage
{
    QByteArray data;
    QString mimeType; // "image/png", "image/jpeg", ...

    bool isEmpty() const { return data.isEmpty(); }
    bool operator==(const LinkImage &) const = default;
};

// What a link preview card shows: the address it describes, the page's title, icon and image.
struct LinkMetadata
{
    QUrl originalURL; // the address as it appeared in the message
    QUrl url;         // where it led after redirects
    QString title;
    LinkImage icon;
    LinkImage image;

    bool operator==(const LinkMetadata &) const = default;
};

// The type of an image by its first bytes (PNG, JPEG, GIF, WebP, BMP, ICO); empty when the bytes
// are none of these. Markup formats (SVG) are not taken: a preview never renders a document.
QString sniffImageType(const QByteArray &bytes);

// The on-disk form of link metadata in the cache ("links/<stem>.lpmeta"): a versioned CBOR map.
// Reading checks everything it takes (types, address schemes, sizes, image types); anything else
// reads as no archive, and the caller fetches the page again.
namespace LinkMetadataArchive {

constexpr qint64 MaxImageBytes = 5 * 1024 * 1024;
constexpr qint64 MaxArchiveBytes = 2 * MaxImageBytes + 64 * 1024;

QByteArray archive(const LinkMetadata &metadata);
std::optional<LinkMetadata> unarchive(const QByteArray &bytes);

} // namespace LinkMetadataArchive

} // namespace palomet
