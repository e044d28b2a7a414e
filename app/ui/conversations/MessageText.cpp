/*
 * Turns the raw body of a message into text and rich text for display. Raw text first goes through
 * stripHTMLTags; links are then searched in the stripped result, and the rich text is built by
 * escaping each stretch again and adding markup for links and emoji. The functions named
 * OfStripped expect text that has been through that step once: a second pass would decode entities
 * again and turn a literal "&lt;" into "<". bubbleText and textPieces bound how much of a long
 * message is handled at a time.
 */
#include "MessageText.h"

#include "UnicodeText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace palomet::ui {

namespace {

// The detector also reports schemes such as mailto and ftp; this filter keeps them from becoming
// links.
bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Works in a single pass over the input, so decoded output is not decoded again: "&amp;lt;"
// becomes "&lt;" and not "<".
QString decodeEntities(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot|#39|apos);"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(pos, m.capturedStart() - pos);
        const QString name = m.captured(1).toLower();
        if (name == QLatin1String("amp")) {
            out += QLatin1Char('&');
        } else if (name == QLatin1String("lt")) {
            out += QLatin1Char('<');
        } else if (name == QLatin1String("gt")) {
            out += QLatin1Char('>');
        } else if (name == QLatin1String("quot")) {
            out += QLatin1Char('"');
        } else {
            out += QLatin1Char('\'');
        }
        pos = m.capturedEnd();
    }
    out += QStringView(text).sliced(pos);
    return out;
}

// Writes the alpha as a fraction with three decimals: an opaque red becomes "rgba(255,0,0,1.000)".
QString colorText(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace

// Splits the text into emoji and other runs and escapes each one, so markup characters in a
// message show as typed.
QString escapedWithColourEmoji(const QString &plain)
{
    QString html;
    for (const EmojiRun &run : emojiRuns(plain)) {
        if (run.isEmoji) {
            html +=
                QStringLiteral("<span style=\"font-family: '%1'\">%2</span>")
                    .arg(QLatin1String(emojiFontFamily), emojiGlyphText(run.text).toHtmlEscaped());
        } else {
            // Escaping comes first, otherwise the inserted <br> would itself be escaped.
            html += run.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        }
    }
    return html;
}

// The pre-wrap style keeps runs of spaces, which HTML would otherwise collapse into one.
QString emojiRichText(const QString &plain)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") +
           escapedWithColourEmoji(plain) + QStringLiteral("</span>");
}

// The order matters. Line breaks are turned into newlines before the other tags are removed, and
// entities are decoded last, so that an escaped tag survives as text: "Hi<br>&lt;b&gt;" becomes
// "Hi", a newline and "<b>".
QString stripHTMLTags(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br>|<br/>|<br />"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Asks for a letter right after "<" or "</", so "a < b" and "<3" stay as they are.
    static const QRegularExpression tag(QStringLiteral("</?[a-zA-Z][a-zA-Z0-9]*[^>]*>"));
    QString out = text;
    out.replace(lineBreak, QStringLiteral("\n"));
    out.remove(tag);
    return decodeEntities(out);
}

// The link positions refer to the stripped text in the result, not to the `text` passed in.
LinkifiedText linkifiedText(const QString &text)
{
    LinkifiedText result{stripHTMLTags(text), {}};
    for (const DetectedLink &link : detectLinks(result.text)) {
        if (isWebScheme(link.url)) {
            result.links.append(link);
        }
    }
    return result;
}

std::optional<QUrl> firstWebURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return firstWebURLOfStripped(stripHTMLTags(*text));
}

// Passes over other kinds of match, so a mail address in front of a web address does not hide it.
std::optional<QUrl> firstWebURLOfStripped(const QString &stripped)
{
    for (const DetectedLink &link : detectLinks(stripped)) {
        if (isWebScheme(link.url)) {
            return link.url;
        }
    }
    return std::nullopt;
}

QString linkifiedRichText(const QString &text, const QColor &linkColor)
{
    return linkifiedRichTextOfStripped(stripHTMLTags(text), linkColor);
}

// Copies the text between links and wraps each link in an anchor. The links have to come in
// ascending order without overlap: one that started before `pos` would ask for a slice of negative
// length.
QString linkifiedRichTextOfStripped(const QString &stripped, const QColor &linkColor)
{
    LinkifiedText linked{stripped, {}};
    for (const DetectedLink &link : detectLinks(stripped)) {
        if (isWebScheme(link.url)) {
            linked.links.append(link);
        }
    }
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype pos = 0;
    for (const DetectedLink &link : linked.links) {
        html += escapedWithColourEmoji(linked.text.sliced(pos, link.start - pos));
        // Escaped after encoding, so an "&" between query parameters is valid inside the
        // attribute.
        const QString href = QString::fromUtf8(link.url.toEncoded()).toHtmlEscaped();
        // The three values go in with one arg() call. In chained calls, a "%3C" in the encoded
        // address would be taken for the place marker %3.
        html += QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                    .arg(href, colorText(linkColor),
                         escapedWithColourEmoji(linked.text.sliced(link.start, link.length)));
        pos = link.start + link.length;
    }
    // The rest after the last link, or the whole text when there is none.
    html += escapedWithColourEmoji(linked.text.sliced(pos));
    html += QStringLiteral("</span>");
    return html;
}

