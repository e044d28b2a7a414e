// Voice messages recorded for real: QtMultimedia over GStreamer, from the PulseAudio test
// microphone that tests/support/with-test-microphone provides.

#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include "LateVoiceCapture.h"
#include "QuitGate.h"
#include "conversations/VoiceCapture.h"
#include "conversations/VoiceRecorder.h"
#include "demo/DemoVoiceRecorder.h"

#include "../../platform/PlatformTestSupport.h"
#include "async/VirtualClock.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace palomet {
namespace {

using namespace test;
using ui::VoiceRecorder;

// Real time: the recorder opens its device and writes its file on GStreamer's threads. The
// limits are generous because a loaded machine starts the audio pipeline late; a recorder that
// works meets the condition within a fraction of a second.
bool waitReal(const std::function<bool()> &condition, int timeoutMs = eventWaitLimitMs)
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

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VoiceRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QMediaDevices::audioInputs().isEmpty())
            << "run through tests/support/with-test-microphone";
        ASSERT_TRUE(folder.isValid());
        recorder.setDirectory(folder.filePath(QStringLiteral("voice-recordings")));
    }
    // Starts for `conversationID` and waits until the recorder runs.
    void startRecording(const QString &conversationID)
    {
        recorder.start(conversationID);
        ASSERT_TRUE(waitReal([&] { return recorder.isRecording(); }));
    }
    QStringList filesLeft() const { return QDir(recorder.directory()).entryList(QDir::Files); }

    QTemporaryDir folder;
    VoiceRecorder recorder;
};

