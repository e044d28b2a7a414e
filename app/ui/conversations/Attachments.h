#pragma once

#include <QLocale>
#include <QSizeF>
#include <QString>

namespace conversations {
class MediaContent;
}

// Texts and keys of the inline attachment views.
namespace palomet::ui {

// The key of an inline image's load task: it changes whenever anything that decides what the
// image shows changes (ids, inline byte count, type, name, size).
QString attachmentTaskID(const conversations::MediaContent &media);

// The card's symbol by MIME type: "photo", "video", "waveform", "doc.richtext" (PDF) or "doc".
QString attachmentIcon(const QString &mimeType);

// The card's title: the media name, "Attachment" when it has none.
QString attachmentTitle(const QString &mediaName);

// A file size as the desktop shows it: decimal units ("2.0 kB", "1.5 MB"), "1 byte", "999 bytes".
QString formattedByteCount(qint64 bytes, const QLocale &locale = QLocale());

// The card's detail line: the MIME type as stored (when not empty) and the formatted size (when
// greater than 0), joined by two spaces; empty when neither is there.
QString attachmentDetail(const QString &mimeType, qint64 size, const QLocale &locale = QLocale());

// The size an inline picture of `picture` pixels is drawn at: scaled down to fit `bound`, never up
// (a small picture shows at its own size, not blurred or blown up into flat squares), each side
// at least `minSide` (and at most the bound's) where the picture has that many pixels to show,
// so that a very tall or very wide picture still shows a strip of itself, cropped. Empty for an
// empty picture.
QSizeF fittedPictureSize(const QSizeF &picture, const QSizeF &bound, double minSide = 48);

// The size to decode a picture of `full` pixels at when it is drawn as fittedPictureSize(full,
// bound, minSide) says (all in device pixels) and cropped to fill that: large enough that the
// part shown is drawn pixel for pixel (a very thin picture is cropped, not stretched, so it
// needs more than fitting the bound would give), never larger than the picture itself.
QSize pictureDecodeSize(const QSize &full, const QSize &bound, double minSide);

} // namespace palomet::ui
