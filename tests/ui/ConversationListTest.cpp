/*
 * Checks the rules behind the conversation sidebar: which conversations a search lists, how the
 * filter model follows its source, and what a row offers and shows. The rule tests feed tables of
 * inputs to free functions, with the locale, font and width fixed where they matter. The filter is
 * tried first over a small item model with known roles, then over ConversationListModel in a long
 * seeded run of random edits. After each edit of that run the shown rows are compared with a list
 * worked out afresh from the source, while signal spies count how the changes were announced.
 */
#include "conversations/ConversationFilterModel.h"
#include "conversations/ConversationListRules.h"

#include "ConversationListModel.h"

#include <conversations.pb.h>

#include "UiTestSupport.h"
#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace palomet::ui;

namespace {

// Setting the preview through the mutable accessor creates the latest message, so a record built
// without a preview still has one, with empty text.
conversations::Conversation
conversation(const std::string &id, const std::string &name, const std::string &preview = {},
             conversations::ConversationStatus status = conversations::ACTIVE)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.mutable_latestmessage()->set_displaycontent(preview);
    c.set_status(status);
    return c;
}

// Case folding depends on the locale, so the tests name one instead of taking the machine's.
const QLocale english(QLocale::English, QLocale::UnitedStates);

} // namespace

TEST(ConversationSearch, MatchesLabelOrPreviewCaseInsensitivelyWithDiacriticsCounting)
{
    const QString cafe = QString::fromUtf8("Caf\xC3\xA9");            // precomposed é
    // In this form the first four code units are plain "Cafe". A bare substring test would
    // therefore find "cafe" in it; the match has to end on a character boundary as well.
    const QString cafeDecomposed = QString::fromUtf8("Cafe\xCC\x81"); // e + combining acute
    const struct
    {
        QString name, id, preview, search;
        bool listed;
    } cases[] = {
        {"Book Club", "c1", "", "  club \n", true},
        {"Book Club", "c1", "", "CLUB", true},
        {"Book Club", "c1", "", "clubs", false},
        {cafe, "c2", "", "cafe", false},                          // diacritics count
        {cafe, "c2", "", QString::fromUtf8("CAF\xC3\x89"), true}, // É matches é by case
        {cafeDecomposed, "c2", "", cafe.toLower(), true},         // composed matches decomposed
        {cafeDecomposed, "c2", "", "cafe", false}, // no match inside a user-perceived character
        {"", "thread-4711", "", "4711", true},     // empty name: the identifier is the label
        {"Mom", "thread-4711", "", "4711", false}, // a named conversation is not found by its id
        {"Mom", "c3", "Dinner at eight?", "EIGHT", true},
        {"Mom", "c3", "Dinner at eight?", "nine", false},
        {" Padded ", "c4", "", "d p", false},       // the name is used untrimmed, the query trimmed
        {"Stra\u00DFe", "c5", "", "STRASSE", true}, // full case folding
    };
    for (const auto &c : cases) {
        EXPECT_EQ(conversationMatchesSearch(c.name, c.id, c.preview, c.search, english), c.listed)
            << c.name.toStdString() << " / " << c.search.toStdString();
    }
}

TEST(ConversationSearch, TurkishLocaleFoldsDottedAndDotlessI)
{
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    // In Turkish, capital I is the capital of dotless ı, and İ of i.
    EXPECT_TRUE(conversationMatchesSearch(QString::fromUtf8("\xC4\xB0stanbul"), "c", "", "istanbul",
                                          turkish));
    EXPECT_TRUE(conversationMatchesSearch(QString::fromUtf8("IRMAK"), "c", "",
                                          QString::fromUtf8("\xC4\xB1rmak"), turkish));
    // Under Turkish rules "IRMAK" folds to a word with a dotless first letter, which a typed
    // dotted "i" does not equal. The next line shows the same pair matching in English, so the
    // locale alone decides.
    EXPECT_FALSE(conversationMatchesSearch("IRMAK", "c", "", "irmak", turkish));
    EXPECT_TRUE(conversationMatchesSearch("IRMAK", "c", "", "irmak", english));
}

