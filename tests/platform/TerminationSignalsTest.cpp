// SIGTERM, SIGINT and SIGHUP kept from the first line of main() and handed to the event loop.
// The handlers are the process's own, and each signal is taken once: every case runs in a process
// of its own (a death test, run anew from the start of the test program), which ends with a status
// that says what it saw.
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace palomet {
namespace {

class TerminationSignalsTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Turns the event loop until `count` signals came through `termination` (for at most a few
// seconds), and a moment more for any that should not come.
std::vector<int> received(TerminationSignals &termination, std::size_t count)
{
    std::vector<int> seen;
    QObject::connect(&termination, &TerminationSignals::received,
                     [&](int signalNumber) { seen.push_back(signalNumber); });
    QElapsedTimer waited;
    waited.start();
    while (seen.size() < count && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 settled = waited.elapsed() + 200;
    while (waited.elapsed() < settled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return seen;
}

// Ends the process: 0 when `seen` is `expected`, else 10 and the number seen.
[[noreturn]] void endSaying(const std::vector<int> &seen, const std::vector<int> &expected)
{
    ::_exit(seen == expected ? 0 : 10 + int(seen.size()));
}

// Before the loop nothing is done: the signals wait, and the process goes on.
[[noreturn]] void keptUntilTheLoopTakesThem()
{
    TerminationSignals::keepFromTheStart();
    ::raise(SIGTERM);
    ::kill(::getpid(), SIGHUP);
    // Another thread's, as the system may deliver a signal to any thread.
    std::thread([] { ::raise(SIGINT); }).join();
    TerminationSignals termination;
    endSaying(received(termination, 3), {SIGTERM, SIGINT, SIGHUP});
}

TEST_F(TerminationSignalsTest, KeptFromTheStartUntilTheLoopTakesThem)
{
    EXPECT_EXIT(keptUntilTheLoopTakesThem(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void reachesTheLoop()
{
    TerminationSignals::keepFromTheStart();
    TerminationSignals termination;
    if (!termination.isInstalled())
        ::_exit(2);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { ::raise(SIGINT); }, Qt::QueuedConnection);
    endSaying(received(termination, 1), {SIGINT});
}

TEST_F(TerminationSignalsTest, OneThatComesWhileTheObjectExistsReachesTheLoop)
{
    EXPECT_EXIT(reachesTheLoop(), ::testing::ExitedWithCode(0), "");
}

// As the tests' fake application uses it: made without keepFromTheStart(), it puts the handlers
// in place itself.
[[noreturn]] void takenByTheObjectAlone()
{
    TerminationSignals termination;
    ::raise(SIGTERM);
    endSaying(received(termination, 1), {SIGTERM});
}

TEST_F(TerminationSignalsTest, MadeAloneItTakesTheSignalsItself)
{
    EXPECT_EXIT(takenByTheObjectAlone(), ::testing::ExitedWithCode(0), "");
}

// Taken once: a second of a kind meets the default action, before the loop ran or after.
[[noreturn]] void twiceBeforeTheLoop()
{
    TerminationSignals::keepFromTheStart();
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    ::_exit(0);
}

[[noreturn]] void twiceWithTheLoop()
{
    TerminationSignals::keepFromTheStart();
    TerminationSignals termination;
    ::raise(SIGHUP);
    if (received(termination, 1) != std::vector<int>{SIGHUP})
        ::_exit(3);
    ::raise(SIGHUP);
    ::_exit(0);
}

TEST_F(TerminationSignalsTest, ASecondOfAKindEndsTheProcess)
{
    EXPECT_EXIT(twiceBeforeTheLoop(), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(twiceWithTheLoop(), ::testing::KilledBySignal(SIGHUP), "");
}

// Once the object is gone (main() returns), those not taken yet are kept again: the process ends
// with its own status, and a later object still gets them.
[[noreturn]] void keptAgainAfterTheObject()
{
    TerminationSignals::keepFromTheStart();
    {
        TerminationSignals termination;
    }
    ::raise(SIGINT);
    ::raise(SIGTERM);
    TerminationSignals again;
    endSaying(received(again, 2), {SIGTERM, SIGINT});
}

TEST_F(TerminationSignalsTest, AfterTheObjectTheyAreKeptAgain)
{
    EXPECT_EXIT(keptAgainAfterTheObject(), ::testing::ExitedWithCode(0), "");
}

// A program that the process starts does not inherit them (exec puts the default back, and no
// signal is blocked): it meets the default action.
[[noreturn]] void notKeptByAProgramStarted()
{
    TerminationSignals::keepFromTheStart();
    TerminationSignals termination;
    QProcess child;
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("kill -TERM $$; sleep 10; exit 0")});
    if (!child.waitForFinished(8'000))
        ::_exit(2);
    ::_exit(child.exitStatus() == QProcess::CrashExit ? 0 : 3);
}

TEST_F(TerminationSignalsTest, AProgramStartedMeanwhileDoesNotKeepThem)
{
    EXPECT_EXIT(notKeptByAProgramStarted(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace palomet
