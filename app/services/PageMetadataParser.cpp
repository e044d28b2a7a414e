/*
 * Extracts a title, an image URL and an icon URL from the head of an HTML page. The bytes are
 * first turned into text, using a byte order mark, the declared character set or a guess, in that
 * order. A forward-only scanner then hands out tags one at a time, while the parse loop collects
 * raw candidates until the head ends or the body starts. After the loop the candidates are tried
 * in order of preference, and URLs are resolved only then, so that a base tag found late still
 * counts. Broken markup is stepped over and not reported; a field without a usable candidate stays
 * empty.
 */
#include "PageMetadataParser.h"

#include <QHash>
#include <QStringDecoder>

#include <cctype>

#include <optional>

namespace palomet {

namespace {

// Where to look for a declared character set: a page declares it near the top.
constexpr qsizetype CharsetSniffLength = 4096;

// Works on a Content-Type header and on the inside of a meta tag alike. For text/html;
// Charset="UTF-8" the word is found at 11, the "=" at 18, and the value runs from 20 to the
// closing quote, giving utf-8 in lower case. Only the first "charset" is looked at; without a "="
// after it the result is empty.
QByteArray charsetParameter(QByteArrayView text)
{
    const QByteArray lower = text.toByteArray().toLower();
    const qsizetype at = lower.indexOf("charset");
    if (at < 0)
        return {};
    qsizetype i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
        ++i;
    if (i >= lower.size() || lower[i] != '=')
        return {};
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '"' || lower[i] == '\''))
        ++i;
    const qsizetype start = i;
    while (i < lower.size() && (std::isalnum(uchar(lower[i])) || lower[i] == '-' ||
                                lower[i] == '_' || lower[i] == ':' || lower[i] == '.'))
        ++i;
    return lower.mid(start, i - start);
}

// Gives nullopt only for an empty or unknown name, which tells the caller to try its next source.
// Malformed bytes do not count as failure here. The name must already be in lower case, as
// charsetParameter() returns it, for the comparisons below to match.
std::optional<QString> decodeAs(const QByteArray &bytes, const QByteArray &charset)
{
    if (charset.isEmpty())
        return std::nullopt;
    QByteArray name = charset;
    // Browsers read a page labelled Latin-1 as Windows-1252; so does the web's content.
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii")
        name = "windows-1252";
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        // Whether the decoder knows Windows-1252 can depend on how Qt was built. Latin-1 stands in
        // for it, so this name yields a value in either case; the last line of decode() relies on
        // that.
        if (name == "windows-1252")
            return QString::fromLatin1(bytes);
        return std::nullopt;
    }
    return QString(decoder.decode(bytes));
}

// Built on first use and shared afterwards. Lookups are case-sensitive, and a value is a single
// UTF-16 unit, so a character above U+FFFF does not fit in this table.
const QHash<QString, char16_t> &namedEntities()
{
    static const QHash<QString, char16_t> entities{
        {QStringLiteral("amp"), u'&'},         {QStringLiteral("lt"), u'<'},
        {QStringLiteral("gt"), u'>'},          {QStringLiteral("quot"), u'"'},
        {QStringLiteral("apos"), u'\''},       {QStringLiteral("nbsp"), u'\u00a0'},
        {QStringLiteral("ndash"), u'\u2013'},  {QStringLiteral("mdash"), u'\u2014'},
        {QStringLiteral("hellip"), u'\u2026'}, {QStringLiteral("lsquo"), u'\u2018'},
        {QStringLiteral("rsquo"), u'\u2019'},  {QStringLiteral("ldquo"), u'\u201c'},
        {QStringLiteral("rdquo"), u'\u201d'},  {QStringLiteral("laquo"), u'\u00ab'},
        {QStringLiteral("raquo"), u'\u00bb'},  {QStringLiteral("middot"), u'\u00b7'},
        {QStringLiteral("bull"), u'\u2022'},   {QStringLiteral("copy"), u'\u00a9'},
        {QStringLiteral("reg"), u'\u00ae'},    {QStringLiteral("trade"), u'\u2122'},
        {QStringLiteral("euro"), u'\u20ac'},   {QStringLiteral("pound"), u'\u00a3'},
        {QStringLiteral("times"), u'\u00d7'},  {QStringLiteral("shy"), u'\u00ad'},
    };
    return entities;
}

