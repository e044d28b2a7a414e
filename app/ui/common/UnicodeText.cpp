/*
 * Answers text questions by grapheme cluster or code point, since one visible character may take
 * several UTF-16 units. Qt splits and normalises the text, while ICU supplies case mapping and
 * character properties. The emoji functions build on the cluster splitter and one cluster test;
 * the search folds both texts alike and accepts only matches that cover whole clusters. Nothing is
 * kept between calls.
 */
#include "UnicodeText.h"

#include <QTextBoundaryFinder>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace palomet::ui {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    // Both sides hold UTF-16, so no conversion is needed. This constructor copies the units, so a
    // temporary QString may be passed.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // The length is passed because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

bool usesTurkicCasing(const QLocale &locale)
{
    return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}

// The text in a form where equal-looking, case-insensitively equal text is equal code unit by
// code unit, with the offsets (in the folded text) at which its grapheme clusters begin and
// end. Each cluster is normalised and folded on its own so that the offsets stay exact.
struct FoldedText
{
    icu::UnicodeString text;
    std::vector<int32_t> boundaries; // sorted, starts with 0 and ends with text.length()
};

FoldedText foldForSearch(const QString &text, bool turkic)
{
    FoldedText folded;
    folded.boundaries.push_back(0);
    // The special option folds "I" to dotless "ı" and "İ" to "i"; the default folds "I" to "i".
    const uint32_t options = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    // Folding can lengthen a cluster: "Maß" becomes "mass" with boundaries 0, 1, 2, 4, because "ß"
    // turns into "ss". Empty text leaves the single boundary 0.
    for (const QString &cluster : graphemeClusters(text)) {
        icu::UnicodeString piece = toIcu(cluster.normalized(QString::NormalizationForm_C));
        piece.foldCase(options);
        folded.text.append(piece);
        folded.boundaries.push_back(folded.text.length());
    }
    return folded;
}

} // namespace

QStringList graphemeClusters(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) {
            clusters.append(text.mid(start, end - start));
        }
        start = end;
    }
    return clusters;
}

QString upperCased(const QString &text)
{
    icu::UnicodeString value = toIcu(text);
    // The root locale keeps the result independent of the system language: "i" gives "I" under
    // Turkish too. The result may be longer, as "ß" gives "SS".
    value.toUpper(icu::Locale::getRoot());
    return fromIcu(value);
}

bool isEmojiCluster(const QString &grapheme)
{
    const QList<uint> points = grapheme.toUcs4();
    if (points.isEmpty())
        return false;
    const auto has = [](uint c, UProperty property) {
        return u_hasBinaryProperty(UChar32(c), property) != 0;
    };
    const uint first = points.constFirst();
    // Digits, "#" and "*" carry the emoji property as well, so passing this test is not enough.
    // U+FE0E asks for text presentation and rules the cluster out.
    if (!has(first, UCHAR_EMOJI) || points.contains(0xFE0E))
        return false;
    if (has(first, UCHAR_EMOJI_PRESENTATION))
        return true;
    // A base shown as text by default needs a mark after it: U+2764 alone is no emoji, U+2764
    // U+FE0F is, and so is "1" followed by U+20E3.
    for (qsizetype i = 1; i < points.size(); ++i) {
        const uint c = points.at(i);
        if (c == 0xFE0F || c == 0x20E3 || has(c, UCHAR_EMOJI_MODIFIER))
            return true;
        if (c == 0x200D && has(first, UCHAR_EXTENDED_PICTOGRAPHIC))
            return true;
    }
    return false;
}

bool containsEmoji(const QString &text)
{
    // Most text has no emoji candidate at all (digits, "#" and "*" count only with a keycap
    // mark): decided without clustering.
    const QList<uint> points = text.toUcs4();
    if (std::none_of(points.begin(), points.end(), [](uint c) {
            return c == 0x20E3 || (c >= 0x80 && u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI));
        }))
        return false;
    const QStringList clusters = graphemeClusters(text);
    // The quick test only finds candidates: "©" passes it, yet its cluster is no emoji without
    // U+FE0F.
    return std::any_of(clusters.begin(), clusters.end(), isEmojiCluster);
}

QString emojiGlyphText(const QString &text)
{
    QString glyphText = text;
    // Classify before stripping: U+2764 U+FE0F counts as an emoji, but the bare U+2764 left here
    // does not.
    glyphText.remove(QChar(0xFE0F));
    return glyphText;
}

QList<EmojiRun> emojiRuns(const QString &text)
{
    QList<EmojiRun> runs;
    for (const QString &cluster : graphemeClusters(text)) {
        const bool emoji = isEmojiCluster(cluster);
        // A new run starts only when the kind changes, so neighbouring runs alternate and together
        // give back the whole text: "Hi 👍👍!" becomes "Hi ", "👍👍" and "!".
        if (runs.isEmpty() || runs.last().isEmoji != emoji)
            runs.append({QString(), emoji});
        runs.last().text += cluster;
    }
    return runs;
}

bool isLetterOrNumber(const QString &grapheme)
{
    if (grapheme.isEmpty()) {
        return false;
    }
    // The first code point decides for the cluster, so a letter with combining accents counts as a
    // letter.
    const char32_t first = grapheme.toUcs4().constFirst();
    return u_isUAlphabetic(UChar32(first)) || isNumericCodePoint(first);
}

bool isNumericCodePoint(char32_t codePoint)
{
    // Wider than the decimal digits: "²" and "½" count too.
    return u_getIntPropertyValue(UChar32(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QString numericCharacters(const QString &text)
{
    QString digits;
    // Going by code point keeps digits outside the 16-bit range whole. Characters stay as written:
    // "(12) ½" gives "12½".
    for (char32_t c : text.toUcs4()) {
        if (isNumericCodePoint(c)) {
            digits.append(QString::fromUcs4(&c, 1));
        }
    }
    return digits;
}

bool localizedCaseInsensitiveContains(const QString &text, const QString &query,
                                      const QLocale &locale)
{
    if (query.isEmpty()) {
        // Nothing to look for: no match, as a substring search for nothing finds nothing.
        return false;
    }
    const bool turkic = usesTurkicCasing(locale);
    const FoldedText haystack = foldForSearch(text, turkic);
    icu::UnicodeString needle = toIcu(query.normalized(QString::NormalizationForm_C));
    // Must use the same normal form and folding option as the haystack, or equal text would not
    // compare equal.
    needle.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    // An empty needle would match at the first boundary.
    if (needle.isEmpty()) {
        return false;
    }
    const auto &bounds = haystack.boundaries;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int32_t start = bounds[i];
        const int32_t end = start + needle.length();
        if (end > haystack.text.length()) {
            // Starts only grow, so no later one can fit either.
            break;
        }
        if (haystack.text.compare(start, needle.length(), needle) != 0) {
            continue;
        }
        // The match must also end on a boundary: in "Maß", "mass" ends at 4 and is found, while
        // "s" would run from 2 to 3, half of "ß", and is not.
        if (std::binary_search(bounds.begin() + long(i), bounds.end(), end)) {
            return true;
        }
    }
    return false;
}

} // namespace palomet::ui
