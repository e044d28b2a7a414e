/*
 * Checks the pieces of link previews that turn one value into another, with no server or event
 * loop: page bytes into a title and picture addresses, free text into web addresses, an IP address
 * into public or not, and metadata into an archive and back. Most tests are tables of cases run
 * through one call, with SCOPED_TRACE naming the case that failed. The tests share no changing
 * state, so they can run in any order.
 */
#include "services/LinkMetadata.h"
#include "services/PageMetadataParser.h"
#include "services/PublicAddress.h"
#include "services/WebURLDetector.h"

#include <QCborMap>
#include <QCborValue>
#include <gtest/gtest.h>

using namespace palomet;

namespace {

const QUrl Page(QStringLiteral("https://news.example.org/a/b/story.html?x=1"));
const QByteArray Png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(24, '\x01');

// Keeps order and repeats, so the detector's list is compared entry by entry.
QStringList strings(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out << url.toString();
    return out;
}

} // namespace

TEST(PageMetadataParser, TitleImageAndIconAsABrowserWouldReadThem)
{
    struct Case
    {
        const char *name;
        QByteArray html;
        QString title;
        QString image;
        QString icon;
        QByteArray contentType = "text/html";
    };
    // A blank og:title does not count, so the base href row falls back to T, and its javascript
    // image gives way to s.png, resolved against the base. In the twitter row white space shrinks
    // to single spaces, &#0; turns into U+FFFD and the unknown &bogus; stays as written. Bytes
    // that are not valid UTF-8 and have no declared charset are read one byte to a character: 0xEF
    // becomes U+00EF. A header charset of windows-1252 turns 0x93 and 0x94 into curly quotes.
    const Case cases[] = {
        {"open graph wins over the document title",
         R"html(<html><head><title>Doc</title><meta property="og:title" content="OG &amp; more">
            <meta name="twitter:title" content="Tw"><meta property="og:image" content="/img/a.png">
            <link rel="shortcut icon" href="fav.ico"></head><body><title>late</title>)html",
         "OG & more", "https://news.example.org/img/a.png", "https://news.example.org/a/b/fav.ico"},
        {"twitter card, then the document title; touch icon preferred",
         R"html(<HEAD><TITLE>
              Spaced   &lt;title&gt; &#x1F600; &#0; &bogus;
            </TITLE><META NAME=twitter:image CONTENT=//cdn.example.net/i.jpg>
            <link rel=icon href=/i.ico><link rel="apple-touch-icon" href="/touch.png">)html",
         "Spaced <title> \U0001F600 \uFFFD &bogus;", "https://cdn.example.net/i.jpg",
         "https://news.example.org/touch.png"},
        {"secure image first, base href applies, non-web image skipped",
         R"html(<head><base href="https://static.example.com/root/"><meta property="og:image"
            content="javascript:alert(1)"><meta property="og:image:secure_url" content="s.png">
            <meta property="og:title" content="  "><title>T</title>)html",
         "T", "https://static.example.com/root/s.png", ""},
        {"scripts, styles, comments and an inline svg are not the page",
         R"html(<head><script>document.title="<title>no</title>"</script><style>title{}</style>
            <!-- <title>commented</title> --><svg><title>icon</title></svg>
            <title>Real</title>)html",
         "Real", "", ""},
        {"markup errors and an unclosed title",
         "<head><meta property=og:title content='Quote \"inside\"'<<<link rel=>< "
         "title>x<title>Rest",
         "Quote \"inside\"", "", ""},
        {"latin-1 page declared by a meta tag",
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
         "<title>Caf\xe9 cr\xe8me</title>",
         "Caf\u00e9 cr\u00e8me", "", ""},
        {"charset from the HTTP header", "<title>\x93quoted\x94</title>", "\u201cquoted\u201d", "",
         "", "text/html; charset=windows-1252"},
        {"undeclared bytes that are not UTF-8", "<title>na\xefve</title>", "na\u00efve", "", ""},
        {"control characters and runs of space never reach the title",
         "<title>a\x01\x02\t\n b\xe2\x80\x8e</title>", "a b", "", ""},
        {"metadata after the head is not read",
         "<head></head><body><meta property=og:title "
         "content=Late><title>Body</title>",
         "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PageMetadata metadata = PageMetadataParser::parse(c.html, Page, c.contentType);
        EXPECT_EQ(metadata.title, c.title);
        // A page without an image gives a URL whose text is empty, which is what the empty strings
        // in the table match.
        EXPECT_EQ(metadata.imageURL.toString(), c.image);
        EXPECT_EQ(metadata.iconURL.toString(), c.icon);
    }
}

TEST(PageMetadataParser, LongTitlesAreCappedWithoutSplittingACharacter)
{
    const QByteArray emoji = QString(QStringLiteral("\U0001F600")).toUtf8();
    // Each emoji takes two UTF-16 units, so the title is 1 + 400 * 2 = 801 units long, and the
    // leading a puts every pair at an odd offset: a plain cut at an even length would split one.
    const QByteArray html = "<title>a" + emoji.repeated(400) + "</title>";
    const QString title = PageMetadataParser::parse(html, Page).title;
    EXPECT_LE(title.size(), PageMetadataParser::MaxTitleLength);
    EXPECT_FALSE(title.back().isHighSurrogate());
    EXPECT_TRUE(title.isValidUtf16());
}