// Narrower than QChar::isSpace(), which also accepts the no-break space: that character stays
// inside an unquoted attribute value but becomes a plain space in cleanText().
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u':' || c == u'_' || c == u'.';
}

// Removes control and format characters and lone surrogates (a page in UTF-16 may carry them;
// they are no text and cannot travel as UTF-8), collapses whitespace and caps the length without
// splitting a surrogate pair.
QString cleanText(const QString &text, int cap)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), cap + 1));
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool pair =
            c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (!pair && c.isSurrogate())
            continue;
        // Whitespace is only noted here and written before the next visible character, so leading
        // and trailing runs vanish: "  A \n B " becomes "A B". This test has to precede the
        // category test below, because tab and newline are control characters too and "A\nB" would
        // otherwise become "AB".
        if (!pair && c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        const auto category =
            pair ? QChar::category(QChar::surrogateToUcs4(c, text.at(i + 1))) : c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || c == u'\ufffe' ||
            c == u'\uffff') {
            // A format character outside the basic plane takes two units, so its second half is
            // skipped as well.
            i += pair ? 1 : 0;
            continue;
        }
        // The waiting space is counted together with the character it precedes. With a cap of 5
        // and "abcd" written, a space and a surrogate pair need 3 more units, so the text ends at
        // "abcd" without a trailing space.
        const qsizetype needed = (pendingSpace ? 1 : 0) + (pair ? 2 : 1);
        if (out.size() + needed > cap)
            break;
        if (pendingSpace) {
            out.append(u' ');
            pendingSpace = false;
        }
        out.append(c);
        if (pair)
            out.append(text.at(++i));
    }
    return out;
}

struct Tag
{
    QString name; // lower case
    bool closing = false;
    QList<QPair<QString, QString>> attributes; // names lower case, values decoded

    QString attribute(QLatin1String key) const
    {
        // The first of several attributes with the same name wins. The key has to be given in
        // lower case, and a missing attribute looks the same as an empty one.
        for (const auto &attribute : attributes) {
            if (attribute.first == key)
                return attribute.second;
        }
        return {};
    }
};

// Walks the markup with one position that never moves back. It holds a view and not a copy, so the
// text passed in must outlive the scanner and the views it returns.
class Scanner
{
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    // Text up to the next "<" (the caller ignores it), then the markup that follows.
    // Returns the tag when the markup was a start or end tag; comments, doctypes and processing
    // instructions are stepped over.
    std::optional<Tag> next()
    {
        while (!atEnd()) {
            const qsizetype open = m_text.indexOf(u'<', m_pos);
            if (open < 0) {
                m_pos = m_text.size();
                return std::nullopt;
            }
            m_pos = open + 1;
            // Comments are tested before other "<!" markup because they may contain ">": "<!-- a >
            // b -->" would otherwise end at the first one and leave " b -->" as text. An unclosed
            // comment takes the rest of the page.
            if (m_text.mid(m_pos).startsWith(u"!--")) {
                const qsizetype end = m_text.indexOf(u"-->", m_pos + 3);
                m_pos = end < 0 ? m_text.size() : end + 3;
                continue;
            }
            if (m_pos < m_text.size() && (m_text[m_pos] == u'!' || m_text[m_pos] == u'?')) {
                const qsizetype end = m_text.indexOf(u'>', m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
                continue;
            }
            Tag tag;
            if (m_pos < m_text.size() && m_text[m_pos] == u'/') {
                tag.closing = true;
                ++m_pos;
            }
            const qsizetype nameStart = m_pos;
            while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
                ++m_pos;
            if (m_pos == nameStart || !m_text[nameStart].isLetter())
                continue; // a lone "<" in text
            tag.name = m_text.mid(nameStart, m_pos - nameStart).toString().toLower();
            readAttributes(tag);
            return tag;
        }
        return std::nullopt;
    }

    // The raw text up to the end tag of `name` (script, style, title); the scanner moves past
    // that end tag.
    QStringView rawTextUntilEndOf(const QString &name)
    {
        // Call this straight after next() has returned the start tag, when the position is just
        // behind its ">". Nothing inside is read as markup, so a "<" in a script starts no tag.
        // The end tag is consumed too, so the caller does not see it as a closing tag. Without an
        // end tag the rest of the page is returned and scanning is over.
        const QString end = QStringLiteral("</") + name;
        const qsizetype start = m_pos;
        const qsizetype found = m_text.indexOf(end, m_pos, Qt::CaseInsensitive);
        if (found < 0) {
            m_pos = m_text.size();
            return m_text.mid(start);
        }
        const qsizetype close = m_text.indexOf(u'>', found);
        m_pos = close < 0 ? m_text.size() : close + 1;
        return m_text.mid(start, found - start);
    }

private:
    void skipSpaces()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }

