// Web pages are written by anyone a message links to: the head parser must take any bytes,
// stop within the cap it was given, and only ever return plain, capped texts and web addresses.
#include "services/PageMetadataParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first line, when short, plays the Content-Type header.
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray contentType = newline > 0 && newline < 80 ? bytes.left(newline) : QByteArray();
    const palomet::PageMetadata metadata = palomet::PageMetadataParser::parse(
        bytes, QUrl(QStringLiteral("https://example.com/dir/page.html")), contentType);
    if (metadata.title.size() > palomet::PageMetadataParser::MaxTitleLength ||
        !metadata.title.isValidUtf16())
        std::abort();
    for (const QUrl *url : {&metadata.imageURL, &metadata.iconURL}) {
        if (url->isEmpty())
            continue;
        const QString scheme = url->scheme();
        if (!url->isValid() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            std::abort();
    }
    return 0;
}
