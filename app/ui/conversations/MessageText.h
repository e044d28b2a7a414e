#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "LinkDetector.h"

// The text of a message bubble: HTML-like markup removed, web addresses made clickable, and the
// first web address for the link preview. Message text is never interpreted as markup: the only
// markup a bubble shows is the link markup made here around escaped text.
namespace palomet::ui {

// Line-break tags become line feeds, other tags are removed, then the entities &amp; &lt; &gt;
// &quot; &#39; &apos; are decoded (each once, names case-insensitive). Stripping tags before
// decoding keeps a written "&lt;b&gt;" visible as "<b>".
QString stripHTMLTags(const QString &text);

// The stripped text with its http and https addresses.
struct LinkifiedText
{
    QString text;
    QList<DetectedLink> links; // only http and https, in text order
};
LinkifiedText linkifiedText(const QString &text);

// The first http or https address of the stripped text, if any.
std::optional<QUrl> firstWebURL(const std::optional<QString> &text);

// The linkified text as Qt rich text for a bubble: every character escaped, white space and line
// breaks kept, each link an anchor in the given colour, and each run of emoji in the colour emoji
// font so that every emoji (joined sequences, keycaps, flags, skin tones) is one glyph.
QString linkifiedRichText(const QString &text, const QColor &linkColor);

// Plain text as Qt rich text that shows it as written: every character escaped, line feeds as
// line breaks, and each run of emoji in the colour emoji font without its presentation
// selectors. To be placed in a span that keeps white space.
QString escapedWithColourEmoji(const QString &plain);

// escapedWithColourEmoji in such a span: a whole piece of the whole-text view, drawn with its
// emoji in colour.
QString emojiRichText(const QString &plain);

// linkifiedRichText over a text that is already stripped (stripping twice would decode a written
// "&amp;lt;" twice).
QString linkifiedRichTextOfStripped(const QString &stripped, const QColor &linkColor);

// The part of a message's text that a bubble lays out: laying out a whole long text (a phone may
// send a megabyte) stalls the window for seconds, so a bubble shows the stripped text up to
// `maxCharacters` characters and `maxLines` lines, cut at a word break where one is near;
// `isTruncated` offers the rest in the whole-text view (the bubble ends the text with an
// ellipsis of its own: inside the text, an address cut at the end would take it in). Only a bounded
// prefix of the raw text is stripped, so the cost does not grow with the text.
struct BubbleText
{
    QString text;
    bool isTruncated = false;
    bool operator==(const BubbleText &) const = default;
};
inline constexpr qsizetype bubbleTextMaxCharacters = 4000;
inline constexpr int bubbleTextMaxLines = 80;
BubbleText bubbleText(const QString &rawText, qsizetype maxCharacters = bubbleTextMaxCharacters,
                      int maxLines = bubbleTextMaxLines);

// The first http or https address of a text that is already stripped.
std::optional<QUrl> firstWebURLOfStripped(const QString &stripped);

// The whole stripped text in pieces of at most `pieceCharacters` characters, cut at the piece's
// last line break, else at a word break, else between two characters; the whole-text view lays
// out only the pieces on screen. The line break or space at a cut belongs to no piece (the
// pieces are the paragraphs it separated).
QStringList textPieces(const QString &rawText, qsizetype pieceCharacters = 2000);

// The title line of a link preview card: the address's host, "Link" when it has none.
QString linkPreviewHost(const QUrl &url);

} // namespace palomet::ui
