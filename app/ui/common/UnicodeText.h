#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// Unicode helpers the screen rules share: user-perceived characters, case mapping and the
// search-field containment test. They follow ICU's tables so that every screen agrees.
namespace palomet::ui {

// The text split into grapheme clusters (what a user sees as one character), in order.
QStringList graphemeClusters(const QString &text);

// The font that draws emoji in colour; every emoji is drawn with it, as one glyph.
inline constexpr auto emojiFontFamily = "Noto Color Emoji";

// Whether a grapheme cluster shows as an emoji (in colour) rather than as text: an emoji that
// presents as emoji by default, or any emoji asked for with the emoji presentation selector, a
// keycap, a skin tone, a flag or a joined sequence. A text-style selector (U+FE0E) keeps it text.
bool isEmojiCluster(const QString &grapheme);

// Whether the text holds a cluster that shows as an emoji.
bool containsEmoji(const QString &text);

// The text as the colour emoji font is given it: without emoji presentation selectors (U+FE0F).
// That font has no glyph for the selector, so the text engine hands the selector to another
// font and splits a sequence such as a heart on fire into two emoji; the font itself shows
// emoji in colour without being asked.
QString emojiGlyphText(const QString &text);

// The text split into runs, each either all emoji clusters or all other text, in order.
struct EmojiRun
{
    QString text;
    bool isEmoji = false;
};
QList<EmojiRun> emojiRuns(const QString &text);

// Full Unicode upper-casing, independent of the user's language ("ß" becomes "SS").
QString upperCased(const QString &text);

// Whether a grapheme cluster counts as a letter or a number: its first code point has the
// Alphabetic property or a numeric type.
bool isLetterOrNumber(const QString &grapheme);

// Whether a code point has a Unicode numeric type (digits of any script, fractions, numerals).
bool isNumericCodePoint(char32_t codePoint);

// The code points of the text that have a numeric type, in order.
QString numericCharacters(const QString &text);

// A search-field containment test: letters that differ only in case match, letters that differ
// in diacritics do not, composed and decomposed spellings of one letter are the same, and a
// match never starts or ends inside a user-perceived character (so "e" does not match the "e"
// of a decomposed "é"). Case folding follows the locale's language (Turkish dotted and dotless i).
bool localizedCaseInsensitiveContains(const QString &text, const QString &query,
                                      const QLocale &locale = QLocale());

} // namespace palomet::ui
