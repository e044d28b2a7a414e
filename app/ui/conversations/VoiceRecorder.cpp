#include "VoiceRecorder.h"

#include "PhotoPicks.h"
#include "VoiceCapture.h"

#include "PrivateFiles.h"
#include "StorageLocations.h"
#include "services/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace palomet::ui {

namespace {

VoiceRecorder::Services &sharedServices()
{
    static VoiceRecorder::Services services;
    return services;
}

void removeQuietly(const QString &path)
{
    if (path.isEmpty())
        return;
    try {
        PrivateFiles::remove(path);
    } catch (const PrivateFileError &) {
        // A recording that cannot be removed stays in the user's private folder.
    }
}

} // namespace

void VoiceRecorder::setDefaultServices(Services services)
{
    sharedServices() = std::move(services);
}

VoiceRecorder::Services VoiceRecorder::defaultServices()
{
    return sharedServices();
}

VoiceRecorder::VoiceRecorder(QObject *parent) : VoiceRecorder(defaultServices(), parent) {}

VoiceRecorder::VoiceRecorder(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.clock)
        m_services.clock = Clock::system();
    if (!m_services.hasAudioInput)
        m_services.hasAudioInput = &MediaVoiceCapture::hasAudioInput;
    if (!m_services.makeCapture)
        m_services.makeCapture = [] { return std::make_unique<MediaVoiceCapture>(); };
    connect(&QuitGate::instance(), &QuitGate::finishRequested, this, &VoiceRecorder::finishForQuit);
}

VoiceRecorder::~VoiceRecorder()
{
    cancelTimer();
    // A recording on its way to be sent or kept is the user's: it is kept once the capture has
    // finished its file, although nobody is left here to hand it over.
    if (m_state == State::Stopping && m_outcome != Outcome::discard && m_capture) {
        keepOnceFinished();
        return;
    }
    // Whatever destroys the recorder (the window's teardown), the capture ends on its own.
    releaseCapture();
    removeQuietly(m_filePath);
}

void VoiceRecorder::keepOnceFinished()
{
    struct Left
    {
        QString path;
        QString requested;
        QString conversationID;
        // Palomet's end waits for the file until it is kept.
        QuitGate::Hold hold;
        std::shared_ptr<Clock> clock;
        Clock::TimerId deadline = 0;
        bool done = false;
    };
    auto left = std::make_shared<Left>();
    left->requested = m_filePath;
    // The backend may have written elsewhere than asked (an added extension).
    const QString actual = m_capture->actualFilePath();
    left->path = actual.isEmpty() ? m_filePath : actual;
    left->conversationID = m_conversationID;
    left->hold = std::move(m_quitHold);
    left->clock = m_services.clock;
    const auto handOver = [left]() {
        if (std::exchange(left->done, true))
            return;
        if (left->deadline != 0)
            left->clock->cancel(left->deadline);
        left->deadline = 0;
        if (left->path != left->requested)
            removeQuietly(left->requested);
        const QFileInfo info(left->path);
        if (!info.exists() || info.size() <= 0 ||
            !QuitGate::instance().keepLeftRecording(left->path, left->conversationID))
            removeQuietly(left->path);
        left->hold.release();
    };
    // The capture goes once it has stopped, or is given up on at the deadline of the stop, as
    // the recorder itself would have done.
    VoiceCapture *capture = m_capture.get();
    capture->disconnect(this);
    connect(capture, &QObject::destroyed, &QuitGate::instance(), handOver);
    const Clock::TimePoint now = m_services.clock->now();
    left->deadline =
        m_services.clock->schedule(std::max(now, m_stopDeadlineAt), [left, handOver]() {
            left->deadline = 0;
            handOver();
        });
    m_capture.release()->finishThenDelete();
}

QString VoiceRecorder::noMicrophoneText()
{
    return QStringLiteral("No microphone was found. Connect one and try again.");
}