TEST_F(VoiceRecordingTest, ARecordingIsAacInMpeg4AndGoesToItsConversation)
{
    QSignalSpy started(&recorder, &VoiceRecorder::started);
    QSignalSpy finished(&recorder, &VoiceRecorder::recordingFinished);
    QSignalSpy failed(&recorder, &VoiceRecorder::failed);
    recorder.start(QStringLiteral("c1"));
    // A second press while the recorder opens its device starts nothing.
    EXPECT_TRUE(recorder.isBusy());
    recorder.start(QStringLiteral("c2"));
    ASSERT_TRUE(waitReal([&] { return recorder.isRecording(); }));
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(recorder.conversationID(), QStringLiteral("c1"));
    EXPECT_EQ(filesLeft().size(), 1);
    // The user's voice is the user's alone.
    EXPECT_EQ(modeOf(recorder.filePath()), 0600);
    EXPECT_EQ(modeOf(recorder.directory()), 0700);
    // Sound reaches the file once the source delivers (late on a loaded machine).
    ASSERT_TRUE(waitReal([&] { return QFileInfo(recorder.filePath()).size() > 4000; }));

    recorder.stop(true);
    ASSERT_TRUE(waitReal([&] { return finished.size() == 1; }));
    EXPECT_TRUE(failed.isEmpty());
    const QString path = finished.at(0).at(0).toString();
    EXPECT_EQ(finished.at(0).at(1).toString(), QStringLiteral("c1"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(recorder.directory()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^voice-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString() << " / "
        << QDir(recorder.directory()).entryList(QDir::Files).join(QLatin1Char(',')).toStdString();
    // An MPEG-4 file (ftyp box first) with an AAC audio track (mp4a sample entry), not MP3.
    const QByteArray bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), 1000);
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    EXPECT_TRUE(bytes.contains("mp4a"));
    EXPECT_FALSE(recorder.isBusy());
}

TEST_F(VoiceRecordingTest, DiscardingDeletesTheFileAndAnEmptyRecordingIsReported)
{
    QSignalSpy finished(&recorder, &VoiceRecorder::recordingFinished);
    QSignalSpy failed(&recorder, &VoiceRecorder::failed);
    startRecording(QStringLiteral("c1"));
    recorder.stop(false);
    ASSERT_TRUE(waitReal([&] { return !recorder.isBusy(); }));
    EXPECT_TRUE(filesLeft().isEmpty());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(failed.isEmpty());

    // The file is gone by the time the recording stops: nothing to send.
    startRecording(QStringLiteral("c1"));
    QFile::remove(recorder.filePath());
    recorder.stop(true);
    ASSERT_TRUE(waitReal([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Voice recording was empty."));
    EXPECT_FALSE(failed.at(0).at(1).toBool());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(filesLeft().isEmpty());
}

// A microphone that answers as the test says.
class FakeCapture : public ui::VoiceCapture
{
public:
    enum class Answer { begins, fails, nothing };
    explicit FakeCapture(Answer answer) : m_answer(answer) {}
    void record(const QString &) override
    {
        if (m_answer == Answer::begins)
            Q_EMIT recording();
        else if (m_answer == Answer::fails)
            Q_EMIT failed(QStringLiteral("device busy"));
    }
    void stop() override { Q_EMIT stopped(); }
    QString actualFilePath() const override { return {}; }

private:
    Answer m_answer;
};

// How a start can end without a recording; each leaves nothing behind and the button ready.
TEST(VoiceRecorderStartTest, AStartThatCannotRecordEndsWithItsReasonAndTheNextStartWorks)
{
    using Answer = FakeCapture::Answer;
    const struct
    {
        const char *name;
        bool hasInput;
        Answer answer;
        const char *text;
        bool onlyWhenNoError; // as a refused permission: an error already showing stays
    } cases[] = {
        {"no audio input at all", false, Answer::begins,
         "No microphone was found. Connect one and try again.", true},
        {"the device refuses", true, Answer::fails,
         "Failed to start voice recording: Recorder failed to start.", false},
        {"the device never answers", true, Answer::nothing,
         "Failed to start voice recording: The microphone did not respond.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<VirtualClock>();
        bool hasInput = c.hasInput;
        Answer answer = c.answer;
        VoiceRecorder::Services services;
        services.clock = clock;
        services.hasAudioInput = [&] { return hasInput; };
        services.makeCapture = [&] { return std::make_unique<FakeCapture>(answer); };
        QTemporaryDir folder;
        VoiceRecorder recorder(services);
        recorder.setDirectory(folder.filePath(QStringLiteral("voice")));
        QSignalSpy failed(&recorder, &VoiceRecorder::failed);

        recorder.start(QStringLiteral("c1"));
        if (answer == Answer::nothing) {
            // Each capture is still starting a moment before its deadline; a fresh one takes the
            // place of each silent one, and the start is given up at the last one's deadline.
            for (int attempt = 1; attempt <= VoiceRecorder::startAttempts; ++attempt) {
                SCOPED_TRACE(attempt);
                EXPECT_EQ(recorder.state(), VoiceRecorder::State::Starting);
                EXPECT_EQ(modeOf(recorder.filePath()), 0600);
                EXPECT_EQ(QDir(recorder.directory()).entryList(QDir::Files).size(), 1);
                clock->advance(VoiceRecorder::startDeadline - std::chrono::milliseconds(1));
                EXPECT_EQ(recorder.state(), VoiceRecorder::State::Starting);
                EXPECT_TRUE(failed.isEmpty());
                clock->advance(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(recorder.state(), VoiceRecorder::State::Idle);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(failed.at(0).at(1).toBool(), c.onlyWhenNoError);
        EXPECT_TRUE(QDir(recorder.directory()).entryList(QDir::Files).isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The microphone button works again.
        hasInput = true;
        answer = Answer::begins;
        recorder.start(QStringLiteral("c1"));
        EXPECT_TRUE(recorder.isRecording());
        EXPECT_EQ(clock->pendingTimers(), 0u) << "no deadline outlives a start";
        recorder.stop(false);
        EXPECT_FALSE(recorder.isBusy());
        EXPECT_EQ(failed.size(), 1);
    }
}

// The recorder goes (its view torn down) while it finishes a recording that was to be sent or
// kept: the recording is kept once the capture has let go of it (or at the stop's deadline when
// it never does), and Palomet's end waits for that; nothing stays in the recorder's folder. One
// that was discarded, or that nobody is there to keep, is deleted.
TEST(VoiceRecorderTeardownTest, ARecordingOnItsWayIsKeptOnceItsFileIsFinished)
{
    enum class Stop { keep, send, discard };
    const struct
    {
        const char *name;
        Stop stop;
        bool captureStops;
        bool somebodyKeeps;
    } cases[] = {
        {"stopped to be kept", Stop::keep, true, true},
        {"stopped to be sent", Stop::send, true, true},
        {"a capture that never stops", Stop::keep, false, true},
        {"discarded", Stop::discard, true, true},
        {"nobody keeps recordings", Stop::keep, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<VirtualClock>();
        VoiceRecorder::Services services;
        services.clock = clock;
        services.hasAudioInput = [] { return true; };
        services.makeCapture = [&] { return std::make_unique<LateVoiceCapture>(c.captureStops); };
        QTemporaryDir folder;
        // Stands in for the application model, which moves a kept recording away.
        QStringList kept;
        QObject keeper;
        if (c.somebodyKeeps) {
            QObject::connect(&QuitGate::instance(), &QuitGate::recordingLeft, &keeper,
                             [&](const QString &path, const QString &conversationID) {
                                 kept << QFileInfo(path).path() + u' ' + conversationID;
                                 const QString target = folder.filePath(QStringLiteral("kept"));
                                 QFile::remove(target);
                                 EXPECT_TRUE(QFile::rename(path, target));
                             });
        }
        auto recorder = std::make_unique<VoiceRecorder>(services);
        recorder->setDirectory(folder.filePath(QStringLiteral("voice")));
        recorder->start(QStringLiteral("c1"));
        ASSERT_TRUE(recorder->isRecording());
        if (c.stop == Stop::keep)
            recorder->stopAndKeep();
        else
            recorder->stop(c.stop == Stop::send);
        ASSERT_EQ(recorder->state(), VoiceRecorder::State::Stopping);
        const QString recordings = recorder->directory();
        clock->advance(VoiceRecorder::stopDeadline / 2);

        recorder.reset();
        if (c.stop != Stop::discard) {
            EXPECT_TRUE(QuitGate::instance().isHeld()) << "the end waits for the recording";
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!c.captureStops) {
            EXPECT_TRUE(QuitGate::instance().isHeld());
            clock->advance(VoiceRecorder::stopDeadline / 2);
        }
        EXPECT_FALSE(QuitGate::instance().isHeld());
        EXPECT_TRUE(QDir(recordings).entryList(QDir::Files).isEmpty())
            << QDir(recordings).entryList(QDir::Files).join(u' ').toStdString();
        if (c.stop == Stop::discard || !c.somebodyKeeps) {
            EXPECT_TRUE(kept.isEmpty());
        } else {
            EXPECT_EQ(kept, QStringList{recordings + QStringLiteral(" c1")});
            EXPECT_EQ(fileBytes(folder.filePath(QStringLiteral("kept"))), "recorded voice");
        }
    }
}

// Once Palomet has begun to end (it may be waiting for a recording to be kept), the microphone's
// button starts nothing: a recording begun now would only be cut off.
TEST(VoiceRecorderTeardownTest, NoRecordingStartsWhilePalometEnds)
{
    auto clock = std::make_shared<VirtualClock>();
    VoiceRecorder::Services services;
    services.clock = clock;
    services.hasAudioInput = [] { return true; };
    services.makeCapture = [] { return std::make_unique<LateVoiceCapture>(true); };
    QTemporaryDir folder;
    VoiceRecorder recorder(services);
    recorder.setDirectory(folder.filePath(QStringLiteral("voice")));
    QSignalSpy failed(&recorder, &VoiceRecorder::failed);

    QuitGate::instance().requestFinish();
    recorder.start(QStringLiteral("c1"));
    EXPECT_FALSE(recorder.isBusy());
    EXPECT_FALSE(QuitGate::instance().isHeld());
    EXPECT_TRUE(QDir(recorder.directory()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(failed.isEmpty()) << "nothing to tell a user who is quitting";
}

// Now and then the audio source of a new capture never comes up: the recorder reports that it
// records and writes an empty file. Such a capture is let go for a fresh one, which records.
TEST(VoiceRecorderStartTest, ASilentCaptureIsReplacedByAFreshOneThatRecords)
{
    using Answer = FakeCapture::Answer;
    auto clock = std::make_shared<VirtualClock>();
    std::vector<QPointer<ui::VoiceCapture>> captures;
    VoiceRecorder::Services services;
    services.clock = clock;
    services.hasAudioInput = [] { return true; };
    services.makeCapture = [&] {
        auto capture =
            std::make_unique<FakeCapture>(captures.empty() ? Answer::nothing : Answer::begins);
        captures.emplace_back(capture.get());
        return capture;
    };
    QTemporaryDir folder;
    VoiceRecorder recorder(services);
    recorder.setDirectory(folder.filePath(QStringLiteral("voice")));
    QSignalSpy started(&recorder, &VoiceRecorder::started);
    QSignalSpy failed(&recorder, &VoiceRecorder::failed);

    recorder.start(QStringLiteral("c1"));
    const QString silentFile = recorder.filePath();
    clock->advance(VoiceRecorder::startDeadline);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(recorder.conversationID(), QStringLiteral("c1"));
    // The recording goes on in a file of its own; the silent capture's file is gone.
    EXPECT_NE(recorder.filePath(), silentFile);
    EXPECT_FALSE(QFileInfo::exists(silentFile));
    EXPECT_EQ(QDir(recorder.directory()).entryList(QDir::Files),
              QStringList{QFileInfo(recorder.filePath()).fileName()});
    EXPECT_EQ(modeOf(recorder.filePath()), 0600);
    // The silent capture has been let go; no deadline is left running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(captures.front().isNull());
    EXPECT_EQ(clock->pendingTimers(), 0u);
    recorder.stop(false);
    EXPECT_FALSE(recorder.isBusy());
}

// Qt's recorder says that it records before its audio source has delivered anything; the
// capture tells that it records only once sound has reached the file. (A fresh capture session
// now and then never hears its source at all, and says nothing: the composer's recorder replaces
// such a capture, and so does this test.)
TEST(MediaVoiceCaptureTest, RecordingIsAnnouncedOnceSoundHasReachedTheFile)
{
    ASSERT_FALSE(QMediaDevices::audioInputs().isEmpty())
        << "run through tests/support/with-test-microphone";
    QTemporaryDir folder;
    for (int attempt = 1;; ++attempt) {
        auto capture = std::make_unique<ui::MediaVoiceCapture>();
        qint64 heardWhenAnnounced = -1;
        QObject::connect(capture.get(), &ui::VoiceCapture::recording,
                         [&] { heardWhenAnnounced = capture->recordedMilliseconds(); });
        QSignalSpy failed(capture.get(), &ui::VoiceCapture::failed);
        QSignalSpy stopped(capture.get(), &ui::VoiceCapture::stopped);
        capture->record(folder.filePath(QStringLiteral("voice-%1.m4a").arg(attempt)));
        if (!waitReal([&] { return heardWhenAnnounced >= 0 || !failed.isEmpty(); }, 15'000)) {
            ASSERT_LT(attempt, 4) << "no capture heard the microphone";
            capture->disconnect();
            capture.release()->finishThenDelete();
            continue;
        }
        EXPECT_TRUE(failed.isEmpty());
        EXPECT_GT(heardWhenAnnounced, 0);
        capture->stop();
        ASSERT_TRUE(waitReal([&] { return !stopped.isEmpty(); }));
        break;
    }
}

// The demo's voice note goes to the file it was given, not to a name with ".mp4" added.
TEST(DemoVoiceRecordingTest, TheNoteIsWrittenUnderItsOwnName)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("voice-note.m4a"));
    ui::MediaDemoVoiceRecorder recorder;
    QSignalSpy failed(&recorder, &ui::DemoVoiceRecorder::failed);
    ASSERT_TRUE(recorder.start(path));
    // The file is made as the recording starts; its first bytes come only once the writer's
    // buffer is full, seconds of sound later, which a loaded machine may stretch further.
    ASSERT_TRUE(waitReal([&] { return QFileInfo::exists(path) || !failed.isEmpty(); }));
    EXPECT_TRUE(failed.isEmpty());
    recorder.stop();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".mp4")));
}

class VoiceComposerTest : public ConversationScreenTest
{
protected:
    // Alice's conversation on screen and a recording of it started from its composer, written
    // into a folder of the test's own. Null when the recording did not start.
    VoiceRecorder *recordInAlicesConversation()
    {
        model->conversations->replaceAll({conversationEntry("c1", "Alice")});
        model->select(QStringLiteral("c1"));
        show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
        auto *recorder = root->property("voiceRecorder").value<VoiceRecorder *>();
        recorder->setDirectory(recordings.filePath(QStringLiteral("voice")));
        click(item(QStringLiteral("composerActionButton")));
        return waitFor([&] { return recorder->isRecording(); }) ? recorder : nullptr;
    }

    QTemporaryDir recordings;
};

TEST_F(VoiceComposerTest, TheStopButtonSendsTheRecordingToTheConversationItWasStartedIn)
{
    QTemporaryDir folder;
    model->conversations->replaceAll(
        {conversationEntry("c1", "Alice"), conversationEntry("c2", "Bob")});
    model->select(QStringLiteral("c1"));
    model->setError(QStringLiteral("Failed to send message: offline"));
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    root->property("voiceRecorder")
        .value<QObject *>()
        ->setProperty("directory", folder.filePath(QStringLiteral("voice")));
    QQuickItem *button = item(QStringLiteral("composerActionButton"));

    click(button);
    ASSERT_TRUE(waitFor([&] { return button->property("symbol").toString() == "stop.fill"; }));
    // A recording that starts clears the error that was showing.
    EXPECT_FALSE(model->hasErrorMessage());
    saveScreenshot(QStringLiteral("conversation-recording"));
    auto *recorder = root->property("voiceRecorder").value<VoiceRecorder *>();
    ASSERT_TRUE(waitReal([&] { return QFileInfo(recorder->filePath()).size() > 4000; }));

    // Another conversation opens meanwhile; the recording still belongs to the first.
    model->select(QStringLiteral("c2"));
    settle();
    click(button);
    ASSERT_TRUE(waitFor(
        [&] { return !model->callsOf(QStringLiteral("sendVoiceRecording")).isEmpty(); }, 5000));
    const QStringList sent = model->callsOf(QStringLiteral("sendVoiceRecording")).first();
    EXPECT_EQ(sent.value(1), QStringLiteral("c1"));
    EXPECT_EQ(fileBytes(sent.value(0)).mid(4, 4), QByteArray("ftyp"));
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("mic.fill"));
}

// Hiding the window (closed into the background, the tray's click) stops a recording: what was
// recorded is kept for the user to send, and no recording starts while no window shows.
TEST_F(VoiceComposerTest, HidingTheWindowStopsARecordingAndKeepsIt)
{
    VoiceRecorder *recorder = recordInAlicesConversation();
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(waitReal([&] { return QFileInfo(recorder->filePath()).size() > 4000; }));

    root->window()->hide();
    ASSERT_TRUE(waitReal([&] { return !recorder->isBusy(); }));
    ASSERT_EQ(model->callsOf(QStringLiteral("keepVoiceRecording")).size(), 1);
    const QStringList kept = model->callsOf(QStringLiteral("keepVoiceRecording")).first();
    EXPECT_EQ(kept.value(1), QStringLiteral("c1"));
    EXPECT_EQ(fileBytes(kept.value(0)).mid(4, 4), QByteArray("ftyp"));
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendVoiceRecording")).isEmpty());
    EXPECT_FALSE(model->hasErrorMessage());

    // The microphone's button does nothing while the window is hidden.
    QMetaObject::invokeMethod(root.get(), "handleVoiceAction");
    EXPECT_FALSE(recorder->isBusy());
    root->window()->show();
    QMetaObject::invokeMethod(root.get(), "handleVoiceAction");
    EXPECT_TRUE(recorder->isBusy());
    recorder->stop(false);
    ASSERT_TRUE(waitReal([&] { return !recorder->isBusy(); }));
}

TEST_F(VoiceComposerTest, LeavingTheConversationDiscardsARunningRecording)
{
    VoiceRecorder *recorder = recordInAlicesConversation();
    ASSERT_NE(recorder, nullptr);

    model->select(QString());
    ASSERT_TRUE(waitFor([&] { return !recorder->isBusy(); }));
    EXPECT_TRUE(QDir(recorder->directory()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendVoiceRecording")).isEmpty());
    EXPECT_FALSE(model->hasErrorMessage());
}

} // namespace
} // namespace palomet
