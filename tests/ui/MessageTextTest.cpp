#include "conversations/MessageText.h"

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

TEST(LinkPreview, HostOrLink)
{
    EXPECT_EQ(linkPreviewHost(QUrl("https://www.example.com/a")), "www.example.com");
    EXPECT_EQ(linkPreviewHost(QUrl("https:///path-only")), "Link");
}
