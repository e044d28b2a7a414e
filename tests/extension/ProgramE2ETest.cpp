/*
 * Starts the built extension programs as child processes, feeds them a JSON request on standard
 * input and checks the exit code, the single line of content on standard output and the log on
 * standard error. The codes seen here are 0 for delivered content, 2 for a request that cannot be
 * read and 3 for termination before the request is whole. Each child gets a temporary data home,
 * whose suite a test may fill beforehand and read back with suiteValue(). The wake-up fixture runs
 * a test host against a fake service, so that a fetch can succeed or hang.
 */
#include "ExtensionE2ESupport.h"
#include "ProgramSupport.h"

#include "BoundedJson.h"

#include <QThread>

#include <csignal>

namespace palomet::extension {
namespace {

using fakes::Endpoint;
using fakes::FakeService;
using fakes::Fault;
using testing::PairedService;
using testing::ProgramProcess;
using testing::ProgramRun;
using testing::TempContainer;
using ojson = nlohmann::ordered_json;

const QString kProgram = QStringLiteral(PALOMET_EXTENSION_PROGRAM);
const QString kTestHost = QStringLiteral(PALOMET_EXTENSION_TESTHOST);

// Passed to finish(), which calls it with a predicate and a timeout. The wait has to run the event
// loop: QProcess sends its buffered input and notices the child's end while events are processed.
auto spin = [](const std::function<bool()> &predicate, int timeoutMs) {
    return FakeService::waitUntil(predicate, timeoutMs);
};

// The one line of standard output as JSON.
ojson contentOf(const ProgramRun &run)
{
    // The ASSERT macros return without a value and cannot stand in a function that returns one, so
    // these checks record a failure and go on; unreadable output comes back as a JSON null.
    EXPECT_TRUE(run.out.endsWith('\n')) << run.out.toStdString();
    EXPECT_EQ(run.out.count('\n'), 1) << "exactly one content: " << run.out.toStdString();
    try {
        return parseBoundedJson(run.out);
    } catch (const JsonTextError &e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

// A fresh look at the shared suite, as the next process would see it.
QVariant suiteValue(const QString &dataHome, const QString &key)
{
    XdgSharedGroupContainer container(dataHome);
    return container.suite()->value(key);
}

TEST(ExtensionProgram, JsonInJsonOut)
{
    TempContainer t;
    t.suite().setValue("contactNameCache", QVariantMap{{"+15551234567", "Dana"}});
    ProgramProcess p(kProgram, {}, t.dataHome());
    // The id is 2^53 + 1, which a double cannot hold: a parser going through floating point would
    // give back 9007199254740992. The foreign coding makes the program pass the push through
    // without keys or a fetch.
    p.write(R"({"identifier":"n1","title":"(555) 123-4567","body":"Hello",
                "userInfo":{"wp-body":"AAEC","wp-encoding":"aesgcm","id":9007199254740993}})"
            "\n");
    p.closeInput();
    const ProgramRun run = p.finish(spin);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(contentOf(run),
              ojson::parse(R"({"title":"Dana","subtitle":"","body":"Hello","threadIdentifier":"",
                  "categoryIdentifier":"gm.message.incoming","sound":"alert.m4a",
                  "userInfo":{"wp-body":"AAEC","wp-encoding":"aesgcm","id":9007199254740993}})"));
    // The log goes to standard error and tells no number or name.
    EXPECT_TRUE(run.err.contains("[NSE] Resolved title from the contact-name cache"));
    EXPECT_FALSE(run.err.contains("Dana"));
    // Both spellings of the number, (555) 123-4567 and +15551234567, contain 555, so one check
    // covers them.
    EXPECT_FALSE(run.err.contains("555"));
}

TEST(ExtensionProgram, RefusesRequestsItCannotRead)
{
    struct Case
    {
        QByteArray input;
        const char *reason;
    } cases[] = {
        {"", "no request on standard input"},
        {"[1,2]\n", "the request must be a JSON object"},
        {"{\"identifier\":\"x\",\"title\":", "the input ended inside the request"},
        {"{\"identifier\":\"x\",\"title\":7}\n", "\"title\" must be a string, not number"},
        {"{\"identifier\":\"x\",,}\n", "the request is not valid JSON"},
        // 120 KB of nesting: the copies and the writing of such a value recurse once a level.
        {"{\"identifier\":\"x\",\"userInfo\":{\"a\":" + QByteArray(60000, '[') +
             QByteArray(60000, ']') + "}}\n",
         "the request nests deeper than 512 levels"},
    };
    for (const auto &c : cases) {
        TempContainer t;
        ProgramProcess p(kProgram, {}, t.dataHome());
        p.write(c.input);
        p.closeInput();
        const ProgramRun run = p.finish(spin);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << c.input.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.input.toStdString();
        // The reason is matched as well as the code, because all these refusals share exit code 2
        // and a case could otherwise pass for the wrong cause.
        EXPECT_TRUE(run.err.contains(QByteArray("[NSE] Invalid request: ") + c.reason))
            << run.err.toStdString();
    }
}

TEST(ExtensionProgram, StartedWithStandardInputClosedReadsAnEmptyRequest)
{
    TempContainer t;
    // The argument after the script becomes $0, so the path needs no quoting inside it, and exec
    // keeps the process, so the exit code is the program's own. With descriptor 0 closed, the next
    // one the program opens gets that number and could be mistaken for standard input.
    ProgramProcess p(QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" <&-", kProgram}, t.dataHome());
    p.closeInput();
    const ProgramRun run = p.finish(spin, 60000);
    ASSERT_TRUE(run.finished) << "waited for a request on its own signal socket";
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("[NSE] Invalid request: no request on standard input"))
        << run.err.toStdString();
}

