/*
 * Checks the emoji catalogue from three sides: what its lists hold, how a search by Unicode
 * character names narrows them, and how emoji text is classified and drawn. The content and search
 * tests share two helpers that count entries and look one up in a named category. The glyph tests
 * lay text out with Qt and judge the glyphs and fonts the text engine really picks. Several totals
 * are exact, so adding or removing an emoji means changing them in more than one test.
 */
#include "conversations/EmojiCatalog.h"
#include "common/UnicodeText.h"

#include "UiTestSupport.h"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

// Counts list entries, not different emoji: one that stands in two categories adds two.
qsizetype total(const QList<EmojiCategory> &categories)
{
    qsizetype n = 0;
    for (const auto &c : categories) {
        n += c.emoji.size();
    }
    return n;
}

// Compares whole strings, so a heart without its variation selector is not found where the list
// holds it with one. A category that a search has dropped gives false, just like a missing emoji.
bool contains(const QList<EmojiCategory> &categories, const QString &name, const QString &emoji)
{
    for (const auto &c : categories) {
        if (c.name == name) {
            return c.emoji.contains(emoji);
        }
    }
    return false;
}

// ZERO WIDTH JOINER, which binds several characters into one emoji. It is invisible when printed,
// so the sequences below are put together with this name.
const QString zwj = QString(QChar(0x200D));

// The glyphs the text engine draws for a text in a font: (font family, glyph count) per run,
// and the advance of the whole line.
struct Shaped
{
    QList<std::pair<QString, qsizetype>> runs;
    qreal advance = 0;
    // Sums over all runs because a change of font starts a new one: a sequence that falls apart
    // counts as several glyphs even when its parts come from different fonts.
    qsizetype glyphs() const
    {
        qsizetype n = 0;
        for (const auto &run : runs)
            n += run.second;
        return n;
    }
};

Shaped shape(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    // QTextLayout wants its lines created between beginLayout and endLayout; the glyph runs and
    // the width are read after that.
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    Shaped shaped;
    for (const QGlyphRun &run : layout.glyphRuns())
        shaped.runs.append({run.rawFont().familyName(), run.glyphIndexes().size()});
    // The width the text itself takes up, which is what has to fit into a picker cell.
    shaped.advance = line.naturalTextWidth();
    return shaped;
}

} // namespace

TEST(EmojiCatalog, EightCategoriesOf1015Emoji)
{
    const auto &categories = emojiCategories();
    // Each row gives the name, the number of entries and the first and last emoji, so a list
    // reordered at either end fails even with the right count. The counts add up as 85 + 42 + 23 +
    // 116 + 121 + 122 + 214 + 292 = 1015.
    const std::vector<std::tuple<QString, int, QString, QString>> expected{
        {"Smileys", 85, "\U0001F600", "\U0001F63E"},
        {"Gestures", 42, "\U0001F44B", "\U0001F9B6"},
        {"Hearts", 23, "\u2764\uFE0F", "\U0001FAF6"},
        {"Animals", 116, "\U0001F436", "\U0001F994"},
        {"Food", 121, "\U0001F34E", "\U0001F9C2"},
        {"Travel", 122, "\U0001F697", "\U0001F301"},
        {"Objects", 214, "\u231A", "\U0001F513"},
        {"Symbols", 292, "\u2764\uFE0F", "\U0001F567"},
    };
    // Fatal, because the loop indexes the categories by the rows of the expected table.
    ASSERT_EQ(categories.size(), 8);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto &[name, count, first, last] = expected[i];
        EXPECT_EQ(categories[i].name, name);
        EXPECT_EQ(categories[i].emoji.size(), count) << name.toStdString();
        EXPECT_EQ(categories[i].emoji.constFirst(), first) << name.toStdString();
        EXPECT_EQ(categories[i].emoji.constLast(), last) << name.toStdString();
        // No emoji twice in one list, none empty.
        EXPECT_EQ(QSet<QString>(categories[i].emoji.begin(), categories[i].emoji.end()).size(),
                  count);
        EXPECT_FALSE(categories[i].emoji.contains(QString()));
    }
    EXPECT_EQ(total(categories), 1015);

    // 24 emoji occur in two lists.
    QHash<QString, int> lists;
    for (const auto &c : categories) {
        for (const auto &e : c.emoji) {
            ++lists[e];
        }
    }
    int shared = 0;
    for (int n : std::as_const(lists)) {
        EXPECT_LE(n, 2);
        // A true comparison adds one, so an emoji found in two lists is counted once here. With
        // 1015 entries and 24 shared, 991 different emoji remain.
        shared += n == 2;
    }
    EXPECT_EQ(shared, 24);
}

