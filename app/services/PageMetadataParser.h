#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace palomet {

// What a web page says about itself for a link preview.
struct PageMetadata
{
    QString title; // Open Graph title, else the Twitter card's, else the page's <title>
    QUrl imageURL; // Open Graph image (the secure one first), else the Twitter card's
    QUrl iconURL;  // the page's touch icon or icon; empty when it names none
};

// Reads the head of an HTML page as a forgiving browser would: any bytes are accepted (markup
// errors, unclosed tags, stray entities), the character set comes from the byte-order mark, the
// HTTP Content-Type or the page's own meta declaration. Relative addresses are resolved against
// the page (or its <base>); only http and https addresses are returned. Texts are plain, with
// entities decoded, whitespace collapsed, control characters removed and a length cap.
class PageMetadataParser
{
public:
    static constexpr int MaxTitleLength = 300;
    static constexpr int MaxURLLength = 2048;

    static PageMetadata parse(const QByteArray &bytes, const QUrl &pageURL,
                              const QByteArray &contentType = QByteArray());

    // The text of a page in its declared (or sniffed) character set.
    static QString decode(const QByteArray &bytes, const QByteArray &contentType);
    // Replaces character references (&amp; &#39; &#x27; and the common named ones).
    static QString decodeEntities(QStringView text);
};

} // namespace palomet