TEST(ExtensionProgram, AWideRequestKeepsEveryMemberInOrder)
{
    // Near the size cap, in the shape that is slowest for an ordered parse: a key per 11 bytes.
    QByteArray request = R"({"identifier":"wide","body":"B","userInfo":{)";
    const int keys = 90000;
    for (int i = 0; i < keys; ++i) {
        // 7919 shares no factor with 90000, so each key from k00000 to k89999 comes up once, in
        // scattered order: k00000, k07919, k15838 and, for i = 12, k05028. Sorting or losing
        // members would therefore show. The largest product, about 713 million, still fits an int.
        const QByteArray key = "k" + QByteArray::number((i * 7919) % keys).rightJustified(5, '0');
        request += (i ? ",\"" : "\"") + key + "\":0";
    }
    request += "}}\n";
    ASSERT_LT(request.size(), 1 << 20);
    TempContainer t;
    ProgramProcess p(kProgram, {}, t.dataHome());
    p.write(request);
    p.closeInput();
    const ProgramRun run = p.finish(spin, 120000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const ojson content = contentOf(run);
    const ojson &out = content["userInfo"];
    // Without a Web Push body this is a wake-up, marked as such after the request's members.
    ASSERT_EQ(out.size(), std::size_t(keys) + 1);
    EXPECT_EQ(out.back(), true);
    int i = 0;
    for (const auto &[key, value] : out.items()) {
        if (i == keys)
            break;
        // Adding 100000 and dropping the first digit pads with zeros as the request did: 7919
        // becomes 107919, then 07919.
        if (key != "k" + std::to_string((i * 7919) % keys + 100000).substr(1)) {
            ADD_FAILURE() << "member " << i << " is " << key;
            break;
        }
        ++i;
    }
}

// No wp-body makes this a wake-up, and the empty data home makes its fetch fail at the missing
// session file, so the push's own text is delivered and its identifier kept.
TEST(ExtensionProgram, WakeUpWithoutSessionShowsThePlaceholder)
{
    TempContainer t;
    ProgramProcess p(kProgram, {}, t.dataHome());
    p.write(R"({"identifier":"wake-1","title":"Palomet","body":"New message"})");
    // No line break and no end of input: the closing brace ends the request.
    const ProgramRun run = p.finish(spin);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const ojson content = contentOf(run);
    EXPECT_EQ(content["title"], "Palomet");
    EXPECT_EQ(content["body"], "New message");
    EXPECT_EQ(content["userInfo"], (ojson{{"tickle", true}}));
    EXPECT_TRUE(run.err.contains("[NSE] Fetch failed, showing placeholder"));
    EXPECT_TRUE(run.err.contains("No auth_data.json in App Group"));
    EXPECT_EQ(suiteValue(t.dataHome(), "lastTickleNotificationID"), "wake-1");
}

class ExtensionProgramWakeUp : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_paired.isPaired()); }

    std::unique_ptr<ProgramProcess> startHost()
    {
        const auto e = m_paired.endpoints();
        auto p = std::make_unique<ProgramProcess>(kTestHost,
                                                  QStringList{e.webClientBaseURL, e.apiBaseURL,
                                                              QString::fromUtf8(e.messagesOrigin),
                                                              QString::fromUtf8(e.apiKey)},
                                                  m_paired.group().dataHome());
        // Standard input stays open after the request, so that a test can still send the expire
        // line.
        p->write(R"({"identifier":"wake-2","title":"Palomet","body":"New message",)"
                 R"("userInfo":{"from":"relay"}})"
                 "\n");
        return p;
    }
    FakeService &service() { return m_paired.service(); }

    PairedService m_paired;
};

