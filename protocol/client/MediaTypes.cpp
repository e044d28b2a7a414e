/*
 * Translates between an attachment's MIME type and the protocol's media format and file extension,
 * with one table serving both directions. mediaFormat() looks a type up by its key and falls back
 * on the top-level type, while fileExtension() scans the same rows for a format. Both read
 * mimeTypes(), so a row added there takes effect in both at once.
 */
#include "MediaTypes.h"

namespace palomet::MediaTypes {

const std::map<QString, MediaType> &mimeTypes()
{
    using F = conversations::MediaFormats;
    // A function-local static: C++ makes its first construction thread-safe.
    static const std::map<QString, MediaType> table{
        {QStringLiteral("image/jpeg"), {QStringLiteral("jpeg"), F::IMAGE_JPEG}},
        {QStringLiteral("image/jpg"), {QStringLiteral("jpg"), F::IMAGE_JPG}},
        {QStringLiteral("image/png"), {QStringLiteral("png"), F::IMAGE_PNG}},
        {QStringLiteral("image/gif"), {QStringLiteral("gif"), F::IMAGE_GIF}},
        {QStringLiteral("image/bmp"), {QStringLiteral("bmp"), F::IMAGE_X_MS_BMP}},
        {QStringLiteral("video/mp4"), {QStringLiteral("mp4"), F::VIDEO_MP4}},
        {QStringLiteral("video/3gpp"), {QStringLiteral("3gpp"), F::VIDEO_3GPP}},
        {QStringLiteral("video/webm"), {QStringLiteral("webm"), F::VIDEO_WEBM}},
        {QStringLiteral("audio/aac"), {QStringLiteral("aac"), F::AUDIO_AAC}},
        {QStringLiteral("audio/amr"), {QStringLiteral("amr"), F::AUDIO_AMR}},
        {QStringLiteral("audio/mp3"), {QStringLiteral("mp3"), F::AUDIO_MP3}},
        {QStringLiteral("audio/mpeg"), {QStringLiteral("mpeg"), F::AUDIO_MPEG}},
        {QStringLiteral("audio/ogg"), {QStringLiteral("ogg"), F::AUDIO_OGG}},
        {QStringLiteral("application/pdf"), {QStringLiteral("pdf"), F::APP_PDF}},
        {QStringLiteral("text/plain"), {QStringLiteral("txt"), F::APP_TXT}},
        {QStringLiteral("text/vcard"), {QStringLiteral("vcf"), F::TEXT_VCARD}},
    };
    return table;
}

conversations::MediaFormats mediaFormat(const QString &mimeType)
{
    const auto &table = mimeTypes();
    if (auto hit = table.find(mimeType); hit != table.end())
        return hit->second.format;

    // The text before the first "/": all of it without one, empty for "" or "/...".
    const QString first = mimeType.section(QLatin1Char('/'), 0, 0);
    // A subtype without a row still keeps its kind: "image/tiff" gives IMAGE_UNSPECIFIED. These
    // comparisons are case-sensitive like the table, so "IMAGE/PNG" misses both steps and ends as
    // APP_UNSPECIFIED.
    if (first == QLatin1String("image"))
        return conversations::IMAGE_UNSPECIFIED;
    if (first == QLatin1String("video"))
        return conversations::VIDEO_UNSPECIFIED;
    if (first == QLatin1String("audio"))
        return conversations::AUDIO_UNSPECIFIED;
    // Unlisted text types land here too: "text/html" has no row and "text" has no fallback of its
    // own.
    return conversations::APP_UNSPECIFIED;
}

QString fileExtension(conversations::MediaFormats format)
{
    // The map yields its rows in key order, not in the order they are written, so if two rows
    // shared a format, the MIME type that sorts first would decide the extension.
    for (const auto &[mime, row] : mimeTypes()) {
        if (static_cast<int>(row.format) == static_cast<int>(format))
            return row.fileExtension;
    }
    return QStringLiteral("bin");
}

} // namespace palomet::MediaTypes