    // Reads up to and including the ">" of the tag, or to the end of the text. Every round moves
    // the position by at least one character, which is what makes the loop end on broken input.
    void readAttributes(Tag &tag)
    {
        while (m_pos < m_text.size()) {
            skipSpaces();
            if (m_pos >= m_text.size())
                return;
            const QChar c = m_text[m_pos];
            if (c == u'>') {
                ++m_pos;
                return;
            }
            if (c == u'/') {
                ++m_pos;
                continue;
            }
            const qsizetype nameStart = m_pos;
            while (m_pos < m_text.size() && !isSpace(m_text[m_pos]) && m_text[m_pos] != u'=' &&
                   m_text[m_pos] != u'>' && m_text[m_pos] != u'/')
                ++m_pos;
            if (m_pos == nameStart) {
                ++m_pos; // a stray "=" : step over it
                continue;
            }
            const QString name = m_text.mid(nameStart, m_pos - nameStart).toString().toLower();
            // Spaces may surround the "=". If none follows, the attribute is kept with an empty
            // value and the skipped spaces do no harm.
            skipSpaces();
            QString value;
            if (m_pos < m_text.size() && m_text[m_pos] == u'=') {
                ++m_pos;
                skipSpaces();
                if (m_pos < m_text.size() && (m_text[m_pos] == u'"' || m_text[m_pos] == u'\'')) {
                    // A quoted value may contain ">", which is why the end of the tag is not
                    // searched for beforehand. A missing closing quote makes the value run to the
                    // end of the text.
                    const QChar quote = m_text[m_pos++];
                    const qsizetype end = m_text.indexOf(quote, m_pos);
                    const qsizetype stop = end < 0 ? m_text.size() : end;
                    value = PageMetadataParser::decodeEntities(m_text.mid(m_pos, stop - m_pos));
                    m_pos = end < 0 ? m_text.size() : end + 1;
                } else {
                    // Unlike a name, an unquoted value may contain "/": href=/a/b.png> gives
                    // "/a/b.png".
                    const qsizetype start = m_pos;
                    while (m_pos < m_text.size() && !isSpace(m_text[m_pos]) &&
                           m_text[m_pos] != u'>')
                        ++m_pos;
                    value = PageMetadataParser::decodeEntities(m_text.mid(start, m_pos - start));
                }
            }
            // Further attributes are dropped but still read, so that the position reaches the end
            // of the tag.
            if (tag.attributes.size() < 64)
                tag.attributes.append({name, value});
        }
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// Gives an absolute http or https URL with a host, or an empty URL, which parse() takes as "try
// the next candidate". The scheme is checked after resolving, because a reference such as "/a.png"
// gets its scheme and host from the base, while a data: reference keeps its own scheme and is
// refused. The length limit applies to the trimmed reference, before resolving.
QUrl webURL(const QString &reference, const QUrl &base)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > PageMetadataParser::MaxURLLength)
        return {};
    const QUrl url = base.resolved(QUrl(trimmed));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}

} // namespace