TEST_F(ExtensionProgramWakeUp, FetchesTheNewestUnreadConversation)
{
    m_paired.group().suite().setValue("contactNameCache", QVariantMap{{"+15550000100", "Alice"}});
    auto p = startHost();
    const ProgramRun run = p->finish(spin);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(contentOf(run), ojson::parse(R"({"title":"Alice","subtitle":"Climbing group",
                  "body":"I'll bring the rope","threadIdentifier":"300",
                  "categoryIdentifier":"gm.message.incoming","sound":"alert.m4a",
                  "userInfo":{"from":"relay","tickle":true,"conversationID":"300"}})"));
    EXPECT_FALSE(suiteValue(m_paired.group().dataHome(), "lastTickleNotificationID").isValid());
    EXPECT_TRUE(run.err.contains("[NSE] Fetched real content"));
    EXPECT_FALSE(run.err.contains("rope")); // no message text in the log
}

// The host's time runs out while the fetch waits for an answer that does not come: one best
// attempt, at once, and the wake-up identifier stays for the application.
TEST_F(ExtensionProgramWakeUp, TerminationMidFetchDeliversOnce)
{
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "expire line");
        service().setFault(Fault::SilentPhone);
        // The service's log runs on across both rounds, so the wait below counts from here. One
        // more request shows that this host's fetch is under way before it is stopped.
        const int sends = service().log().count(Endpoint::SendMessage);
        auto p = startHost();
        ASSERT_TRUE(service().waitForRequests(Endpoint::SendMessage, sends + 1));
        if (bySignal)
            p->terminate();
        else
            p->write("expire\n");
        // Far shorter than the default wait: the program must deliver at once, not sit out the
        // fetch.
        const ProgramRun run = p->finish(spin, 5000);
        ASSERT_TRUE(run.finished);
        // QProcess reports a child killed by a signal as CrashExit, so this shows that SIGTERM was
        // handled and the program left by itself.
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const ojson content = contentOf(run);
        EXPECT_EQ(content["body"], "New message");
        EXPECT_EQ(content["userInfo"], (ojson{{"from", "relay"}, {"tickle", true}}));
        EXPECT_EQ(suiteValue(m_paired.group().dataHome(), "lastTickleNotificationID"), "wake-2");
    }
}

TEST(ExtensionProgram, TerminationBeforeAWholeRequest)
{
    TempContainer t;
    ProgramProcess p(kProgram, {}, t.dataHome());
    p.write(R"({"identifier":"x",)");
    // The program is up (a busy machine may take far longer than usual to start it), then a
    // moment to read the start of the request.
    ASSERT_TRUE(FakeService::waitUntil([&] { return p.catchesSignal(SIGTERM); }));
    // The predicate is never true, so this just runs the event loop for 100 ms, and the result is
    // of no interest.
    FakeService::waitUntil([] { return false; }, 100);
    p.terminate();
    const ProgramRun run = p.finish(spin, 5000);
    ASSERT_TRUE(run.finished);
    // Distinct from the 2 of a malformed request: here the input was still open and could have
    // become whole.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.out.isEmpty());
}

} // namespace
} // namespace palomet::extension