TEST(EmojiCatalog, JoinedSequencesKeepTheirJoiner)
{
    const QString fire = "\u2764\uFE0F" + zwj + "\U0001F525";
    const QString mending = "\u2764\uFE0F" + zwj + "\U0001FA79";
    const QString polarBear = "\U0001F43B" + zwj + "\u2744\uFE0F";
    const QString serviceDog = "\U0001F415" + zwj + "\U0001F9BA";
    const QString blackCat = "\U0001F408" + zwj + "\u2B1B";
    for (const QString &category : QStringList{"Hearts", "Symbols"}) {
        EXPECT_TRUE(contains(emojiCategories(), category, fire));
        EXPECT_TRUE(contains(emojiCategories(), category, mending));
    }
    EXPECT_TRUE(contains(emojiCategories(), "Animals", polarBear));
    EXPECT_TRUE(contains(emojiCategories(), "Animals", serviceDog));
    EXPECT_TRUE(contains(emojiCategories(), "Animals", blackCat));
    // Entries and different strings are counted apart. The two heart sequences stand in two lists
    // each and make four entries, the three animals make three: seven entries, five strings.
    int joined = 0;
    QSet<QString> distinct;
    for (const auto &c : emojiCategories()) {
        for (const auto &e : c.emoji) {
            if (e.contains(zwj)) {
                ++joined;
                distinct.insert(e);
            }
        }
    }
    EXPECT_EQ(distinct.size(), 5);
    EXPECT_EQ(joined, 7);
    // Variation selectors and keycaps are kept.
    EXPECT_TRUE(contains(emojiCategories(), "Symbols", "#\uFE0F\u20E3"));
    EXPECT_TRUE(contains(emojiCategories(), "Gestures", "\u270C\uFE0F"));
    EXPECT_TRUE(contains(emojiCategories(), "Gestures", "\U0001F590")); // without a selector
}

TEST(EmojiSearch, ByUnicodeCharacterNames)
{
    // An empty query is no filter: the result equals the whole catalogue, order included.
    EXPECT_EQ(filteredEmojiCategories(""), emojiCategories());

    const auto hearts = filteredEmojiCategories("heart");
    EXPECT_TRUE(contains(hearts, "Hearts", "\u2764\uFE0F"));
    EXPECT_TRUE(contains(hearts, "Symbols", "\u2764\uFE0F"));
    EXPECT_TRUE(contains(hearts, "Smileys", "\U0001F60D")); // smiling face with heart-shaped eyes
    EXPECT_FALSE(contains(hearts, "Smileys", "\U0001F600"));
    EXPECT_EQ(filteredEmojiCategories("HEART"), hearts);
    EXPECT_EQ(filteredEmojiCategories("hEaRt"), hearts);

    // Every emoji with a variation selector is found by the selector's own name.
    const auto selectors = filteredEmojiCategories("selector");
    qsizetype withSelector = 0;
    for (const auto &c : emojiCategories()) {
        for (const auto &e : c.emoji) {
            if (e.contains(QChar(0xFE0F))) {
                ++withSelector;
                EXPECT_TRUE(contains(selectors, c.name, e)) << e.toStdString();
            }
        }
    }
    // The loop proves that no such emoji is missed; the equal totals prove that nothing else was
    // matched.
    EXPECT_EQ(total(selectors), withSelector);

    const auto joiners = filteredEmojiCategories("joiner");
    // Seven is also the number of joined entries counted in the test above. Categories without a
    // match are left out, and the rest keep the catalogue's order.
    EXPECT_EQ(total(joiners), 7);
    QStringList names;
    for (const auto &c : joiners) {
        names << c.name;
    }
    EXPECT_EQ(names, (QStringList{"Hearts", "Animals", "Symbols"}));

    // A space is in most names; emoji whose names are one word ("COW") drop out.
    const auto spaced = filteredEmojiCategories(" ");
    // Bounds instead of an exact figure: 1015 / 2 is 507 in whole numbers, so at least 508 entries
    // must match, yet not all of them.
    EXPECT_GT(total(spaced), 1015 / 2);
    EXPECT_LT(total(spaced), 1015);
    EXPECT_TRUE(contains(spaced, "Animals", "\U0001F436"));  // DOG FACE
    EXPECT_FALSE(contains(spaced, "Animals", "\U0001F404")); // COW
    // The query is not trimmed: " heart" misses HEART WITH ARROW, whose name starts with it.
    EXPECT_TRUE(contains(hearts, "Hearts", "\U0001F498"));
    EXPECT_FALSE(contains(filteredEmojiCategories(" heart"), "Hearts", "\U0001F498"));
    EXPECT_TRUE(contains(filteredEmojiCategories(" heart"), "Hearts", "\U0001F494")); // BROKEN
    // No match drops every category.
    EXPECT_TRUE(filteredEmojiCategories("zzzqqq").isEmpty());
    // One name for each code point, in the order of the text: the heart and its selector give two.
    EXPECT_EQ(unicodeNames("\u2764\uFE0F"),
              (QStringList{"HEAVY BLACK HEART", "VARIATION SELECTOR-16"}));
}

