// Palomet ending while a voice message is being recorded, with the real recorder (QtMultimedia
// over GStreamer) and the PulseAudio test microphone of tests/support/with-test-microphone: the
// recorder stops on its own threads a moment after it is asked to, as it does for a user.
#include "WindowTestSupport.h"

#include "QuitGate.h"
#include "StorageLocations.h"
#include "conversations/VoiceRecorder.h"
#include "demo/DemoSession.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

conversations::Conversation adasConversation()
{
    conversations::Conversation c;
    c.set_conversationid("c1");
    c.set_name("Ada Lovelace");
    c.mutable_latestmessage()->set_displaycontent("hello");
    c.set_lastmessagetimestamp(QDateTime::currentMSecsSinceEpoch() * 1000);
    c.set_status(conversations::ACTIVE);
    return c;
}

// Real time: the recorder opens its device and writes its file on GStreamer's threads.
bool waitInRealTime(const std::function<bool()> &condition, int timeoutMs = test::eventWaitLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The ways a user ends Palomet. The tray's Quit and the termination signals call the same
// PalometApp::quit(); the desktop's end of the session is a QCoreApplication::quit().
// Closing the window quits on its own wherever nothing runs without it (the welcome and pairing
// screens, the demo over them).
enum class QuitWay { fileQuit, applicationQuit, sessionEnd, closeWithKeepRunningOff, closeWindow };

std::string nameOf(QuitWay way)
{
    switch (way) {
    case QuitWay::fileQuit:
        return "FileQuit";
    case QuitWay::applicationQuit:
        return "TrayQuitOrSignal";
    case QuitWay::sessionEnd:
        return "SessionEnd";
    case QuitWay::closeWithKeepRunningOff:
        return "CloseWithKeepRunningOff";
    case QuitWay::closeWindow:
        return "CloseTheWindow";
    }
    return "?";
}

class VoiceAtQuitTest : public test::WindowTest
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QMediaDevices::audioInputs().isEmpty())
            << "run through tests/support/with-test-microphone";
    }

    // The window on a stored session with Ada's conversation open (the first of the list).
    void launchWithAdasConversation()
    {
        auto client = factory->willMake();
        client::ListConversationsResponse listed;
        *listed.add_conversations() = adasConversation();
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerActionButton")); }));
    }

    // Starts a recording from the composer and waits until sound has reached its file.
    ui::VoiceRecorder *recordFromTheComposer()
    {
        QQuickItem *view = item(QStringLiteral("conversationDetailView"));
        if (!view)
            return nullptr;
        auto *recorder = view->property("voiceRecorder").value<ui::VoiceRecorder *>();
        click(item(QStringLiteral("composerActionButton")));
        if (!waitInRealTime([&] { return recorder->isRecording(); }))
            return nullptr;
        const QString path = recorder->filePath();
        return waitInRealTime([&] { return QFileInfo(path).size() > 4000; }) ? recorder : nullptr;
    }

    // Runs the event loop as main() does, ends Palomet the given way from it, and returns the
    // loop's exit code once it has ended (2 when it did not end in time).
    int quitWhileRunning(QuitWay way)
    {
        QTimer::singleShot(0, window(), [this, way]() { quit(way); });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        return QCoreApplication::exec();
    }

    // From the event loop.
    void quit(QuitWay way)
    {
        switch (way) {
        case QuitWay::fileQuit:
            QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
            break;
        case QuitWay::applicationQuit:
            app().quit();
            break;
        case QuitWay::sessionEnd:
            QCoreApplication::quit();
            break;
        case QuitWay::closeWithKeepRunningOff:
        case QuitWay::closeWindow:
            QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
            break;
        }
    }

    QString unsentFolder() const
    {
        return QDir(storageDirectory()).filePath(QStringLiteral("UnsentVoiceMessages"));
    }
};

class VoiceRecordingAtQuitTest : public VoiceAtQuitTest,
                                 public ::testing::WithParamInterface<QuitWay>
{
};

