#include "conversations/MessageText.h"
#include "common/UnicodeText.h"

#include "UiTestSupport.h"

#include <QTextDocument>
#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(StripHTMLTags, RemovesTagsBeforeDecodingEntities)
{
    const struct
    {
        QString in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"&lt;b&gt;", "<b>"}, // written markup stays visible
        {"a &lt;b&gt;bold&lt;/b&gt; word", "a <b>bold</b> word"},
        {"&lt; 3", "< 3"},
        {"1 &LT; 2 &Gt; 0", "1 < 2 > 0"}, // entity names in any case
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&amp;lt;", "&lt;"}, // each entity decoded once
        {"say &quot;hi&quot; &#39;there&apos;", "say \"hi\" 'there'"},
        {"line<br>two<BR/>three<Br />four", "line\ntwo\nthree\nfour"},
        {"<a href=\"https://example.com\">https://example.com</a>", "https://example.com"},
        {"x < y and y > z", "x < y and y > z"}, // a "<" before a space is no tag
        {"if a<b then", "if a<b then"},         // no closing bracket: nothing removed
        {"&nbsp;&copy;", "&nbsp;&copy;"},       // other entities stay as written
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stripHTMLTags(c.in), c.out) << c.in.toStdString();
    }
}

TEST(Linkify, LinksOnlyWebAddressesWithTheirRanges)
{
    const struct
    {
        QString in;
        QStringList linked; // the linked text pieces, in order
        QStringList urls;
    } cases[] = {
        {"see https://example.com/a?b=1 now",
         {"https://example.com/a?b=1"},
         {"https://example.com/a?b=1"}},
        {"<b>https://example.com</b>", {"https://example.com"}, {"https://example.com"}},
        {"HTTPS://EXAMPLE.COM/X", {"HTTPS://EXAMPLE.COM/X"}, {"https://example.com/X"}},
        {"go to www.example.org.", {"www.example.org"}, {"http://www.example.org"}},
        {"example.com/path, then", {"example.com/path"}, {"http://example.com/path"}},
        {"(see https://en.wikipedia.org/wiki/Foo_(bar))",
         {"https://en.wikipedia.org/wiki/Foo_(bar)"},
         {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"(https://example.com/a)))", {"https://example.com/a"}, {"https://example.com/a"}},
        {"mail bob@example.com please", {}, {}},
        {"mailto:bob@example.com", {}, {}},
        {"ftp://files.example.com/x and ssh://host.example.com", {}, {}},
        {"file.txt and version 1.2.3 and e.g. this", {}, {}},
        {"two: http://a.example.com and https://b.example.com!",
         {"http://a.example.com", "https://b.example.com"},
         {"http://a.example.com", "https://b.example.com"}},
        {"", {}, {}},
    };
    for (const auto &c : cases) {
        const LinkifiedText linked = linkifiedText(c.in);
        QStringList pieces, urls;
        for (const DetectedLink &link : linked.links) {
            pieces << linked.text.mid(link.start, link.length);
            urls << link.url.toString();
        }
        EXPECT_EQ(pieces, c.linked) << c.in.toStdString();
        EXPECT_EQ(urls, c.urls) << c.in.toStdString();
    }
}

TEST(Linkify, RangesCountUtf16UnitsAfterStripping)
{
    const QString text = QString::fromUtf8("\xF0\x9F\x98\x80 <i>x</i> https://example.com");
    const LinkifiedText linked = linkifiedText(text);
    ASSERT_EQ(linked.links.size(), 1);
    EXPECT_EQ(linked.text, QString::fromUtf8("\xF0\x9F\x98\x80 x https://example.com"));
    EXPECT_EQ(linked.links[0].start, 5); // the emoji is two UTF-16 units
    EXPECT_EQ(linked.links[0].length, 19);
}

TEST(FirstWebURL, FirstHttpAddressInTextOrder)
{
    EXPECT_FALSE(firstWebURL(std::nullopt).has_value());
    EXPECT_FALSE(firstWebURL(QString()).has_value());
    EXPECT_FALSE(firstWebURL(QString("nothing here")).has_value());
    EXPECT_FALSE(firstWebURL(QString("bob@example.com ftp://x.example.com")).has_value());
    EXPECT_EQ(
        firstWebURL(QString("a@b.com then example.org then https://x.example.com"))->toString(),
        "http://example.org");
    EXPECT_EQ(firstWebURL(QString("&lt;https://example.com/a&gt;"))->toString(),
              "https://example.com/a");
}

TEST(LinkifiedRichText, ShowsTheTextAsWrittenWithClickableLinks)
{
    const QString message =
        "a <b>bold</b> claim & \"quotes\"  with  spaces\nline two: https://example.com/?q=<x>&y=1";
    const QString html = linkifiedRichText(message, QColor(255, 255, 255, 242));
    QTextDocument doc;
    doc.setHtml(html);
    // What the bubble shows is exactly the stripped text: no markup from the message survives.
    EXPECT_EQ(doc.toPlainText(), stripHTMLTags(message));
    EXPECT_TRUE(html.contains("<a href=\"https://example.com/?q=&amp;y=1\"")) << html.toStdString();
    // Markup in the message never becomes markup in the bubble.
    const QString hostile = "&lt;img src=x onerror=alert(1)&gt; &lt;a href=\"javascript:x\"&gt;y";
    const QString hostileHtml = linkifiedRichText(hostile, Qt::blue);
    EXPECT_FALSE(hostileHtml.contains("<img"));
    EXPECT_FALSE(hostileHtml.contains("<a href=\"javascript"));
    doc.setHtml(hostileHtml);
    EXPECT_EQ(doc.toPlainText(), stripHTMLTags(hostile));
}

TEST(LinkifiedRichText, DrawsEveryEmojiAsOneColourGlyph)
{
    const struct
    {
        const char *emoji;
        qsizetype colourGlyphs;
    } cases[] = {
        {"\u2764\uFE0F\u200D\U0001F525", 1}, // joined: the text font split it in two
        {"\u2764\uFE0F\u200D\U0001FA79", 1},
        {"\U0001F43B\u200D\u2744\uFE0F", 1},
        {"1\uFE0F\u20E3", 1}, // a keycap: the text font drew the digit
        {"\u2764\uFE0F", 1},  // the text font drew a black heart
        {"\U0001F1E9\U0001F1EA", 1},
        {"\U0001F44D\U0001F3FD", 1},
        {"\u2764", 0}, // typed as text, shown as text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.emoji);
        // Between two letters: three glyphs in all, in a bubble and in the whole-text view.
        const QString text = "a" + QString::fromUtf8(c.emoji) + "b";
        for (const QString &html : {linkifiedRichText(text, Qt::blue), emojiRichText(text)}) {
            const auto [all, colour] = shapedGlyphs(html);
            EXPECT_EQ(all, 3);
            EXPECT_EQ(colour, c.colourGlyphs);
        }
    }

    // In a whole message, links and lines included, the text reads as written, the selectors
    // aside (the colour font needs none).
    const QString message =
        QString::fromUtf8("on fire \u2764\uFE0F\u200D\U0001F525 <b>&amp;</b> I \u2764 tea\n"
                          "https://example.com/\U0001F525 \U0001F44D\U0001F3FD");
    const QString html = linkifiedRichText(message, Qt::blue);
    QTextDocument doc;
    doc.setHtml(html);
    QString expected = stripHTMLTags(message);
    expected.remove(QChar(0xFE0F));
    EXPECT_EQ(doc.toPlainText(), expected) << doc.toPlainText().toStdString();
    EXPECT_EQ(shapedGlyphs(html).second, 3);

    // The whole-text view's piece: markup and addresses as written, spaces and lines kept.
    const QString piece = QString::fromUtf8(
        "<b>&amp;</b>  \u2764\uFE0F\u200D\U0001F525\n  https://example.com/ &lt;");
    QTextDocument pieceDoc;
    pieceDoc.setHtml(emojiRichText(piece));
    QString written = piece;
    written.remove(QChar(0xFE0F));
    EXPECT_EQ(pieceDoc.toPlainText(), written) << pieceDoc.toPlainText().toStdString();
    EXPECT_EQ(shapedGlyphs(emojiRichText(piece)).second, 1);
}

TEST(LinkPreview, HostOrLink)
{
    EXPECT_EQ(linkPreviewHost(QUrl("https://www.example.com/a")), "www.example.com");
    EXPECT_EQ(linkPreviewHost(QUrl("https:///path-only")), "Link");
}

TEST(BubbleText, ShortTextsShowWholeAndLongOnesAreCutAtAWord)
{
    // Short: the stripped text, not cut.
    EXPECT_EQ(bubbleText("<b>Hi</b> &amp; bye", 20, 3), (BubbleText{"Hi & bye", false}));
    EXPECT_EQ(bubbleText("", 20, 3), (BubbleText{"", false}));
    EXPECT_EQ(bubbleText("exactly twenty chars", 20, 3),
              (BubbleText{"exactly twenty chars", false}));

    const struct
    {
        const char *name;
        QString text;
        qsizetype maxCharacters;
        int maxLines;
        QString shown;
    } cases[] = {
        {"at the last word break", "one two three four five", 12, 3, QString::fromUtf8("one two")},
        {"no break near: between characters", "abcdefghijklmnop", 5, 3, QString::fromUtf8("abcde")},
        {"lines bound", "a\nb\nc\nd", 100, 3, QString::fromUtf8("a\nb\nc")},
        {"an emoji is never split", QString::fromUtf8("ab👍🏽cd"), 4, 3,
         QString::fromUtf8("ab")},
        {"markup does not count", "<i>x</i> <i>y</i> <i>z</i> w", 5, 3, QString::fromUtf8("x y z")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bubbleText(c.text, c.maxCharacters, c.maxLines), (BubbleText{c.shown, true}))
            << c.name;
    }

    // A megabyte: only the start is stripped and shown, with the default bounds.
    const QString word = "lorem ipsum &amp; <b>dolor</b> ";
    QString huge;
    while (huge.size() < 1'000'000)
        huge += word;
    const BubbleText shown = bubbleText(huge);
    EXPECT_TRUE(shown.isTruncated);
    EXPECT_LE(shown.text.size(), bubbleTextMaxCharacters);
    EXPECT_GT(shown.text.size(), bubbleTextMaxCharacters - 200);
    EXPECT_TRUE(shown.text.startsWith("lorem ipsum & dolor lorem"));
    EXPECT_FALSE(shown.text.contains('<'));
    // A text that is mostly markup still says that it was cut.
    QString tags;
    while (tags.size() < 40'000)
        tags += "<span class=\"x\">a</span>";
    const BubbleText fromTags = bubbleText(tags);
    EXPECT_TRUE(fromTags.isTruncated);
    EXPECT_FALSE(fromTags.text.contains('<')) << "no tag cut in two at the bound";
    // An address cut at the end stays an address: the ellipsis is the bubble's, not the text's.
    const BubbleText cutAddress = bubbleText("see https://example.com/" + QString(300, 'a'), 60);
    EXPECT_TRUE(cutAddress.isTruncated);
    EXPECT_FALSE(cutAddress.text.contains(QChar(0x2026)));
}

TEST(TextPieces, PiecesCoverTheWholeTextCutAtParagraphsOrWords)
{
    // Paragraphs: the line break between two pieces belongs to neither.
    const QString paragraphs = "first paragraph here\nsecond one\nthird paragraph!";
    EXPECT_EQ(textPieces(paragraphs, 24),
              (QStringList{"first paragraph here", "second one", "third paragraph!"}));
    // One long line: cut at words, the space at the cut dropped.
    EXPECT_EQ(textPieces("aaa bbb ccc ddd", 8), (QStringList{"aaa bbb", "ccc ddd"}));
    // No break at all: every character kept.
    EXPECT_EQ(textPieces("abcdefghij", 4), (QStringList{"abcd", "efgh", "ij"}));
    EXPECT_EQ(textPieces("&lt;b&gt; <b>x</b>", 100), (QStringList{"<b> x"}));
    EXPECT_TRUE(textPieces("").isEmpty());

    // A megabyte comes back whole, in pieces of the size asked.
    QString huge;
    for (int i = 0; huge.size() < 1'000'000; ++i)
        huge += QString::number(i) + (i % 50 == 49 ? "\n" : " ");
    const QStringList pieces = textPieces(huge, 2000);
    EXPECT_GT(pieces.size(), 500);
    // In order, each where the last ended, with only the one break at a cut left out.
    qsizetype pos = 0;
    for (const QString &piece : pieces) {
        ASSERT_LE(piece.size(), 2000);
        ASSERT_EQ(QStringView(huge).sliced(pos, piece.size()), piece) << "at " << pos;
        pos += piece.size();
        if (pos < huge.size()) {
            ASSERT_TRUE(huge.at(pos).isSpace()) << "at " << pos;
            ++pos;
        }
    }
    EXPECT_GE(pos, huge.size() - 1);
}

TEST(LinkifiedRichText, AStrippedTextIsNotDecodedTwice)
{
    QTextDocument doc;
    doc.setHtml(linkifiedRichTextOfStripped("&lt; see https://example.com", Qt::blue));
    EXPECT_EQ(doc.toPlainText(), "&lt; see https://example.com");
    EXPECT_EQ(firstWebURLOfStripped("see https://example.com and http://b.org")->toString(),
              "https://example.com");
    EXPECT_FALSE(firstWebURLOfStripped("no address").has_value());
}