// Decodes in a single pass and does not read its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
QString PageMetadataParser::decodeEntities(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'&') {
            out.append(c);
            continue;
        }
        // Looks ahead over at most 12 characters for the name, so a lone "&" in a long text costs
        // little. The final ";" is optional; whitespace or another "&" also ends the name.
        qsizetype end = i + 1;
        while (end < text.size() && end - i <= 12 && text[end] != u';' && text[end] != u'&' &&
               !isSpace(text[end]))
            ++end;
        const bool terminated = end < text.size() && text[end] == u';';
        const QStringView name = text.mid(i + 1, end - i - 1);
        if (name.startsWith(u'#') && name.size() > 1) {
            const bool hex = name.size() > 2 && (name[1] == u'x' || name[1] == u'X');
            bool ok = false;
            // "&#x41;" is read as 41 in base 16 and "&#65;" as 65 in base 10; both give "A". A
            // number that does not fit leaves ok false, and the text then stays as written.
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            if (ok) {
                // Zero, surrogate values and numbers above the Unicode range become the
                // replacement character.
                const bool valid =
                    code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                out.append(QString::fromUcs4(
                    valid ? reinterpret_cast<const char32_t *>(&code) : U"\uFFFD", 1));
                // The loop adds one to i. After "&amp;" it therefore stands on the ";" and moves
                // past it; after "&lt b" it stands on the "t", so that the space is still copied.
                i = terminated ? end : end - 1;
                continue;
            }
        } else if (const auto found = namedEntities().constFind(name.toString());
                   found != namedEntities().cend()) {
            out.append(QChar(*found));
            i = terminated ? end : end - 1;
            continue;
        }
        // Not a known reference: the "&" is kept and the following characters are copied by the
        // next rounds, so "AT&T" is unchanged.
        out.append(c);
    }
    return out;
}

QString PageMetadataParser::decode(const QByteArray &bytes, const QByteArray &contentType)
{
    // A byte order mark outranks every declaration. It is cut off, so that it does not become the
    // first character of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                          : QStringDecoder::Utf16BE);
        return utf16.decode(bytes.mid(2));
    }
    // The transport's declaration comes before the page's own. An empty or unknown name falls
    // through to the meta tags.
    if (auto text = decodeAs(bytes, charsetParameter(contentType)))
        return *text;
    // <meta charset="..."> or <meta http-equiv="Content-Type" content="...; charset=...">
    const QByteArray head = bytes.left(CharsetSniffLength).toLower();
    // Searches a lower-case copy of the start of the page, so tag and attribute names match in any
    // case; the page itself is decoded from the untouched bytes.
    for (qsizetype at = head.indexOf("<meta"); at >= 0; at = head.indexOf("<meta", at + 5)) {
        const qsizetype end = head.indexOf('>', at);
        const QByteArray charset =
            charsetParameter(QByteArrayView(head).sliced(at, (end < 0 ? head.size() : end) - at));
        // A page in UTF-16 cannot say so in ASCII bytes; such a claim is wrong.
        if (!charset.isEmpty() && !charset.startsWith("utf-16")) {
            if (auto text = decodeAs(bytes, charset))
                return *text;
            // The first accepted declaration settles the search. If its name is unknown, later
            // meta tags are not tried and the guess below decides; a UTF-16 claim, by contrast, is
            // passed over and the search goes on.
            break;
        }
    }
    // Without a usable declaration, UTF-8 is taken only if it decodes without error. An accented
    // letter stored as a single byte, such as E9 before an ASCII letter, is an error in UTF-8, and
    // the page is then read as Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return *decodeAs(bytes, "windows-1252");
}

