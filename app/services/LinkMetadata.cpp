/*
 * Turns the metadata of a link preview into CBOR bytes and back, and tells an image's type from
 * its first bytes. Writer and reader share the key names and the format name and version, so a
 * change to one side needs the same change to the other. Reading is all or nothing: a single
 * failed check gives no metadata at all. Image types are worked out again from the bytes while
 * reading, so a stored type is only accepted when it agrees.
 */
#include "LinkMetadata.h"

#include "PageMetadataParser.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>

namespace palomet {

namespace {

const QString FormatName = QStringLiteral("palomet.link-metadata");
// Compared for equality when read, so raising it makes every archive already written read as none.
constexpr int FormatVersion = 1;

QCborValue imageValue(const LinkImage &image)
{
    if (image.isEmpty())
        return QCborValue();
    return QCborMap{{QStringLiteral("type"), image.mimeType}, {QStringLiteral("data"), image.data}};
}

// Absent is fine (no image); anything present must be a well-formed image.
bool readImage(const QCborValue &value, LinkImage &image)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    const QCborValue type = map.value(QStringLiteral("type"));
    const QCborValue data = map.value(QStringLiteral("data"));
    if (!type.isString() || !data.isByteArray())
        return false;
    // Filled before the checks below, so after false the caller must discard the image, as
    // unarchive does by dropping its whole result.
    image.data = data.toByteArray();
    image.mimeType = type.toString();
    return image.data.size() <= LinkMetadataArchive::MaxImageBytes &&
           sniffImageType(image.data) == image.mimeType;
}

bool readURL(const QCborValue &value, QUrl &url, bool required)
{
    if (!value.isString())
        return !required && (value.isUndefined() || value.isNull());
    const QString text = value.toString();
    if (text.size() > PageMetadataParser::MaxURLLength * 4)
        return false;
    url = QUrl(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Only the form archive() writes is taken, so what is read is what was written.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           url.toString(QUrl::FullyEncoded) == text;
}

} // namespace

QString sniffImageType(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    // RIFF is a container for several formats; the four bytes after its length, at offset 8, name
    // the one inside.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (bytes.startsWith("BM") && bytes.size() >= 26)
        return QStringLiteral("image/bmp");
    // The length is passed because the signature starts with a zero byte: as a plain C string it
    // would be empty, and every input starts with an empty one.
    if (bytes.size() >= 6 && bytes.startsWith(QByteArray("\x00\x00\x01\x00", 4)))
        return QStringLiteral("image/x-icon");
    return {};
}

namespace LinkMetadataArchive {

// Applies no limits itself: a title over MaxTitleLength is written here but refused by unarchive.
QByteArray archive(const LinkMetadata &metadata)
{
    QCborMap map{{QStringLiteral("format"), FormatName},
                 {QStringLiteral("version"), FormatVersion},
                 {QStringLiteral("originalURL"), metadata.originalURL.toString(QUrl::FullyEncoded)},
                 {QStringLiteral("url"), metadata.url.toString(QUrl::FullyEncoded)},
                 {QStringLiteral("title"), metadata.title}};
    if (!metadata.icon.isEmpty())
        map.insert(QStringLiteral("icon"), imageValue(metadata.icon));
    if (!metadata.image.isEmpty())
        map.insert(QStringLiteral("image"), imageValue(metadata.image));
    return QCborValue(map).toCbor();
}

std::optional<LinkMetadata> unarchive(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > MaxArchiveBytes)
        return std::nullopt;
    QCborStreamReader reader(bytes);
    // Reading through a reader shows where the value ended: a 100-byte map in 101 bytes stops at
    // offset 100 and is refused.
    const QCborValue root = QCborValue::fromCbor(reader);
    // One whole map and nothing after it.
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size() ||
        !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
    // The isInteger test matters because toInteger also converts a double, so 1.0 would pass as
    // version 1.
    if (map.value(QStringLiteral("format")).toString() != FormatName ||
        !map.value(QStringLiteral("version")).isInteger() ||
        map.value(QStringLiteral("version")).toInteger() != FormatVersion)
        return std::nullopt;

    LinkMetadata metadata;
    const QCborValue title = map.value(QStringLiteral("title"));
    if (!title.isString() || title.toString().size() > PageMetadataParser::MaxTitleLength)
        return std::nullopt;
    metadata.title = title.toString();
    if (!readURL(map.value(QStringLiteral("originalURL")), metadata.originalURL, true) ||
        !readURL(map.value(QStringLiteral("url")), metadata.url, true) ||
        !readImage(map.value(QStringLiteral("icon")), metadata.icon) ||
        !readImage(map.value(QStringLiteral("image")), metadata.image))
        return std::nullopt;
    return metadata;
}

} // namespace LinkMetadataArchive

} // namespace palomet