TEST(WebURLDetector, FindsWebAddressesInTextAndLeavesTheSentenceAlone)
{
    struct Case
    {
        QString text;
        QStringList urls;
    };
    const Case cases[] = {
        {QStringLiteral("see https://example.com/a?b=c#d."),
         {QStringLiteral("https://example.com/a?b=c#d")}},
        {QStringLiteral("HTTPS://EXAMPLE.com and Http://x.org/path, then www.site.net!"),
         {QStringLiteral("https://example.com"), QStringLiteral("http://x.org/path"),
          QStringLiteral("http://www.site.net")}},
        {QStringLiteral("(https://en.wikipedia.org/wiki/Foo_(bar)) [http://a.io/x]"),
         {QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)"),
          QStringLiteral("http://a.io/x")}},
        {QStringLiteral("\u201chttps://quoted.example/\u201d and https://quoted.example/"),
         {QStringLiteral("https://quoted.example/"), QStringLiteral("https://quoted.example/")}},
        {QStringLiteral("ftp://files.example.com mailto:a@b.com file.txt example.com"), {}},
        {QStringLiteral("xhttps://glued.example.com notwww.example.com http://localhost:8080/"),
         {}},
        {QStringLiteral("https://\u4f8b\u3048.jp/\u30d1\u30b9\u3002next"),
         {QStringLiteral("https://\u4f8b\u3048.jp/\u30d1\u30b9")}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(strings(extractWebURLs(c.text)), c.urls);
    }
}

TEST(PublicAddress, OnlyAddressesOfThePublicInternet)
{
    const char *blocked[] = {"127.0.0.1",
                             "127.255.0.9",
                             "0.0.0.0",
                             "10.1.2.3",
                             "172.16.0.1",
                             "172.31.255.255",
                             "192.168.1.1",
                             "169.254.169.254",
                             "100.64.0.1",
                             "224.0.0.251",
                             "255.255.255.255",
                             "198.18.0.1",
                             "192.0.2.7",
                             "::",
                             "::1",
                             "::ffff:127.0.0.1",
                             "::ffff:10.0.0.1",
                             "::127.0.0.1",
                             "64:ff9b::a00:1",
                             "2002:c0a8:101::1",
                             "fe80::1",
                             "fc00::1",
                             "fd12:3456::1",
                             "ff02::1",
                             "fec0::1",
                             "2001:db8::1",
                             "64:ff9b:1::1"};
    for (const char *address : blocked) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(isPublicAddress(QHostAddress(QString::fromLatin1(address))));
    }
    // The same IPv6 forms pass when the address inside is public: 808:808 is 8.8.8.8.
    const char *allowed[] = {"93.184.216.34",    "1.1.1.1",         "172.32.0.1",
                             "100.128.0.1",      "2606:4700::1111", "::ffff:8.8.8.8",
                             "64:ff9b::808:808", "2002:808:808::1"};
    for (const char *address : allowed) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(isPublicAddress(QHostAddress(QString::fromLatin1(address))));
    }
    // An address that was never set counts as not public.
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
}

TEST(LinkMetadataArchive, RoundTripAndEveryDamageReadsAsNoArchive)
{
    // No image is set, so the round trip also covers a picture that is absent.
    LinkMetadata metadata;
    metadata.originalURL = QUrl(QStringLiteral("http://example.com/a"));
    metadata.url = QUrl(QStringLiteral("https://www.example.com/a?q=%C3%A9"));
    metadata.title = QStringLiteral("Title \u00e9");
    metadata.icon = LinkImage{Png, QStringLiteral("image/png")};
    const QByteArray archived = LinkMetadataArchive::archive(metadata);
    EXPECT_EQ(LinkMetadataArchive::unarchive(archived), metadata);

    // Decodes the good archive, replaces or adds one field and encodes it again, so such a case
    // can be refused for that field alone.
    const auto withField = [&](const QString &key, const QCborValue &value) {
        QCborMap map = QCborValue::fromCbor(archived).toMap();
        map.insert(key, value);
        return QCborValue(map).toCbor();
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // A damaged archive is refused as a whole, with no part of it salvaged. That holds for bytes
    // that are not one complete value, for a foreign format or version, and for a single field
    // that breaks a rule, such as Png bytes stored under image/gif.
    const Case cases[] = {
        {"empty", {}},
        {"garbage", "not cbor at all \xff\xff"},
        {"truncated", archived.left(archived.size() - 3)},
        {"trailing bytes", archived + "x"},
        {"not a map", QCborValue(42).toCbor()},
        {"other format", withField(QStringLiteral("format"), QStringLiteral("something"))},
        {"other version", withField(QStringLiteral("version"), 2)},
        {"title of wrong type", withField(QStringLiteral("title"), 7)},
        {"title too long", withField(QStringLiteral("title"), QString(1000, u'x'))},
        {"file address", withField(QStringLiteral("url"), QStringLiteral("file:///etc/passwd"))},
        {"image that is no image",
         withField(QStringLiteral("image"),
                   QCborMap{{QStringLiteral("type"), QStringLiteral("image/png")},
                            {QStringLiteral("data"), QByteArray("<svg/>")}})},
        {"image type that lies",
         withField(QStringLiteral("icon"),
                   QCborMap{{QStringLiteral("type"), QStringLiteral("image/gif")},
                            {QStringLiteral("data"), Png}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LinkMetadataArchive::unarchive(c.bytes));
    }
}