// The recording is stopped and kept before the event loop ends, the application's end (as
// main() has it) runs without touching a recorder that is still stopping, and the next start
// offers the recording again above the composer.
TEST_P(VoiceRecordingAtQuitTest, TheRecordingIsKeptAndOfferedAtTheNextStart)
{
    writeCredentials();
    seedCache({adasConversation()});
    launchWithAdasConversation();
    if (GetParam() == QuitWay::closeWithKeepRunningOff)
        defaults->setValue(QLatin1String(PalometApp::keepRunningKey), false);
    ui::VoiceRecorder *recorder = recordFromTheComposer();
    ASSERT_NE(recorder, nullptr);
    const QString recordingFolder = QFileInfo(recorder->filePath()).path();

    EXPECT_EQ(quitWhileRunning(GetParam()), 0);
    EXPECT_TRUE(app().isQuitting());
    endApp();

    // One recording, as an MPEG-4 file, with its record naming the conversation.
    const QStringList kept =
        QDir(unsentFolder()).entryList({QStringLiteral("voice-*.m4a")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << QDir(unsentFolder())
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                     .join(QLatin1Char(' '))
                                     .toStdString();
    QFile recording(QDir(unsentFolder()).filePath(kept.first()));
    ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
    const QByteArray bytes = recording.readAll();
    EXPECT_GT(bytes.size(), 4000);
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    QFile record(recording.fileName() + QStringLiteral(".json"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(record.readAll()).object().value("conversationID").toString(),
              QStringLiteral("c1"));
    // Nothing is left behind in the recorder's own folder.
    EXPECT_TRUE(QDir(recordingFolder).entryList(QDir::Files).isEmpty());

    launchWithAdasConversation();
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *bar = item(QStringLiteral("unsentVoiceBar"));
        return bar && bar->isVisible();
    }));
    EXPECT_EQ(item(QStringLiteral("unsentVoiceText"))->property("text").toString(),
              QStringLiteral("Voice message not sent"));
    EXPECT_EQ(item(QStringLiteral("resendVoiceButton"))->property("text").toString(),
              QStringLiteral("Send Again"));
    EXPECT_EQ(item(QStringLiteral("discardVoiceButton"))->property("text").toString(),
              QStringLiteral("Delete"));
    EXPECT_EQ(app().model()->unsentVoiceRecordingsByConversation().value(QStringLiteral("c1")),
              QStringList{recording.fileName()});
}

INSTANTIATE_TEST_SUITE_P(EachWayOfQuitting, VoiceRecordingAtQuitTest,
                         ::testing::Values(QuitWay::fileQuit, QuitWay::applicationQuit,
                                           QuitWay::sessionEnd, QuitWay::closeWithKeepRunningOff),
                         [](const ::testing::TestParamInfo<QuitWay> &info) {
                             return nameOf(info.param);
                         });

// The sound server's record streams: one more for each recorder that has the microphone open.
int openRecordStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                          QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(test::eventWaitLimitMs) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

class VoiceRecordingAtTeardownTest : public VoiceAtQuitTest
{
};

