/*
 * Tests the rules that shape a notification's text. Decrypted bytes are applied on top of the
 * push's own content, a title that is a phone number is looked up in the contact name cache of a
 * settings suite, and the request JSON is read strictly and written back. The payload and title
 * rules fall back to what was there when the input is of no use, while a malformed request throws
 * RequestFormatError.
 */
#include "ExtensionTestSupport.h"

#include "ContactNames.h"
#include "NotificationContent.h"
#include "PayloadRules.h"

namespace palomet::extension {
namespace {

using testing::TempContainer;

// These texts appear in none of the payloads below, so finding them in a result shows that the
// field was left alone.
NotificationContent pushContent()
{
    NotificationContent c;
    c.title = "Push title";
    c.body = "Push body";
    return c;
}

NotificationContent applied(const QByteArray &plaintext)
{
    NotificationContent c = pushContent();
    applyDecryptedPayload(plaintext, c);
    return c;
}

TEST(DecryptedPayload, JsonObjectTextAndPrintableRuns)
{
    // The payload's conversationId ends up in two places: as the thread identifier and in
    // userInfo, there spelled conversationID. Unknown members are ignored.
    const NotificationContent json =
        applied(R"({"sender":"Ann","text":"Hi","conversationId":"42","extra":[1]})");
    EXPECT_EQ(json.title, "Ann");
    EXPECT_EQ(json.body, "Hi");
    EXPECT_EQ(json.threadIdentifier, "42");
    EXPECT_EQ(json.userInfo["conversationID"], "42");

    // A sender that is not a string counts as absent. The payload is still taken as an object, so
    // its raw JSON does not become the body.
    const NotificationContent keyless = applied(R"({"sender":7,"other":"x"})");
    EXPECT_EQ(keyless.title, "Push title");
    EXPECT_EQ(keyless.body, "Push body");
    EXPECT_FALSE(keyless.userInfo.contains("conversationID"));

    // An empty string is a value and replaces the push text, unlike an absent key.
    const NotificationContent emptyTexts = applied(R"({"sender":"","text":""})");
    EXPECT_EQ(emptyTexts.title, "");
    EXPECT_EQ(emptyTexts.body, "");

    // Valid JSON that is not an object is shown as ordinary text.
    EXPECT_EQ(applied("[1,2]").body, "[1,2]");
    EXPECT_EQ(applied("42").body, "42");
    EXPECT_EQ(applied("Plain words, ünïcode").body, "Plain words, ünïcode");

    // A lone 80 byte is not valid UTF-8, so the text comes from the printable runs: with two of
    // them, the first is the title and the second the body.
    const NotificationContent runs = applied(QByteArray("Bob\x01\x80See you", 12));
    EXPECT_EQ(runs.title, "Bob");
    EXPECT_EQ(runs.body, "See you");

    // The length is passed because the zero byte would otherwise end the string. The final x is
    // too short to count, which leaves one run: it becomes the body and the title stays.
    const NotificationContent oneRun = applied(QByteArray("\xff\x00 Hello \x01x", 11));
    EXPECT_EQ(oneRun.title, "Push title");
    EXPECT_EQ(oneRun.body, "Hello");

    const NotificationContent noRun = applied(QByteArray("\xff\x01\x80", 3));
    EXPECT_EQ(noRun, pushContent());
}

TEST(DecryptedPayload, PrintableRuns)
{
    // The first literal is split after each escape because a following c or d would be read as
    // another hex digit.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList runs;
    } cases[] = {
        {"control bytes end runs; single bytes are dropped",
         QByteArray("ab\x01"
                    "c\x1f"
                    "de",
                    7),
         {"ab", "de"}},
        {"a continuation byte starts no run", QByteArray("\x80\xbfok", 4), {"ok"}},
        {"a valid two-byte sequence stays", QByteArray("caf\xc3\xa9!", 6), {"café!"}},
        {"a lead byte without its sequence drops the whole run",
         QByteArray("ab\xe2xy\x7fzz", 8),
         {"zz"}},
        {"blank runs are dropped, others trimmed", QByteArray("   \x00  hi  ", 10), {"hi"}},
        {"DEL ends a run", QByteArray("one\x7ftwo", 7), {"one", "two"}},
    };
    for (const auto &c : cases) {
        // With 2 as the second argument, "ab" is kept and the lone "c" is dropped. In the e2 case
        // that byte announces a three-byte sequence but x follows, so everything up to the DEL is
        // lost and only "zz" remains.
        EXPECT_EQ(extractPrintableStrings(c.bytes, 2), c.runs) << c.name;
    }
}

TEST(TitleResolution, PhoneNumbersBecomeContactNames)
{
    TempContainer t;
    t.suite().setValue("contactNameCache", QVariantMap{{"+15551234567", "Dana"},
                                                       {"+4915112345678", "Jonas"},
                                                       {"Ann Lee", "Ann (work)"},
                                                       {"123", "Three digits"}});
    const Preferences *suite = &t.suite();
    // A ten-digit number and the same number with a leading 1 both find +15551234567. Other titles
    // match a key after trimming, and a title without a match comes back exactly as given, spaces
    // included.
    struct Case
    {
        QString title;
        QString expected;
    } cases[] = {
        {"(555) 123-4567", "Dana"},
        {"+49 151 1234 5678", "Jonas"},
        {"1-555-123-4567", "Dana"},
        {"  Ann Lee ", "Ann (work)"},
        {"123", "Three digits"}, // a key as written needs no digits
        {"456", "456"},          // fewer than five digits
        {"+1 555 999 0000", "+1 555 999 0000"},
        {"  ", "  "},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolveTitle(c.title, suite), c.expected) << c.title.toStdString();
    }
}

