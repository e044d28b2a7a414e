/*
 * Turns a media record's fields into the texts, keys and sizes of the inline attachment views,
 * keeping no state. attachmentDetail() formats sizes through formattedByteCount(), and
 * pictureDecodeSize() starts from fittedPictureSize() so that decoding follows the drawn size.
 */
#include "Attachments.h"

#include <conversations.pb.h>

#include <algorithm>
#include <cmath>

namespace palomet::ui {

namespace {

QString qs(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

QString attachmentTaskID(const conversations::MediaContent &media)
{
    // Only the length of the inline bytes goes in, which keeps the key short however large they
    // are.
    return QStringList{qs(media.mediaid()),
                       qs(media.thumbnailmediaid()),
                       QString::number(media.mediadata().size()),
                       qs(media.mimetype()),
                       qs(media.medianame()),
                       QString::number(media.size())}
        .join(QLatin1Char('|'));
}

QString attachmentIcon(const QString &mimeType)
{
    // Lower-cased first, so "IMAGE/PNG" gets the photo symbol too.
    const QString type = mimeType.toLower();
    if (type.startsWith(QLatin1String("image/"))) {
        return QStringLiteral("photo");
    }
    if (type.startsWith(QLatin1String("video/"))) {
        return QStringLiteral("video");
    }
    if (type.startsWith(QLatin1String("audio/"))) {
        return QStringLiteral("waveform");
    }
    if (type == QLatin1String("application/pdf")) {
        return QStringLiteral("doc.richtext");
    }
    return QStringLiteral("doc");
}

QString attachmentTitle(const QString &mediaName)
{
    return mediaName.isEmpty() ? QStringLiteral("Attachment") : mediaName;
}

QString formattedByteCount(qint64 bytes, const QLocale &locale)
{
    if (bytes >= 0 && bytes < 1000) {
        // Qt's formatter says "1 bytes" when no translation is loaded.
        return bytes == 1 ? QStringLiteral("1 byte")
                          : locale.toString(bytes) + QStringLiteral(" bytes");
    }
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString attachmentDetail(const QString &mimeType, qint64 size, const QLocale &locale)
{
    QStringList parts;
    if (!mimeType.isEmpty()) {
        parts << mimeType;
    }
    if (size > 0) {
        parts << formattedByteCount(size, locale);
    }
    return parts.join(QStringLiteral("  "));
}

QSizeF fittedPictureSize(const QSizeF &picture, const QSizeF &bound, double minSide)
{
    if (picture.isEmpty() || bound.isEmpty()) {
        return {};
    }
    // The 1.0 keeps small pictures from being enlarged.
    const double scale =
        std::min({1.0, bound.width() / picture.width(), bound.height() / picture.height()});
    const auto side = [&](double value, double limit) {
        // The lower limit is never above the upper one, as std::clamp requires. A 2000x20 picture
        // in 400x300 with minSide 48 has scale 0.2: the width becomes 400, and the height would be
        // 4 but is held at its own 20.
        return std::round(std::clamp(value * scale, std::min({minSide, limit, value}), limit));
    };
    return {side(picture.width(), bound.width()), side(picture.height(), bound.height())};
}

QSize pictureDecodeSize(const QSize &full, const QSize &bound, double minSide)
{
    if (full.isEmpty() || bound.isEmpty()) {
        return full;
    }
    const QSizeF shown = fittedPictureSize(QSizeF(full), QSizeF(bound), minSide);
    // The larger ratio covers both sides of the cropped area. For 4000x100 in 400x300 with minSide
    // 48, the drawn size is 400x48, the ratios are 0.1 and 0.48, and the picture decodes at
    // 1920x48.
    const double scale = std::max(shown.width() / full.width(), shown.height() / full.height());
    if (scale >= 1) {
        return full;
    }
    // Up to the next whole pixel, forgiving the rounding of the scale itself.
    const auto side = [scale](int length) {
        return std::max(1, int(std::ceil(length * scale - 1e-6)));
    };
    return {side(full.width()), side(full.height())};
}

} // namespace palomet::ui