// An end whose wait ran out (or any teardown of the conversation view) meets a recording that
// runs: the window goes without crashing in the middle of the recorder's stop, the unfinished
// file is deleted, and the microphone is closed once the recorder has stopped.
TEST_F(VoiceRecordingAtTeardownTest, TheWindowGoesWhileTheRecorderStopsOnItsOwn)
{
    writeCredentials();
    seedCache({adasConversation()});
    launchWithAdasConversation();
    const int before = openRecordStreams();
    ui::VoiceRecorder *recorder = recordFromTheComposer();
    ASSERT_NE(recorder, nullptr);
    const QString recordingFolder = QFileInfo(recorder->filePath()).path();
    EXPECT_EQ(openRecordStreams(), before + 1);

    endApp();
    EXPECT_TRUE(QDir(recordingFolder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(waitInRealTime([&] { return openRecordStreams() == before; }));
}

// Counts the events that an event loop run inside other work delivers. Qt's recorder, destroyed
// before it has stopped, waits for its stop in such a loop: run inside a click, the removal of a
// view or the window's destruction, it hands events to items that are half gone.
class NestedEventLoopWatch : public QObject
{
public:
    NestedEventLoopWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~NestedEventLoopWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    // 1 while the test runs the application's event loop, 0 outside it.
    int loopsAllowed = 0;
    int events = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        if (QThread::currentThread()->loopLevel() > loopsAllowed)
            ++events;
        return false;
    }
};

// The demo, opened from the pairing screen of a first launch, records its voice note with the
// real recorder into the user's private temporary folder and keeps nothing of it. One note for
// each process, as for the composer.
class DemoVoiceNoteTest : public VoiceAtQuitTest
{
protected:
    static QDir demoVoiceFolder()
    {
        return QDir(StorageLocations::privateTemporaryDirectory() + QStringLiteral("/demo-voice"));
    }
    static QStringList notesLeft()
    {
        return demoVoiceFolder().entryList(QDir::Files | QDir::Hidden);
    }

    // Opens the demo and records a voice note in it until sound has reached the note's file.
    ui::DemoSession *recordInTheDemo()
    {
        launch();
        waitForStartup();
        for (int page = 0; page < 3; ++page)
            click(item(QStringLiteral("nextButton")));
        click(item(QStringLiteral("getStartedButton")));
        if (!test::runUntil([&] { return currentViewName() == "pairingRootView"; }))
            return nullptr;
        click(item(QStringLiteral("tryDemoButton")));
        if (!test::runUntil([&] { return item(QStringLiteral("demoView")) != nullptr; }))
            return nullptr;
        test::settleEvents(30);
        auto *session =
            item(QStringLiteral("demoView"))->property("session").value<ui::DemoSession *>();
        // A fresh capture session now and then never hears its source. The demo shows only how
        // long it records, so its user sees nothing of it; the test, which needs sound in the
        // note, records again, as the composer's recorder does by itself.
        for (int attempt = 1;; ++attempt) {
            click(item(QStringLiteral("demoMicrophoneButton")));
            const QStringList notes = notesLeft();
            if (!session || !session->isRecordingVoice() || notes.size() != 1)
                return nullptr;
            const QString path = demoVoiceFolder().filePath(notes.first());
            if (waitInRealTime([&] { return QFileInfo(path).size() > 4000; }, 15'000))
                return session;
            if (attempt == 4) {
                ADD_FAILURE() << "no sound reached the note: recording "
                              << session->isRecordingVoice() << ", " << QFileInfo(path).size()
                              << " bytes, " << session->microphoneProblem().toStdString();
                return nullptr;
            }
            click(item(QStringLiteral("demoMicrophoneButton")));
            if (!waitInRealTime([&] { return notesLeft().isEmpty(); }))
                return nullptr;
        }
    }

    // A click that leaves the events it causes to the event loop.
    void clickAtOnce(QQuickItem *target)
    {
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Runs the event loop as main() does until `step`, run from it, has ended Palomet, then
    // destroys the application as main() does. Returns the loop's exit code (2: it did not end
    // in time) and counts into `watch` what ran in a loop of its own meanwhile.
    int runToTheEnd(const std::function<void()> &step, NestedEventLoopWatch &watch,
                    QStringList &notesAtTheLoopsEnd)
    {
        QTimer::singleShot(0, window(), step);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, []() { QCoreApplication::exit(2); });
        limit.start(test::eventWaitLimitMs);
        watch.loopsAllowed = 1;
        const int exitCode = QCoreApplication::exec();
        watch.loopsAllowed = 0;
        notesAtTheLoopsEnd = notesLeft();
        endApp();
        return exitCode;
    }
};

class DemoVoiceRecordingAtQuitTest : public DemoVoiceNoteTest,
                                     public ::testing::WithParamInterface<QuitWay>
{
};

// Palomet ends while the demo records: the quit stops the recording and waits until the note is
// deleted, and the window's teardown then meets no recorder that is still stopping. The
// microphone is closed.
TEST_P(DemoVoiceRecordingAtQuitTest, TheNoteIsDeletedBeforeTheEventLoopEnds)
{
    const int before = openRecordStreams();
    ASSERT_NE(recordInTheDemo(), nullptr);
    EXPECT_EQ(openRecordStreams(), before + 1);

    NestedEventLoopWatch watch;
    QStringList notes;
    EXPECT_EQ(runToTheEnd([this]() { quit(GetParam()); }, watch, notes), 0);
    EXPECT_TRUE(notes.isEmpty()) << notes.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(watch.events, 0);
    EXPECT_TRUE(notesLeft().isEmpty());
    EXPECT_TRUE(waitInRealTime([&] { return openRecordStreams() == before; }));
}

INSTANTIATE_TEST_SUITE_P(EachWayOfQuitting, DemoVoiceRecordingAtQuitTest,
                         ::testing::Values(QuitWay::fileQuit, QuitWay::applicationQuit,
                                           QuitWay::sessionEnd, QuitWay::closeWindow),
                         [](const ::testing::TestParamInfo<QuitWay> &info) {
                             return nameOf(info.param);
                         });

// How the demo ends mid-recording without a quit before it: Exit Demo or Escape, then a quit
// at once, while the sheet and its recorder are still going; or the window goes (a quit whose
// wait ran out).
enum class DemoEnd { exitDemoThenQuit, escapeThenQuit, windowGoes };

class DemoVoiceRecordingAtTeardownTest : public DemoVoiceNoteTest,
                                         public ::testing::WithParamInterface<DemoEnd>
{
};

// No event loop runs inside the click, the sheet's removal or the window's destruction; the note
// is deleted and the microphone closed.
TEST_P(DemoVoiceRecordingAtTeardownTest, NoLoopRunsInsideTheDemosEndAndNothingStays)
{
    const int before = openRecordStreams();
    ASSERT_NE(recordInTheDemo(), nullptr);
    NestedEventLoopWatch watch;
    if (GetParam() == DemoEnd::windowGoes) {
        endApp();
    } else {
        QStringList notes;
        EXPECT_EQ(runToTheEnd(
                      [this]() {
                          if (GetParam() == DemoEnd::exitDemoThenQuit)
                              clickAtOnce(item(QStringLiteral("exitDemoButton")));
                          else
                              QTest::keyClick(window(), Qt::Key_Escape);
                          app().quit();
                      },
                      watch, notes),
                  0);
        EXPECT_TRUE(notes.isEmpty()) << notes.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(watch.events, 0);
    EXPECT_TRUE(notesLeft().isEmpty());
    EXPECT_TRUE(waitInRealTime([&] { return openRecordStreams() == before; }));
    // The recorder, once it has let go of the file, made nothing anew.
    EXPECT_TRUE(waitInRealTime([&] { return notesLeft().isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(EachEndOfTheDemo, DemoVoiceRecordingAtTeardownTest,
                         ::testing::Values(DemoEnd::exitDemoThenQuit, DemoEnd::escapeThenQuit,
                                           DemoEnd::windowGoes),
                         [](const ::testing::TestParamInfo<DemoEnd> &info) {
                             switch (info.param) {
                             case DemoEnd::exitDemoThenQuit:
                                 return "ExitDemoThenQuit";
                             case DemoEnd::escapeThenQuit:
                                 return "EscapeThenQuit";
                             case DemoEnd::windowGoes:
                                 return "WindowGoes";
                             }
                             return "?";
                         });

// The wait of a quit is bounded: work that never lets go delays the end by quitWaitLimit (on the
// application's clock), and work that ends sooner lets the quit through at once.
class QuitWaitTest : public test::WindowTest
{
protected:
    // Quits the application, with virtual time running, while work holds the gate until
    // `releasedAfter` (for ever without); returns how long the quit took in virtual time.
    Clock::Duration quitWhileHeld(std::optional<Clock::Duration> releasedAfter)
    {
        launch();
        const Clock::TimePoint start = clock->now();
        QuitGate::Hold hold = QuitGate::instance().hold();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            clock->advance(std::chrono::milliseconds(100));
            if (releasedAfter && clock->now() - start >= *releasedAfter)
                hold.release();
        });
        ticker.start(5);
        QTimer::singleShot(0, &app(), [this]() { app().quit(); });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        return clock->now() - start;
    }
};

TEST_F(QuitWaitTest, WorkThatNeverLetsGoDelaysTheEndByTheBoundOnly)
{
    const Clock::Duration waited = quitWhileHeld(std::nullopt);
    EXPECT_GE(waited, PalometApp::quitWaitLimit);
    EXPECT_LT(waited, PalometApp::quitWaitLimit + std::chrono::seconds(1));
}

TEST_F(QuitWaitTest, WorkThatEndsSoonerLetsTheQuitThroughAtOnce)
{
    const Clock::Duration waited = quitWhileHeld(std::chrono::seconds(2));
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

} // namespace
} // namespace palomet
