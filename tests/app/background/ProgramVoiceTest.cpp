// The real `palomet` program ended by a signal (the session's end, systemd, a closed terminal,
// Ctrl+C) while a voice message is being recorded from its window with the test microphone: it
// ends as File > Quit does, with the recording kept for the next start, and with status 0.
#include "ProgramSession.h"
#include "X11Desktop.h"

#include "StorageLocations.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace palomet {
namespace {

using test::runUntil;

// X11's key symbols and modifier masks.
constexpr std::uint32_t keyEscape = 0xff1b, keyF = 0x66, keyTab = 0xff09, keySpace = 0x20;
constexpr std::uint16_t shiftMask = 1, controlMask = 4;

QStringList voiceFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("voice-*.m4a")}, QDir::Files);
}

// Presses the microphone button of the open conversation from the keyboard, as a user without a
// mouse does: Escape (out of anything opened meanwhile), Find, then back from the search field
// past the New Message button round to the last stop of the window, the composer's button, and
// Space. Tried again while the window is still loading; true once a recording has begun.
bool recordFromTheKeyboard(test::X11Desktop &desktop, std::uint32_t window,
                           const QString &recordings)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        desktop.focus(window);
        for (const auto &[key, modifiers] :
             {std::pair{keyEscape, std::uint16_t(0)}, std::pair{keyF, controlMask},
              std::pair{keyTab, shiftMask}, std::pair{keyTab, shiftMask},
              std::pair{keySpace, std::uint16_t(0)}}) {
            if (!desktop.pressKey(window, key, modifiers))
                return false;
            test::settleEvents(20);
        }
        if (runUntil([&] { return !voiceFilesIn(recordings).isEmpty(); }, 3000))
            return true;
    }
    return false;
}

TEST(ProgramVoiceTest, ASignalDuringARecordingKeepsItForTheNextStart)
{
    test::X11Desktop desktop;
    ASSERT_TRUE(desktop.isConnected()) << "run through tests/support/with-desktop-and-microphone";
    const QString recordings =
        StorageLocations::privateTemporaryDirectory() + QStringLiteral("/voice-recordings");
    const QString unsent = test::programStorageDirectory() + QStringLiteral("/UnsentVoiceMessages");
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const test::StoredSession session;
        conversations::Conversation a;
        a.set_conversationid("a");
        a.set_name("Ada");
        a.set_lastmessagetimestamp(2000);
        a.set_defaultoutgoingid("me");
        test::writeProgramCache({a}, QStringLiteral("a"), {});
        const auto startProgram = [&](test::Program &palomet) {
            test::keepOffTheNetwork(palomet);
            palomet.setEnvironment(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
            return palomet.start();
        };

        test::Program palomet(test::palometProgram());
        ASSERT_TRUE(startProgram(palomet));
        ASSERT_TRUE(runUntil([&] {
            return palomet.errorOutput().contains("Loaded auth from store") || !palomet.isRunning();
        })) << palomet.output();
        ASSERT_TRUE(runUntil([&] {
            return !desktop.viewableWindowsOf(palomet.pid()).isEmpty() || !palomet.isRunning();
        })) << palomet.output();
        ASSERT_TRUE(palomet.isRunning()) << palomet.output();
        const std::uint32_t window = desktop.viewableWindowsOf(palomet.pid()).first();
        ASSERT_TRUE(recordFromTheKeyboard(desktop, window, recordings)) << palomet.output();
        // Sound has reached the file: a recording worth keeping. A capture that heard nothing
        // is replaced by one recording into another file, so the file is looked up each time.
        ASSERT_TRUE(runUntil([&] {
            const QStringList files = voiceFilesIn(recordings);
            return files.size() == 1 &&
                   QFileInfo(QDir(recordings).filePath(files.first())).size() > 4000;
        })) << palomet.output();

        ::kill(pid_t(palomet.pid()), signalNumber);
        ASSERT_TRUE(palomet.waitForExit()) << palomet.output();
        EXPECT_EQ(palomet.exitCode(), 0) << palomet.output();
        const QStringList kept = voiceFilesIn(unsent);
        ASSERT_EQ(kept.size(), 1) << palomet.output();
        EXPECT_TRUE(
            QFileInfo::exists(QDir(unsent).filePath(kept.first() + QStringLiteral(".json"))));
        EXPECT_TRUE(voiceFilesIn(recordings).isEmpty());

        // The next start offers it again.
        test::Program next(test::palometProgram(), {QStringLiteral("--background")});
        ASSERT_TRUE(startProgram(next));
        ASSERT_TRUE(runUntil([&] {
            return next.errorOutput().contains("Offering 1 unsent voice message(s) again") ||
                   !next.isRunning();
        })) << next.output();
        next.terminate();
        ASSERT_TRUE(next.waitForExit()) << next.output();
        EXPECT_EQ(next.exitCode(), 0) << next.output();
        EXPECT_EQ(voiceFilesIn(unsent), kept);
    }
}

} // namespace
} // namespace palomet
