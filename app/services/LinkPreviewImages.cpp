#include "LinkPreviewImages.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace palomet::LinkPreviewImages {

namespace {

enum class Shape { picture, icon };

QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

LinkImage fit(const LinkImage &image, Shape shape)
{
    if (image.isEmpty())
        return {};
    const QSize box = shape == Shape::picture ? PictureBox : IconBox;
    QByteArray data = image.data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    if (size.width() <= box.width() && size.height() <= box.height() &&
        image.data.size() <= KeepAsIsBytes)
        return image;

    // The size the card can use: a picture fills the card's width and shows its middle band at
    // most 170 / 320 as high as wide; an icon fits its square.
    double scale = 1.0;
    if (shape == Shape::picture)
        scale = std::min(1.0, double(box.width()) / size.width());
    else
        scale = std::min(
            {1.0, double(box.width()) / size.width(), double(box.height()) / size.height()});
    const QSize scaled(std::max(1, int(std::lround(size.width() * scale))),
                       std::max(1, int(std::lround(size.height() * scale))));
    // The picture is decoded at the card's size as it is read. Formats that cannot scale while
    // reading (PNG, GIF, WebP) decode whole first: a picture too large for that is left out
    // rather than held in memory at its full size.
    // Qt's PNG, GIF and WebP readers accept a scaled size too, but only scale after a whole
    // decode: JPEG alone decodes straight to a smaller size.
    const QByteArray format = reader.format();
    const bool scalesWhileReading = format == "jpeg" || format == "jpg";
    if (!scalesWhileReading && qint64(size.width()) * size.height() > MaxWholeDecodePixels)
        return {};
    reader.setScaledSize(scaled);
    QImage decoded = reader.read();
    if (decoded.isNull())
        return {};
    if (decoded.size() != scaled)
        decoded = decoded.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (shape == Shape::picture) {
        const int band = int(std::ceil(scaled.width() * double(box.height()) / box.width()));
        if (decoded.height() > band)
            decoded = decoded.copy(0, (decoded.height() - band) / 2, decoded.width(), band);
    }
    LinkImage fitted;
    if (decoded.hasAlphaChannel() || shape == Shape::icon) {
        fitted.data = encode(decoded, "png", -1);
        fitted.mimeType = QStringLiteral("image/png");
    } else {
        fitted.data = encode(decoded.convertToFormat(QImage::Format_RGB32), "jpeg", 85);
        fitted.mimeType = QStringLiteral("image/jpeg");
    }
    if (fitted.data.isEmpty())
        return {};
    return fitted;
}

} // namespace

LinkImage fitPicture(const LinkImage &image)
{
    return fit(image, Shape::picture);
}

LinkImage fitIcon(const LinkImage &image)
{
    return fit(image, Shape::icon);
}

LinkMetadata fitForDisplay(LinkMetadata metadata)
{
    metadata.image = fitPicture(metadata.image);
    metadata.icon = fitIcon(metadata.icon);
    return metadata;
}

} // namespace palomet::LinkPreviewImages