TEST(ConversationSearch, BlankSearchListsEverythingInOrder)
{
    // Two records are archived or in the spam folder, to show that the search takes no notice of
    // status: row 0 is listed by a blank search and row 3 is found by "club".
    const std::vector<conversations::Conversation> list{
        conversation("a", "Zed", "", conversations::ARCHIVED),
        conversation("b", "Book Club", "see you at the club"),
        conversation("c", "", "nothing"),
        conversation("d", "Clubhouse", "", conversations::SPAM_FOLDER),
    };
    EXPECT_EQ(filterConversations(list, "", english), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(filterConversations(list, " \n ", english), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(filterConversations(list, "club", english), (std::vector<int>{1, 3}));
    // Row 2 has no name, so its identifier "c" is its label and matches; rows 1 and 3 match by
    // name. The result holds indexes into the list, in list order.
    EXPECT_EQ(filterConversations(list, "c", english), (std::vector<int>{1, 2, 3}));
}

TEST(ConversationFilterModel, FiltersTheSourceRowsByRoleAsTheSearchChanges)
{
    QStandardItemModel source;
    // The filter is told no role numbers: it finds the columns through these names, and these
    // three are what it looks for until a setter says otherwise.
    source.setItemRoleNames({{Qt::UserRole + 1, "name"},
                             {Qt::UserRole + 2, "conversationID"},
                             {Qt::UserRole + 3, "preview"}});
    const auto add = [&](const QString &name, const QString &id, const QString &preview) {
        auto *item = new QStandardItem;
        item->setData(name, Qt::UserRole + 1);
        item->setData(id, Qt::UserRole + 2);
        item->setData(preview, Qt::UserRole + 3);
        // The model takes ownership of the item, so nothing here deletes it.
        source.appendRow(item);
    };
    add("Book Club", "c1", "");
    add("", "thread-99", "");
    add("Mom", "c3", "club night");

    ConversationFilterModel filter;
    filter.setSourceModel(&source);
    EXPECT_EQ(filter.rowCount(), 3);
    int changes = 0;
    QObject::connect(&filter, &ConversationFilterModel::searchTextChanged, [&] { ++changes; });
    filter.setSearchText("CLUB");
    EXPECT_EQ(changes, 1);
    // The first row matches by its name and "Mom" by its preview "club night"; the unnamed thread
    // has "club" in neither.
    ASSERT_EQ(filter.rowCount(), 2);
    EXPECT_EQ(filter.index(0, 0).data(Qt::UserRole + 1).toString(), "Book Club");
    EXPECT_EQ(filter.index(1, 0).data(Qt::UserRole + 1).toString(), "Mom");
    filter.setSearchText("99");
    ASSERT_EQ(filter.rowCount(), 1);
    EXPECT_EQ(filter.index(0, 0).data(Qt::UserRole + 2).toString(), "thread-99");
    // A row that arrives later is filtered too.
    add("Club 99", "c4", "");
    EXPECT_EQ(filter.rowCount(), 2);
    // Roles named differently by the source model.
    filter.setPreviewRole("latestMessage");
    filter.setSearchText("night");
    EXPECT_EQ(filter.rowCount(), 0);
    // Changing the role must filter the rows again by itself: the search text stays "night" and
    // the row has to come back.
    filter.setPreviewRole("preview");
    EXPECT_EQ(filter.rowCount(), 1);
    filter.setSearchText(" ");
    EXPECT_EQ(filter.rowCount(), 4);
}

// The sidebar's filter over the model's list passes each change on as the same change: a
// conversation that moves is one moved row, never a layout change (which makes a list view build
// all its rows again and go back to the top), with a search typed or not. Whatever the list and
// the search do, the filter lists exactly the matching conversations in the list's order.
TEST(ConversationFilterModel, FollowsTheListChangeByChangeWithMovesKeptAsMoves)
{
    // The fixed seed makes a failing round come up again on the next run; the round number in the
    // messages then leads to it.
    std::mt19937 random(77);
    palomet::ConversationListModel source;
    ConversationFilterModel filter;
    filter.setSourceModel(&source);
    filter.setPreviewRole("snippet");
    // Checks the filter's signals and indexes as they come and aborts the test at the first
    // inconsistency.
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spies start after the source model and the role are set, so those steps are not counted,
    // but before the first fill, which therefore has to arrive without a reset too.
    QSignalSpy layout(&filter, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&filter, &QAbstractItemModel::modelReset);
    QSignalSpy moved(&filter, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(&filter, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&filter, &QAbstractItemModel::rowsRemoved);

    int nextID = 0;
    // The name follows from the number alone, so a row can be rebuilt from its identifier: "c12"
    // gives 12 and then "Club 12", since 12 divides by 3. One conversation in three matches
    // "club", and only the preview varies between edits.
    const auto record = [&](int id, const std::string &preview) {
        return conversation("c" + std::to_string(id),
                            (id % 3 == 0 ? "Club " : "Chat ") + std::to_string(id), preview);
    };
    std::vector<conversations::Conversation> start;
    // nextID is left at 60 and only grows from there, so no identifier is used twice, even after
    // its row was removed.
    for (; nextID < 60; ++nextID)
        start.push_back(record(nextID, ""));
    source.replaceAll(start);

    const QStringList searches{"", "club", "7", "  ", "note 1"};
    QString search;
    // Applies the matching rule to each source row from scratch. The filter's own bookkeeping
    // plays no part, so a row it lost, kept or misplaced shows up as a difference.
    const auto expectedIDs = [&] {
        QStringList ids;
        for (const auto &c : source.rows()) {
            if (conversationMatchesSearch(c, search))
                ids.append(QString::fromStdString(c.conversationid()));
        }
        return ids;
    };
    const auto shownIDs = [&] {
        QStringList ids;
        for (int row = 0; row < filter.rowCount(); ++row)
            ids.append(filter.conversationIDAt(row));
        return ids;
    };
    for (int round = 0; round < 1500; ++round) {
        const int count = source.count();
        // The lower bound of 1 avoids a remainder by zero when the list is empty; the result is
        // then 0. The count is the one at the start of the round.
        const auto anyRow = [&] { return int(random() % std::uint32_t(std::max(count, 1))); };
        const std::string note = "note " + std::to_string(random() % 3);
        // Numbers 6 to 11 fall to the default case, so about half of the rounds move a row and the
        // other edits share the rest.
        switch (random() % 12) {
        case 0:
            search = searches[int(random() % searches.size())];
            filter.setSearchText(search);
            break;
        case 1:
            source.insertAt(anyRow(), record(nextID++, note));
            break;
        case 2:
            source.removeAt(anyRow());
            break;
        case 3: {
            // Its preview may start or stop matching.
            if (count == 0)
                break;
            const int row = anyRow();
            const std::string id = source.at(row).conversationid();
            source.setAt(row, record(std::stoi(id.substr(1)), note));
            break;
        }
        case 4: {
            // Several rows change at once (names drawn again, say): one change of the range.
            if (count < 2)
                break;
            const int first = anyRow();
            // Covers one to eight rows and stops at the end of the list: with 10 rows, first 8 and
            // an offset of 5, the last is row 9, not 13.
            const int last = std::min(count - 1, first + int(random() % 8));
            // Each setAt would otherwise announce its own row. Signals must be on again before the
            // emit below, or the filter would never hear of the change.
            source.blockSignals(true);
            for (int row = first; row <= last; ++row) {
                const std::string id = source.at(row).conversationid();
                // The note is drawn for each row separately, so within one announced range some
                // rows can start to match while others stop.
                source.setAt(
                    row, record(std::stoi(id.substr(1)), "note " + std::to_string(random() % 3)));
            }
            source.blockSignals(false);
            Q_EMIT source.dataChanged(source.index(first), source.index(last));
            break;
        }
        case 5: {
            std::vector<conversations::Conversation> next = source.rows().toVector();
            std::shuffle(next.begin(), next.end(), random);
            // Drops up to three rows from the shuffled end, which makes them random ones, and
            // never more than there are. With 60 rows, two dropped and one added, 59 remain.
            next.resize(next.size() - std::min<std::size_t>(next.size(), random() % 4));
            next.push_back(record(nextID++, note));
            source.replaceAll(next);
            break;
        }
        default: {
            // A conversation event: one row moves, its preview may change.
            if (count == 0)
                break;
            const int from = anyRow();
            // Half of the moves go to the top, as when a message arrives; the others go anywhere,
            // including the row's own place.
            const int to = random() % 2 ? 0 : anyRow();
            const std::string id = source.at(from).conversationid();
            const qsizetype before = inserted.size() + removed.size() + moved.size();
            const qsizetype movedBefore = moved.size();
            // The record is rebuilt with the name and preview it already had, so it matches the
            // search exactly as before. That is why the filter may report no insertion or removal
            // here.
            source.moveRowTo(
                from, to,
                record(std::stoi(id.substr(1)), source.at(from).latestmessage().displaycontent()));
            ASSERT_EQ(inserted.size() + removed.size() + moved.size() - before,
                      moved.size() - movedBefore)
                << "round " << round << ": a move stays a move";
            // No move at all is right too: the row may be hidden by the search, or keep its place
            // among the shown rows.
            ASSERT_LE(moved.size() - movedBefore, 1);
        }
        }
        ASSERT_EQ(shownIDs(), expectedIDs())
            << "round " << round << " search '" << search.toStdString() << "'";
        for (int row = 0; row < filter.rowCount(); ++row) {
            // Mapping to the source and back must return the same index, which catches row tables
            // that drifted apart even where the identifiers still agree.
            const QModelIndex index = filter.index(row, 0);
            ASSERT_EQ(filter.mapFromSource(filter.mapToSource(index)), index);
        }
    }
    EXPECT_EQ(layout.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    // Guards against a run that passes because the filter hardly ever had a move to report.
    EXPECT_GT(moved.size(), 300);
}

TEST(ConversationRowRules, ArchiveOfferPerStatus)
{
    // The flag goes with the label: true asks to archive, false to take out of the archive. Only
    // ARCHIVED and KEEP_ARCHIVED get the second offer.
    const ArchiveOffer archive{"Archive", true};
    const ArchiveOffer unarchive{"Unarchive", false};
    EXPECT_EQ(archiveOfferFor(conversations::UNKNOWN_CONVERSATION_STATUS), archive);
    EXPECT_EQ(archiveOfferFor(conversations::ACTIVE), archive);
    EXPECT_EQ(archiveOfferFor(conversations::ARCHIVED), unarchive);
    EXPECT_EQ(archiveOfferFor(conversations::DELETED), archive);
    EXPECT_EQ(archiveOfferFor(conversations::KEEP_ARCHIVED), unarchive);
    EXPECT_EQ(archiveOfferFor(conversations::SPAM_FOLDER), archive);
    EXPECT_EQ(archiveOfferFor(conversations::BLOCKED_FOLDER), archive);
    EXPECT_EQ(archiveOfferFor(conversations::CROSS_COUNTRY_FOLDER), archive);
    EXPECT_EQ(archiveOfferFor(42), archive); // a status the schema does not name
}

TEST(ConversationRowRules, PreviewLineAndConnectionDot)
{
    EXPECT_EQ(previewLine("See you", 0), (PreviewLine{"", "See you"}));
    EXPECT_EQ(previewLine("See you", 1), (PreviewLine{"You: ", "See you"}));
    // Any value but zero marks the message as one's own, negative ones included.
    EXPECT_EQ(previewLine("See you", -5), (PreviewLine{"You: ", "See you"}));
    EXPECT_EQ(previewLine("", 0), (PreviewLine{"", "(no messages)"}));
    EXPECT_EQ(previewLine("", 7), (PreviewLine{"You: ", "(no messages)"}));

    // The row shows two lines: a long text is cut before it reaches the label.
    EXPECT_EQ(boundedPreviewText("one\ntwo\nthree"), "one\ntwo\nthree");
    EXPECT_EQ(boundedPreviewText("one\ntwo\nthree\nfour\nfive"),
              QString::fromUtf8("one\ntwo\nthree…"));
    // Each repeat is ten UTF-16 units, four of them the thumb and its skin tone, so a cut at a
    // fixed count could easily fall inside the emoji.
    QString huge;
    while (huge.size() < 1'000'000)
        huge += QString::fromUtf8("word 👍🏽 ");
    const QString shown = previewLine(huge, 0).text;
    // The extra one is the ellipsis, which is added after the text has been cut to the bound.
    EXPECT_LE(shown.size(), previewMaxCharacters + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(huge.startsWith(shown.chopped(1)));
    // An end in a space, in part of a word, or in a thumb without its skin tone fails here.
    EXPECT_TRUE(shown.chopped(1).endsWith("word") ||
                shown.chopped(1).endsWith(QString::fromUtf8("👍🏽")))
        << "no character cut in two";
    const QString styled = previewStyledText(huge, 1, Qt::gray, Qt::black);
    EXPECT_LT(styled.size(), 2000);

    EXPECT_EQ(connectionDotFor(""), ConnectionDot::Hidden);
    EXPECT_EQ(connectionDotFor("Connected"), ConnectionDot::Green);
    EXPECT_EQ(connectionDotFor("Connecting..."), ConnectionDot::Orange);
    // Only the exact text "Connected" is green. Another case or a trailing space counts as some
    // other state, and just the empty text hides the dot.
    EXPECT_EQ(connectionDotFor("connected"), ConnectionDot::Orange);
    EXPECT_EQ(connectionDotFor("Connected "), ConnectionDot::Orange);
}

// Styled text draws every character in the text font, splitting joined emoji: a preview with
// emoji is rich text with them in the colour font, cut to the row's lines by the rule itself.
TEST(ConversationRowRules, APreviewWithEmojiIsDrawnInColourAndCutToItsLines)
{
    QFont font;
    font.setPixelSize(13);
    // Four code points joined into one picture: heart, variation selector, joiner and fire.
    const QString fire = QString::fromUtf8("\u2764\uFE0F\u200D\U0001F525");
    QString words;
    while (words.size() < 600)
        words += "some words and " + fire + " ";
    QString huge = words;
    while (huge.size() < 1'000'000)
        huge += words;
    // A heart without the variation selector is text, and markup characters do not count either,
    // so this preview can stay out of rich text.
    EXPECT_FALSE(previewHasEmoji("plain <b>words</b> &amp; \u2764 typed as text"));
    EXPECT_TRUE(previewHasEmoji("on " + fire));
    EXPECT_FALSE(previewHasEmoji(QString(400, QLatin1Char('x')) + fire)) << "past the bound";

    const struct
    {
        QString text;
        qint64 fromMe;
        qreal width;
        bool cut;
    } cases[] = {
        {"on " + fire + "  <b>tonight</b> &amp;", 1, 400, false}, // whole, markup as written
        {"one " + fire + "\ntwo\r\nthree", 0, 400, true},         // three lines for two
        {words, 0, 220, true},
        {words, 1, 220, true},
        {words, 0, 90, true},
        {huge, 0, 220, true}, // a megabyte lays out only the bounded start
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString() + " at " + std::to_string(c.width));
        // The rule measures with this font and width to find where the second line ends, so the
        // document below has to use the same two or its line count would mean nothing.
        const QString html =
            previewRichText(c.text, c.fromMe, Qt::gray, Qt::black, font, c.width, 2);
        EXPECT_LT(html.size(), 4000);
        // Laid out as the row's label lays out rich text.
        QTextDocument doc;
        doc.setDefaultFont(font);
        // A text document has a margin by default, which would narrow the lines and wrap them
        // elsewhere.
        doc.setDocumentMargin(0);
        doc.setTextWidth(c.width);
        doc.setHtml(html);
        // Asking for the size forces the layout; the blocks' line counts are read right after it.
        doc.documentLayout()->documentSize();
        int lines = 0;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
            lines += block.layout()->lineCount();
        const QString shown = doc.toPlainText();
        PreviewLine line = previewLine(c.text, c.fromMe);
        QString written = line.prefix + line.text;
        // The rich text leaves out the variation selector, and the document gives line ends as a
        // single newline, so the expected text is brought to the same form before comparing.
        written.remove(QChar(0xFE0F));
        written.replace("\r\n", "\n");
        if (c.cut) {
            EXPECT_EQ(lines, 2) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // Without its ellipsis, the shown text has to be an unchanged beginning of the full
            // line, "You: " included.
            EXPECT_TRUE(written.startsWith(shown.chopped(1))) << shown.toStdString();
        } else {
            EXPECT_EQ(lines, 1);
            // Equality also proves that the tags and "&amp;" appear as typed and that the two
            // spaces in a row survive the rich text.
            EXPECT_EQ(shown, written);
        }
        // Every joined heart shown is one colour glyph.
        const QString glyphFire = QString(fire).remove(QChar(0xFE0F));
        EXPECT_EQ(shapedGlyphs(html, font).second, shown.count(glyphFire));
        // Without this, a preview cut before its first heart would pass the line above with zero
        // on both sides.
        EXPECT_GT(shown.count(glyphFire), 0);
    }
}