TEST(EmojiGlyphs, EveryEmojiOfTheCatalogIsOneColourGlyphThatFitsItsCell)
{
    QFont font(QString::fromLatin1(emojiFontFamily));
    font.setPixelSize(28); // the picker's size, in a 40-point cell
    int checked = 0;
    for (const auto &category : emojiCategories()) {
        for (const QString &emoji : category.emoji) {
            // What is shaped is the converted text, not the catalogue's string; the next test
            // shows which selectors the conversion takes out.
            const Shaped shaped = shape(emojiGlyphText(emoji), font);
            // A sequence the font does not know as a whole would be drawn as its parts, giving two
            // glyphs or more.
            EXPECT_EQ(shaped.glyphs(), 1)
                << category.name.toStdString() << " " << emoji.toStdString();
            ASSERT_FALSE(shaped.runs.isEmpty());
            // Reveals a fallback to another font, which the glyph count alone would not show.
            EXPECT_EQ(shaped.runs.constFirst().first, QString::fromLatin1(emojiFontFamily))
                << emoji.toStdString();
            EXPECT_LE(shaped.advance, 40) << emoji.toStdString();
            ++checked;
        }
    }
    // The checks in the loops would all pass on an empty catalogue, so this count proves that
    // every entry was shaped.
    EXPECT_EQ(checked, 1015);
    // Flags and skin tones, which the catalogue lacks, are one glyph too.
    for (const char *emoji :
         {"\U0001F1E9\U0001F1EA", "\U0001F44D\U0001F3FD", "\U0001F3F3\uFE0F\u200D\U0001F308"})
        EXPECT_EQ(shape(emojiGlyphText(QString::fromUtf8(emoji)), font).glyphs(), 1) << emoji;
}

TEST(EmojiGlyphs, WhichCharactersShowAsEmoji)
{
    const struct
    {
        // The first character alone does not decide. A trailing U+FE0E turns an emoji into text,
        // while a skin tone, a joined character or a keycap mark makes an emoji of a character
        // that is otherwise text.
        const char *cluster;
        bool emoji;
    } cases[] = {
        {"\U0001F600", true},    // emoji by default
        {"\u2764\uFE0F", true},  // asked for with the selector
        {"\u2764", false},       // a text heart, as typed
        {"\u2764\uFE0E", false}, // asked for as text
        {"\U0001F600\uFE0E", false},
        {"1\uFE0F\u20E3", true}, // keycaps, with or without the selector
        {"#\u20E3", true},
        {"1", false},
        {"#", false},
        {"\U0001F1E9\U0001F1EA", true},   // a flag
        {"\U0001F44D\U0001F3FD", true},   // a skin tone
        {"\u270C\U0001F3FD", true},       // on a text-default hand
        {"\u2764\u200D\U0001F525", true}, // joined, even without the selector
        {"\u00A9", false},
        {"a", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // Puts the cluster into the failure message, as the source line is the same for every
        // case.
        SCOPED_TRACE(c.cluster);
        EXPECT_EQ(isEmojiCluster(QString::fromUtf8(c.cluster)), c.emoji);
    }
    // Digits do not count on their own, although they can begin a keycap emoji.
    EXPECT_FALSE(containsEmoji("plain text, \u00A9 2024, 100%"));
    EXPECT_TRUE(containsEmoji("see you \U0001F44B"));
    EXPECT_EQ(emojiGlyphText("\u2764\uFE0F\u200D\U0001F525 \u00A9\uFE0E"),
              "\u2764\u200D\U0001F525 \u00A9\uFE0E");
    // Square brackets mark the emoji runs. Neighbouring emoji share one run, with their selectors
    // kept, and the last heart has no selector and so remains part of the plain text.
    QStringList runs;
    for (const EmojiRun &run : emojiRuns("Hi \U0001F44B\U0001F3FD\u2764\uFE0F there \u2764!"))
        runs << (run.isEmoji ? "[" + run.text + "]" : run.text);
    EXPECT_EQ(runs, (QStringList{"Hi ", "[\U0001F44B\U0001F3FD\u2764\uFE0F]", " there \u2764!"}));
}