QString VoiceRecorder::emptyRecordingText()
{
    return QStringLiteral("Voice recording was empty.");
}

QString VoiceRecorder::startFailedText(const QString &description)
{
    return QStringLiteral("Failed to start voice recording: ") + description;
}

QString VoiceRecorder::fileNotMadeText()
{
    return startFailedText(QStringLiteral("The file for the recording could not be made."));
}

QString VoiceRecorder::directory() const
{
    return m_directory.isEmpty()
               ? StorageLocations::privateTemporaryDirectory() + QStringLiteral("/voice-recordings")
               : m_directory;
}

void VoiceRecorder::setDirectory(const QString &directory)
{
    if (directory == m_directory)
        return;
    m_directory = directory;
    Q_EMIT directoryChanged();
}

void VoiceRecorder::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void VoiceRecorder::schedule(Clock::Duration delay, void (VoiceRecorder::*onTimeout)())
{
    cancelTimer();
    QPointer<VoiceRecorder> alive(this);
    m_timer = m_services.clock->schedule(m_services.clock->now() + delay, [alive, onTimeout] {
        if (!alive)
            return;
        alive->m_timer = 0;
        (alive.data()->*onTimeout)();
    });
}

void VoiceRecorder::cancelTimer()
{
    if (m_timer != 0)
        m_services.clock->cancel(m_timer);
    m_timer = 0;
}

void VoiceRecorder::start(const QString &conversationID)
{
    if (m_state != State::Idle)
        return;
    // Palomet is ending (and waits for what it has to keep): nothing new begins.
    if (QuitGate::instance().isQuitting())
        return;
    // There is no microphone permission on this desktop to refuse; a missing device takes its
    // place, and like a refusal it hides no error that is showing.
    if (!m_services.hasAudioInput()) {
        Q_EMIT failed(noMicrophoneText(), true);
        return;
    }
    const QString path = makeRecordingFile();
    if (path.isEmpty()) {
        Q_EMIT failed(fileNotMadeText(), false);
        return;
    }
    m_conversationID = conversationID;
    m_filePath = path;
    m_outcome = Outcome::discard;
    m_attemptsLeft = startAttempts - 1;
    setState(State::Starting);
    recordInto(path);
}

QString VoiceRecorder::makeRecordingFile()
{
    const QString folder = directory();
    const QString path = QDir(folder).filePath(voiceRecordingFileName(QUuid::createUuid()));
    try {
        // The folder is the user's alone (one that someone else made is refused), and the file
        // exists, 0600, before the recorder opens it by name.
        PrivateFiles::makeDirectory(folder);
        PrivateFiles::createNew(path);
    } catch (const PrivateFileError &error) {
        logError(LogCategory::media, QStringLiteral("Voice recording file not created: ") +
                                         QString::fromUtf8(error.what()));
        return {};
    }
    return path;
}

void VoiceRecorder::recordInto(const QString &path)
{
    m_filePath = path;
    m_capture = m_services.makeCapture();
    connect(m_capture.get(), &VoiceCapture::recording, this, &VoiceRecorder::onCaptureRecording);
    connect(m_capture.get(), &VoiceCapture::stopped, this, &VoiceRecorder::finishStop);
    connect(m_capture.get(), &VoiceCapture::failed, this, &VoiceRecorder::onCaptureFailed);
    schedule(startDeadline, &VoiceRecorder::startTimedOut);
    m_capture->record(path);
}

void VoiceRecorder::onCaptureRecording()
{
    if (m_state != State::Starting)
        return;
    cancelTimer();
    setState(State::Recording);
    Q_EMIT started();
}

void VoiceRecorder::onCaptureFailed(const QString &description)
{
    logError(LogCategory::media, QStringLiteral("Voice recorder error=") + description);
    if (m_state == State::Starting)
        abandonStart(startFailedText(QStringLiteral("Recorder failed to start.")));
    else if (m_state == State::Stopping)
        finishStop();
}