TEST(TitleResolution, UnusableCachesChangeNothing)
{
    TempContainer t;
    EXPECT_EQ(resolveTitle("(555) 123-4567", &t.suite()), "(555) 123-4567"); // no cache
    EXPECT_EQ(resolveTitle("(555) 123-4567", nullptr), "(555) 123-4567");    // no suite
    // One value that is not text makes the whole cache unusable, so even the good entry for Dana
    // is not applied.
    t.suite().setValue("contactNameCache", QVariantMap{{"+15551234567", "Dana"}, {"x", 5}});
    EXPECT_EQ(resolveTitle("(555) 123-4567", &t.suite()), "(555) 123-4567");
    t.suite().setValue("contactNameCache", QStringLiteral("not a dictionary"));
    EXPECT_EQ(resolveTitle("(555) 123-4567", &t.suite()), "(555) 123-4567");
    EXPECT_TRUE(loadContactNameCache(&t.suite()).isEmpty());
}

TEST(NotificationJson, RequestReadingIsStrict)
{
    // The value of big is 2^53 + 1, which a double cannot hold; neg and u are the smallest signed
    // and the largest unsigned 64-bit integers. Reading any of them through a double would risk
    // changing digits.
    const NotificationRequest r = NotificationRequest::fromJson(
        R"({"identifier":"id-1","title":"T","subtitle":"S","body":"B","threadIdentifier":"th",
            "userInfo":{"wp-body":"QUJD","big":9007199254740993,"neg":-9223372036854775808,
                        "u":18446744073709551615,"nested":{"z":1,"a":[true,null]}},
            "somethingNew":1})");
    EXPECT_EQ(r.identifier, "id-1");
    EXPECT_EQ(r.content.title, "T");
    EXPECT_EQ(r.content.threadIdentifier, "th");
    // Integers stay exact and members keep their order on the way out.
    NotificationContent out = r.content;
    // Fields the request did not give are written as empty strings, and the unknown somethingNew
    // is gone.
    EXPECT_EQ(out.toJson(),
              R"({"title":"T","subtitle":"S","body":"B","threadIdentifier":"th",)"
              R"("categoryIdentifier":"","sound":"","userInfo":{"wp-body":"QUJD",)"
              R"("big":9007199254740993,"neg":-9223372036854775808,"u":18446744073709551615,)"
              R"("nested":{"z":1,"a":[true,null]}}})");

    const NotificationRequest minimal = NotificationRequest::fromJson(R"({"identifier":"x"})");
    EXPECT_EQ(minimal.content.title, "");
    EXPECT_TRUE(minimal.content.userInfo.is_object());

    // As deep as allowed is still read; a key given twice keeps its first place, its last value.
    const NotificationRequest deep = NotificationRequest::fromJson(
        R"({"identifier":"x","userInfo":{"a":)" + QByteArray(510, '[') + QByteArray(510, ']') +
        R"(,"b":1,"a":2}})");
    // The 510 arrays sit inside userInfo and the outer object, which makes exactly 512 levels. In
    // the refused case below, 513 arrays make 515.
    EXPECT_EQ(deep.content.userInfo.dump(), R"({"a":2,"b":1})");

    struct Case
    {
        // A std::string because the nesting case is put together at run time. 1E400 is beyond the
        // range of a double and is refused instead of becoming infinity.
        std::string json;
        const char *error;
    } cases[] = {
        {"", "the request is not valid JSON"},
        {R"({"identifier":"x","n":1E400})", "the request is not valid JSON"},
        {"[1]", "the request must be a JSON object, not array"},
        {R"({"title":"T"})", "the request needs \"identifier\" as a string"},
        {R"({"identifier":5})", "\"identifier\" must be a string, not number"},
        {R"({"identifier":"x","body":null})", "\"body\" must be a string, not null"},
        {R"({"identifier":"x","userInfo":[]})", "\"userInfo\" must be an object, not array"},
        {R"({"identifier":"x","userInfo":{"a":)" + std::string(513, '[') + std::string(513, ']') +
             "}}",
         "the request is not valid JSON: the JSON text nests deeper than 512 levels"},
    };
    for (const auto &c : cases) {
        try {
            NotificationRequest::fromJson(QByteArray::fromStdString(c.json));
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const RequestFormatError &e) {
            // Only the start is compared, since the message for invalid JSON can go on with
            // details.
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

} // namespace
} // namespace palomet::extension