namespace {

// The position at or before `pos` that splits no character (surrogate pairs, joined emoji,
// combining marks).
qsizetype graphemeBoundaryAtOrBefore(const QString &text, qsizetype pos)
{
    // Both ends of the text are boundaries already, and positions outside it are moved to the
    // nearer end.
    if (pos <= 0 || pos >= text.size()) {
        return std::clamp<qsizetype>(pos, 0, text.size());
    }
    // A window around the position: a finder over the whole text would read all of it.
    const qsizetype from = std::max<qsizetype>(0, pos - 64);
    const QString window = text.mid(from, std::min<qsizetype>(text.size(), pos + 64) - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(pos - from);
    if (finder.isAtBoundary()) {
        return pos;
    }
    // Steps back to the start of the character. With a surrogate pair at 10 and 11, position 11
    // gives 10.
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? pos : from + previous;
}

// Where to cut `text` at most `limit` characters in: before the last white space of the final
// `lookBack` characters, else at a character boundary.
qsizetype cutBefore(const QString &text, qsizetype limit, qsizetype lookBack)
{
    if (limit >= text.size()) {
        return text.size();
    }
    // Starts at `limit` itself, because white space there means that the last word just fits. In
    // "hello world" with limit 8 and lookBack 5, the positions 8 down to 4 are tried and the space
    // at 5 is the cut; with lookBack 3 none is found and the cut stays at 8.
    for (qsizetype i = limit; i > 0 && i > limit - lookBack; --i) {
        if (text.at(i).isSpace()) {
            return i;
        }
    }
    return graphemeBoundaryAtOrBefore(text, limit);
}

} // namespace

BubbleText bubbleText(const QString &rawText, qsizetype maxCharacters, int maxLines)
{
    // Stripping only shortens a text, so a prefix a few times the bound gives enough to show
    // unless it is mostly markup; a tag cut in two at the prefix's end is left out.
    const qsizetype rawBound = maxCharacters * 4 + 1024;
    QString raw = rawText;
    const bool rawCut = raw.size() > rawBound;
    if (rawCut) {
        qsizetype end = graphemeBoundaryAtOrBefore(raw, rawBound);
        const qsizetype open = raw.lastIndexOf(QLatin1Char('<'), end - 1);
        const qsizetype close = open < 0 ? -1 : raw.indexOf(QLatin1Char('>'), open);
        // `raw` is still whole here, so a ">" found at or after `end` shows that the cut falls
        // inside a tag. The end then moves back to that tag's "<".
        if (open >= 0 && (close < 0 || close >= end)) {
            end = open;
        }
        raw.truncate(end);
    }
    QString stripped = stripHTMLTags(raw);
    qsizetype limit = std::min(maxCharacters, stripped.size());
    qsizetype lineBreak = -1;
    // Looks for the line break that ends the last permitted line. With maxLines 2, "a\nb\nc" stops
    // at the break at 3 and shows "a\nb". Fewer breaks leave -1, and then no line limit applies.
    for (int line = 0; line < maxLines; ++line) {
        lineBreak = stripped.indexOf(QLatin1Char('\n'), lineBreak + 1);
        if (lineBreak < 0) {
            break;
        }
    }
    if (lineBreak >= 0) {
        limit = std::min(limit, lineBreak);
    }
    // A cut raw text counts as shortened even if what is left of it fits the limits.
    if (limit >= stripped.size() && !rawCut) {
        return {stripped, false};
    }
    QString shown = stripped.left(cutBefore(stripped, limit, 200));
    // The cut may leave spaces or blank lines at the end.
    while (!shown.isEmpty() && shown.back().isSpace()) {
        shown.chop(1);
    }
    return {shown, true};
}

// Splits the stripped text into pieces of at most pieceCharacters, which must be positive for the
// loop to advance. The line break or single white space at a cut is dropped: "ab cd ef" with 5
// gives "ab cd" and "ef".
QStringList textPieces(const QString &rawText, qsizetype pieceCharacters)
{
    const QString text = stripHTMLTags(rawText);
    QStringList pieces;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos + pieceCharacters;
        qsizetype next = end;
        if (end >= text.size()) {
            end = next = text.size();
        } else {
            const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'), end - 1);
            // A break at `pos` itself is not used, as it would produce an empty piece.
            if (lineBreak > pos) {
                end = lineBreak;
                next = lineBreak + 1;
            } else {
                end = next = cutBefore(text, end, pieceCharacters / 4);
                // A character longer than a whole piece can push the cut back to `pos`. It is then
                // split, since the loop would otherwise stand still.
                if (end <= pos) {
                    end = next = pos + pieceCharacters;
                } else if (text.at(next).isSpace()) {
                    ++next;
                }
            }
        }
        pieces.append(text.sliced(pos, end - pos));
        pos = next;
    }
    return pieces;
}

QString linkPreviewHost(const QUrl &url)
{
    const QString host = url.host();
    return host.isEmpty() ? QStringLiteral("Link") : host;
}

} // namespace palomet::ui