void VoiceRecorder::startTimedOut()
{
    if (m_state != State::Starting)
        return;
    if (m_attemptsLeft > 0) {
        // A silent capture stays silent: a fresh one, into a fresh file, usually hears at once.
        // The silent one may still be finishing its file, so the new file gets another name.
        --m_attemptsLeft;
        logError(LogCategory::media,
                 QStringLiteral("Voice recorder heard nothing from the microphone; trying again"));
        releaseCapture();
        removeQuietly(m_filePath);
        m_filePath.clear();
        const QString path = makeRecordingFile();
        if (path.isEmpty()) {
            abandonStart(fileNotMadeText());
            return;
        }
        m_filePath = path;
        Q_EMIT stateChanged(); // the file it records into
        recordInto(path);
        return;
    }
    logError(LogCategory::media, QStringLiteral("Voice recorder did not start in time"));
    abandonStart(startFailedText(QStringLiteral("The microphone did not respond.")));
}

void VoiceRecorder::abandonStart(const QString &text)
{
    cancelTimer();
    releaseCapture();
    removeQuietly(m_filePath);
    m_filePath.clear();
    m_conversationID.clear();
    setState(State::Idle);
    Q_EMIT failed(text, false);
}

void VoiceRecorder::stop(bool send)
{
    stopWith(send ? Outcome::send : Outcome::discard);
}

void VoiceRecorder::stopAndKeep()
{
    stopWith(Outcome::keep);
}

void VoiceRecorder::finishForQuit()
{
    // Nobody is left to send it or to press stop: what was recorded waits for the next start.
    if (m_state == State::Stopping) {
        if (m_outcome == Outcome::send)
            m_outcome = Outcome::keep;
        return;
    }
    stopWith(Outcome::keep);
}

void VoiceRecorder::stopWith(Outcome outcome)
{
    switch (m_state) {
    case State::Idle:
    case State::Stopping:
        return;
    case State::Starting:
        // Abandoned before it ran: nothing worth sending was recorded.
        outcome = Outcome::discard;
        break;
    case State::Recording:
        break;
    }
    m_outcome = outcome;
    setState(State::Stopping);
    m_quitHold = QuitGate::instance().hold();
    m_stopDeadlineAt = m_services.clock->now() + stopDeadline;
    schedule(stopDeadline, &VoiceRecorder::finishStop);
    if (m_capture)
        m_capture->stop(); // finishStop runs when the file is complete
    else
        finishStop();
}

void VoiceRecorder::finishStop()
{
    if (m_state != State::Stopping)
        return;
    cancelTimer();
    // Let go once the file has been handed over (and taken: keeping it holds the quit too).
    const QuitGate::Hold hold = std::move(m_quitHold);
    QString path = m_filePath;
    // The backend may have written elsewhere than asked (an added extension).
    const QString actual = m_capture ? m_capture->actualFilePath() : QString();
    if (!actual.isEmpty() && actual != path) {
        removeQuietly(path);
        path = actual;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString conversationID = m_conversationID;
    const Outcome outcome = m_outcome;
    releaseCapture();
    m_filePath.clear();
    m_conversationID.clear();
    setState(State::Idle);
    if (path.isEmpty())
        return;
    if (outcome == Outcome::discard) {
        removeQuietly(path);
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= 0) {
        removeQuietly(path);
        // Only a stop the user asked for is told that nothing was recorded.
        if (outcome == Outcome::send)
            Q_EMIT failed(emptyRecordingText(), false);
        return;
    }
    if (outcome == Outcome::keep)
        Q_EMIT recordingKept(path, conversationID);
    else
        Q_EMIT recordingFinished(path, conversationID);
}

void VoiceRecorder::releaseCapture()
{
    if (!m_capture)
        return;
    m_capture->disconnect(this);
    // It may be inside its own signal here, or still finishing the file (a stop that ran past
    // its deadline): it goes from the event loop once it has stopped.
    m_capture.release()->finishThenDelete();
}

} // namespace palomet::ui