PageMetadata PageMetadataParser::parse(const QByteArray &bytes, const QUrl &pageURL,
                                       const QByteArray &contentType)
{
    const QString text = decode(bytes, contentType);
    Scanner scanner(text);
    QUrl base = pageURL;
    QString ogTitle, twitterTitle, documentTitle;
    QString ogSecureImage, ogImage, twitterImage;
    QString touchIcon, icon;
    int svgDepth = 0;
    while (auto tag = scanner.next()) {
        if (tag->closing) {
            if (tag->name == QLatin1String("head"))
                break;
            if (tag->name == QLatin1String("svg") && svgDepth > 0)
                --svgDepth;
            continue;
        }
        const QString &name = tag->name;
        if (name == QLatin1String("body"))
            break;
        if (name == QLatin1String("svg")) {
            ++svgDepth;
        } else if (name == QLatin1String("script") || name == QLatin1String("style") ||
                   name == QLatin1String("textarea") || name == QLatin1String("noscript") ||
                   name == QLatin1String("template")) {
            // Skipped as raw text, so that a "<title>" or "</head>" written inside a script or
            // template is not taken for the page's own.
            scanner.rawTextUntilEndOf(name);
        } else if (name == QLatin1String("title")) {
            // The raw text is taken even inside an SVG, to move the scanner past it. It is cut at
            // eight times the title limit to bound the decoding, with room for references longer
            // than the character they stand for; "&hellip;" is eight characters for one. The exact
            // cap is applied by cleanText() at the end.
            const QStringView raw = scanner.rawTextUntilEndOf(name);
            // The <title> of an inline SVG image names the image, not the page.
            if (svgDepth == 0 && documentTitle.isEmpty())
                documentTitle = decodeEntities(raw.left(MaxTitleLength * 8));
        } else if (name == QLatin1String("base")) {
            // The first usable base is kept: once base differs from pageURL, later ones are
            // ignored. The href may itself be relative and is resolved against the page's address.
            const QUrl href = webURL(tag->attribute(QLatin1String("href")), pageURL);
            if (!href.isEmpty() && base == pageURL)
                base = href;
        } else if (name == QLatin1String("meta")) {
            // The key is accepted from either attribute, with "property" preferred when both are
            // filled.
            QString key = tag->attribute(QLatin1String("property")).trimmed().toLower();
            if (key.isEmpty())
                key = tag->attribute(QLatin1String("name")).trimmed().toLower();
            const QString content = tag->attribute(QLatin1String("content"));
            // Blank content is passed over, so that a later tag with the same key can still fill
            // the slot.
            if (content.trimmed().isEmpty())
                continue;
            QString *slot = nullptr;
            if (key == QLatin1String("og:title"))
                slot = &ogTitle;
            else if (key == QLatin1String("twitter:title"))
                slot = &twitterTitle;
            else if (key == QLatin1String("og:image:secure_url"))
                slot = &ogSecureImage;
            else if (key == QLatin1String("og:image") || key == QLatin1String("og:image:url"))
                slot = &ogImage;
            else if (key == QLatin1String("twitter:image") ||
                     key == QLatin1String("twitter:image:src"))
                slot = &twitterImage;
            // The first non-blank value wins, so of several og:image tags the first is used.
            if (slot && slot->isEmpty())
                *slot = content;
        } else if (name == QLatin1String("link")) {
            // rel is a list of words and is compared word by word: "shortcut icon" counts as an
            // icon, while "apple-touch-icon" does not match plain "icon".
            const QStringList rel =
                tag->attribute(QLatin1String("rel")).toLower().split(u' ', Qt::SkipEmptyParts);
            const QString href = tag->attribute(QLatin1String("href"));
            if (href.trimmed().isEmpty())
                continue;
            if ((rel.contains(QLatin1String("apple-touch-icon")) ||
                 rel.contains(QLatin1String("apple-touch-icon-precomposed"))) &&
                touchIcon.isEmpty())
                touchIcon = href;
            else if (rel.contains(QLatin1String("icon")) && icon.isEmpty())
                icon = href;
        }
    }

    PageMetadata metadata;
    // The choice is made after cleaning, so a title of nothing but whitespace or control
    // characters gives way to the next candidate.
    for (const QString *candidate : {&ogTitle, &twitterTitle, &documentTitle}) {
        metadata.title = cleanText(*candidate, MaxTitleLength);
        if (!metadata.title.isEmpty())
            break;
    }
    // A candidate that webURL() refuses, such as a data: image, does not block the ones after it.
    for (const QString *candidate : {&ogSecureImage, &ogImage, &twitterImage}) {
        metadata.imageURL = webURL(*candidate, base);
        if (!metadata.imageURL.isEmpty())
            break;
    }
    // The touch icon is preferred wherever the two stand in the page. If neither gives a usable
    // URL, iconURL stays empty; no default location is filled in here.
    for (const QString *candidate : {&touchIcon, &icon}) {
        metadata.iconURL = webURL(*candidate, base);
        if (!metadata.iconURL.isEmpty())
            break;
    }
    return metadata;
}

} // namespace palomet
