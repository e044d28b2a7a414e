// The real `palomet` program ended by a signal, as the desktop session's end, systemd, a closed
// terminal and Ctrl+C end it: it ends as File > Quit does, writing out what it keeps first.
#include "ProgramSession.h"

#include <gtest/gtest.h>

#include <csignal>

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

} // namespace
} // namespace palomet
