// The real `palomet` program ended by a signal, as the desktop session's end, systemd, a closed
// terminal and Ctrl+C end it: it ends as File > Quit does, writing out what it keeps first.
#include "ProgramSession.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace palomet {
namespace {

using test::runUntil;

conversations::Message own(const std::string &tmpID, std::int64_t timestamp,
                           conversations::MessageStatusType status, const std::string &text)
{
    conversations::Message m;
    m.set_conversationid("a");
    m.set_messageid(tmpID);
    m.set_tmpid(tmpID);
    m.set_timestamp(timestamp);
    m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    m.mutable_senderparticipant()->set_isme(true);
    m.mutable_messagestatus()->set_status(status);
    return m;
}

conversations::MessageStatusType cachedStatus(const std::string &messageID)
{
    auto cache = PMCacheStore::create(test::programStorageDirectory() + QStringLiteral("/Cache"));
    const auto cached = test::await(cache->loadMessages(QStringLiteral("a")));
    if (cached) {
        for (const auto &m : cached->messages) {
            if (m.messageid() == messageID)
                return m.messagestatus().status();
        }
    }
    return conversations::STATUS_UNKNOWN;
}

// Started in the background with a paired session (offline), the program marks a text that an
// earlier run left "Sending..." as not sent: a change of its cache that is written a moment
// later. The signal comes as soon as the change is made, and the program still writes it out
// before it ends, with status 0.
TEST(ProgramSignalsTest, EachEndsThePalometAsQuitDoesWritingOutFirst)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const test::StoredSession session;
        conversations::Conversation a;
        a.set_conversationid("a");
        a.set_name("Ada");
        a.set_lastmessagetimestamp(2000);
        a.set_defaultoutgoingid("me");
        client::ListMessagesResponse messages;
        *messages.add_messages() =
            own("tmp_000000000001", 2000, conversations::OUTGOING_SENDING, "on my way");
        test::writeProgramCache({a}, QStringLiteral("a"), messages);

        test::Program palomet(test::palometProgram(), {QStringLiteral("--background")});
        test::keepOffTheNetwork(palomet);
        palomet.setEnvironment(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        ASSERT_TRUE(palomet.start());
        ASSERT_TRUE(runUntil([&] {
            return palomet.errorOutput().contains("of an earlier run never confirmed") ||
                   !palomet.isRunning();
        })) << palomet.output();
        ::kill(pid_t(palomet.pid()), signalNumber);
        ASSERT_TRUE(palomet.waitForExit()) << palomet.output();
        EXPECT_EQ(palomet.exitCode(), 0) << palomet.output();
        EXPECT_EQ(cachedStatus("tmp_000000000001"), conversations::OUTGOING_FAILED_GENERIC)
            << "the change was not written out";
    }
}

// When in its start a signal comes.
struct Moment
{
    const char *name;
    int signalNumber = SIGTERM;
    // After its handler is in place (the first line of main): at once, or this long after.
    int afterMs = 0;
    // Instead: at once when it owns its bus name (its instance check is done).
    bool ownsName = false;
};

// Started with a paired session (offline) and a text that an earlier run left "Sending...", the
// program is sent a signal at a few moments of its start, before its event loop runs: kept until
// then, the signal ends it as File > Quit does, with status 0 (and a clean leak check) and its
// cache whole.
void endsWellWhenSignalledWhileStarting(const QStringList &arguments,
                                        const std::vector<Moment> &moments)
{
    const QString appName = QStringLiteral("com.corvane.Palomet");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.name);
        const test::StoredSession session;
        conversations::Conversation a;
        a.set_conversationid("a");
        a.set_name("Ada");
        a.set_lastmessagetimestamp(2000);
        a.set_defaultoutgoingid("me");
        client::ListMessagesResponse messages;
        *messages.add_messages() =
            own("tmp_000000000001", 2000, conversations::OUTGOING_SENDING, "on my way");
        test::writeProgramCache({a}, QStringLiteral("a"), messages);

        test::Program palomet(test::palometProgram(), arguments);
        test::keepOffTheNetwork(palomet);
        palomet.setEnvironment(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        ASSERT_TRUE(palomet.start());
        // Looked at without turning the event loop, so that the signal follows at once. The name
        // is looked at first: a Palomet that owns it has its handlers in place already, as they
        // are from the first line of its main().
        const auto ownsName = [&] {
            const QDBusReply<uint> owner = bus->servicePid(appName);
            return owner.isValid() && qint64(owner.value()) == palomet.pid();
        };
        bool named = false;
        bool caught = false;
        QElapsedTimer waited;
        waited.start();
        while (!(moment.ownsName ? named : caught) && waited.elapsed() < test::eventWaitLimitMs) {
            named = ownsName();
            caught = palomet.catchesSignal(moment.signalNumber);
            ASSERT_FALSE(named && !caught) << "it took its bus name before the signal was its own\n"
                                           << palomet.output();
        }
        ASSERT_TRUE(moment.ownsName ? named : caught) << palomet.output();
        if (moment.afterMs > 0)
            QThread::msleep(moment.afterMs);
        palomet.signal(moment.signalNumber);
        ASSERT_TRUE(palomet.waitForExit()) << palomet.output();
        EXPECT_EQ(palomet.exitCode(), 0) << palomet.output();
        // Marked as not sent where the start got that far, and written out; never lost.
        const conversations::MessageStatusType status = cachedStatus("tmp_000000000001");
        EXPECT_TRUE(status == conversations::OUTGOING_SENDING ||
                    status == conversations::OUTGOING_FAILED_GENERIC)
            << status << "\n"
            << palomet.output();
        EXPECT_TRUE(runUntil([&] { return !bus->isServiceRegistered(appName); }));
    }
}

// Each start of a sanitizer build takes long on a loaded machine: the moments are split over two
// tests, each within CTest's time.
TEST(ProgramSignalsTest, EachThatComesAtOnceWhilePalometStartsWithItsWindowEndsItAsQuitDoes)
{
    endsWellWhenSignalledWhileStarting(
        {}, {{"SIGTERM at once", SIGTERM}, {"SIGINT at once", SIGINT}, {"SIGHUP at once", SIGHUP}});
}

TEST(ProgramSignalsTest, OneThatComesLaterWhilePalometStartsWithItsWindowEndsItAsQuitDoes)
{
    endsWellWhenSignalledWhileStarting({}, {{"SIGTERM after 50 ms", SIGTERM, 50},
                                            {"SIGTERM after 300 ms", SIGTERM, 300},
                                            {"SIGTERM after 1 s", SIGTERM, 1000},
                                            {"SIGTERM once it owns its name", SIGTERM, 0, true}});
}

TEST(ProgramSignalsTest, OneThatComesWhilePalometStartsInTheBackgroundEndsItAsQuitDoes)
{
    endsWellWhenSignalledWhileStarting({QStringLiteral("--background")},
                                       {{"SIGTERM at once", SIGTERM},
                                        {"SIGHUP after 100 ms", SIGHUP, 100},
                                        {"SIGINT after 500 ms", SIGINT, 500},
                                        {"SIGTERM once it owns its name", SIGTERM, 0, true}});
}

} // namespace
} // namespace palomet
