/*
 * Records the default microphone to a file through Qt Multimedia and reports progress by signals.
 * Starting builds a session, an input and a recorder, whose state, duration and error signals then
 * drive the object. The start is announced once sound has arrived, and the end once the recorder
 * has stopped after a request. An instance serves one recording, since neither the recorder nor
 * the stopping flag is reset for another. The owner either stops it and waits for the signal, or
 * lets it finish and delete itself.
 */
#include "VoiceCapture.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace palomet::ui {

MediaVoiceCapture::MediaVoiceCapture(QObject *parent) : VoiceCapture(parent) {}

MediaVoiceCapture::~MediaVoiceCapture()
{
    if (m_recorder) {
        // Disconnecting comes first, so that a state change caused by stop() does not call back
        // into an object being destroyed.
        m_recorder->disconnect(this);
        m_recorder->stop();
    }
    if (m_session) {
        // The session only points at the recorder and the input, so both are detached before they
        // are deleted.
        m_session->setRecorder(nullptr);
        m_session->setAudioInput(nullptr);
    }
    m_recorder.reset();
    m_session.reset();
    m_input.reset();
}

bool MediaVoiceCapture::hasAudioInput()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

void setVoiceRecordingFormat(QMediaRecorder &recorder, const QString &filePath)
{
    // The MPEG-4 audio container: with plain MPEG-4 Qt appends ".mp4" to the ".m4a" file name.
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    recorder.setMediaFormat(format);
    recorder.setAudioSampleRate(44100);
    recorder.setAudioChannelCount(1);
    recorder.setAudioBitRate(96000);
    recorder.setQuality(QMediaRecorder::HighQuality);
    recorder.setOutputLocation(QUrl::fromLocalFile(filePath));
}

void MediaVoiceCapture::record(const QString &filePath)
{
    if (m_recorder)
        return;
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>(QMediaDevices::defaultAudioInput());
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());
    setVoiceRecordingFormat(*m_recorder, filePath);
    // The connections are made before record() so that a state change or error raised during that
    // call is not missed.
    connect(m_recorder.get(), &QMediaRecorder::recorderStateChanged, this,
            &MediaVoiceCapture::onStateChanged);
    connect(m_recorder.get(), &QMediaRecorder::durationChanged, this,
            &MediaVoiceCapture::announceOnceSounding);
    connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this, &MediaVoiceCapture::onError);
    m_recorder->record();
    if (m_recorder->error() != QMediaRecorder::NoError)
        onError();
}

void MediaVoiceCapture::stop()
{
    if (!m_recorder || m_stopping)
        return;
    // Set before the recorder is stopped, because onStateChanged() reports the end only when this
    // flag is up, and the change may arrive during the call.
    m_stopping = true;
    // A recorder that has already stopped sends no further state change, so the signal is emitted
    // directly.
    if (m_recorder->recorderState() == QMediaRecorder::StoppedState) {
        Q_EMIT stopped();
        return;
    }
    m_recorder->stop();
}

void MediaVoiceCapture::finishThenDelete()
{
    // With no recording running there is no later signal to wait for.
    if (!m_recorder || m_recorder->recorderState() == QMediaRecorder::StoppedState) {
        deleteLater();
        return;
    }
    connect(m_recorder.get(), &QMediaRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) {
                if (state == QMediaRecorder::StoppedState)
                    deleteLater();
            });
    // An error also ends the wait. Should both signals arrive, the second deleteLater() has no
    // further effect. Deletion is deferred because these slots run inside a signal of the recorder
    // this object owns.
    connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this, &QObject::deleteLater);
    m_stopping = true;
    m_recorder->stop();
}

QString MediaVoiceCapture::actualFilePath() const
{
    if (!m_recorder)
        return {};
    // Asks the recorder where it really writes, as that can differ from the requested path.
    const QUrl actual = m_recorder->actualLocation();
    return actual.isLocalFile() ? actual.toLocalFile() : QString();
}

qint64 MediaVoiceCapture::recordedMilliseconds() const
{
    return m_recorder ? m_recorder->duration() : 0;
}

void MediaVoiceCapture::onStateChanged()
{
    const QMediaRecorder::RecorderState state = m_recorder->recorderState();
    // State and duration may change in either order, so both signals lead to the same check, and
    // whichever completes the condition announces the start.
    if (!m_stopping && state == QMediaRecorder::RecordingState)
        announceOnceSounding();
    else if (m_stopping && state == QMediaRecorder::StoppedState)
        Q_EMIT stopped();
}

void MediaVoiceCapture::announceOnceSounding()
{
    // Qt's recorder reports that it records as soon as its pipeline is built, before the audio
    // source has delivered anything; now and then that source never comes up and the recorder
    // writes an empty file for as long as it runs. Its duration counts the sound that reached
    // it: only that shows the microphone really records.
    if (m_announced || m_stopping ||
        m_recorder->recorderState() != QMediaRecorder::RecordingState ||
        m_recorder->duration() <= 0)
        return;
    // Raised before emitting, so later duration changes, or one during a connected slot, do not
    // announce again.
    m_announced = true;
    Q_EMIT recording();
}

void MediaVoiceCapture::onError()
{
    Q_EMIT failed(m_recorder->errorString());
}

} // namespace palomet::ui
