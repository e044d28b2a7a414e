#include "VoiceRecorder.h"

#include "PhotoPicks.h"

#include "services/AppLog.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace palomet::ui {

namespace {

// How long a stopping recorder may take to finish its file before the file is taken as it is.
constexpr int stopDeadlineMs = 5000;

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

VoiceRecorder::VoiceRecorder(QObject *parent) : QObject(parent)
{
    m_stopDeadline = new QTimer(this);
    m_stopDeadline->setSingleShot(true);
    m_stopDeadline->setInterval(stopDeadlineMs);
    connect(m_stopDeadline, &QTimer::timeout, this, &VoiceRecorder::finishStop);
}

VoiceRecorder::~VoiceRecorder()
{
    if (m_recorder) {
        m_recorder->disconnect(this);
        m_recorder->stop();
    }
    if (m_session) {
        m_session->setRecorder(nullptr);
        m_session->setAudioInput(nullptr);
    }
    m_recorder.reset();
    m_session.reset();
    m_input.reset();
    removeQuietly(m_filePath);
}

QString VoiceRecorder::permissionDeniedText()
{
    return QStringLiteral("Microphone permission was denied.");
}

QString VoiceRecorder::emptyRecordingText()
{
    return QStringLiteral("Voice recording was empty.");
}

QString VoiceRecorder::startFailedText(const QString &description)
{
    return QStringLiteral("Failed to start voice recording: ") + description;
}

QString VoiceRecorder::directory() const
{
    return m_directory.isEmpty() ? QDir::temp().filePath(QStringLiteral("voice-recordings"))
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

void VoiceRecorder::fail(const QString &text, bool onlyWhenNoError)
{
    Q_EMIT failed(text, onlyWhenNoError);
}

void VoiceRecorder::start(const QString &conversationID)
{
    if (m_state != State::Idle)
        return;
    if (QMediaDevices::audioInputs().isEmpty()) {
        fail(permissionDeniedText(), true);
        return;
    }
    const QString folder = directory();
    if (!QDir().mkpath(folder)) {
        logError(LogCategory::media, QStringLiteral("Voice recording folder not created"));
        fail(startFailedText(QStringLiteral("The folder for voice recordings could not be made.")),
             false);
        return;
    }
    m_conversationID = conversationID;
    m_filePath = QDir(folder).filePath(voiceRecordingFileName(QUuid::createUuid()));
    m_sendOnStop = false;

    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>(QMediaDevices::defaultAudioInput());
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setAudioSampleRate(44100);
    m_recorder->setAudioChannelCount(1);
    m_recorder->setAudioBitRate(96000);
    m_recorder->setQuality(QMediaRecorder::HighQuality);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(m_filePath));
    connect(m_recorder.get(), &QMediaRecorder::recorderStateChanged, this,
            &VoiceRecorder::onRecorderStateChanged);
    connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this,
            &VoiceRecorder::onRecorderError);

    setState(State::Starting);
    m_recorder->record();
    if (m_recorder && m_recorder->error() != QMediaRecorder::NoError)
        onRecorderError();
}

void VoiceRecorder::onRecorderStateChanged()
{
    if (!m_recorder)
        return;
    const QMediaRecorder::RecorderState recorderState = m_recorder->recorderState();
    if (m_state == State::Starting && recorderState == QMediaRecorder::RecordingState) {
        setState(State::Recording);
        Q_EMIT started();
    } else if (m_state == State::Stopping && recorderState == QMediaRecorder::StoppedState) {
        finishStop();
    }
}

void VoiceRecorder::onRecorderError()
{
    if (!m_recorder)
        return;
    logError(LogCategory::media,
             QStringLiteral("Voice recorder error=") + m_recorder->errorString());
    if (m_state == State::Starting) {
        m_recorder->stop();
        releaseRecorder();
        removeQuietly(m_filePath);
        m_filePath.clear();
        m_conversationID.clear();
        setState(State::Idle);
        fail(startFailedText(QStringLiteral("Recorder failed to start.")), false);
    } else if (m_state == State::Stopping) {
        finishStop();
    }
}

void VoiceRecorder::stop(bool send)
{
    switch (m_state) {
    case State::Idle:
    case State::Stopping:
        return;
    case State::Starting:
        // Abandoned before it ran: nothing worth sending was recorded.
        send = false;
        break;
    case State::Recording:
        break;
    }
    m_sendOnStop = send;
    setState(State::Stopping);
    if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState) {
        m_stopDeadline->start();
        m_recorder->stop();
        if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
            return; // finishStop runs when the file is complete
    }
    finishStop();
}

void VoiceRecorder::finishStop()
{
    if (m_state != State::Stopping)
        return;
    m_stopDeadline->stop();
    QString path = m_filePath;
    if (m_recorder) {
        // The backend may have written elsewhere than asked (an added extension).
        const QUrl actual = m_recorder->actualLocation();
        if (actual.isLocalFile() && !actual.toLocalFile().isEmpty())
            path = actual.toLocalFile();
    }
    const QString conversationID = m_conversationID;
    const bool send = m_sendOnStop;
    releaseRecorder();
    m_filePath.clear();
    m_conversationID.clear();
    setState(State::Idle);
    if (path.isEmpty())
        return;
    if (!send) {
        removeQuietly(path);
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= 0) {
        removeQuietly(path);
        fail(emptyRecordingText(), false);
        return;
    }
    Q_EMIT recordingFinished(path, conversationID);
}

void VoiceRecorder::releaseRecorder()
{
    if (m_recorder) {
        m_recorder->disconnect(this);
        // Deleting the backend from inside its own signal is unsafe: hand it to the event loop.
        QObject *recorder = m_recorder.release();
        recorder->deleteLater();
    }
    if (m_session) {
        m_session->setRecorder(nullptr);
        m_session->setAudioInput(nullptr);
    }
    m_session.reset();
    m_input.reset();
}

} // namespace palomet::ui
