#include "DemoVoiceRecorder.h"

#include "VoiceCapture.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace palomet::ui {

MediaDemoVoiceRecorder::MediaDemoVoiceRecorder(QObject *parent) : DemoVoiceRecorder(parent) {}

MediaDemoVoiceRecorder::~MediaDemoVoiceRecorder()
{
    // The microphone never stays open after the demo.
    stop();
}

bool MediaDemoVoiceRecorder::hasMicrophone() const
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

bool MediaDemoVoiceRecorder::start(const QString &filePath)
{
    if (m_recorder)
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return false;
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>(device);
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());

    setVoiceRecordingFormat(*m_recorder, filePath);
    QObject::connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this, [this]() {
        release();
        Q_EMIT failed();
    });
    m_recorder->record();
    if (!m_recorder || m_recorder->error() != QMediaRecorder::NoError) {
        release();
        return false;
    }
    return true;
}

void MediaDemoVoiceRecorder::stop()
{
    if (m_recorder)
        m_recorder->stop();
    release();
}

bool MediaDemoVoiceRecorder::isRecording() const
{
    return m_recorder != nullptr;
}

void MediaDemoVoiceRecorder::release()
{
    if (!m_recorder)
        return;
    // Signals of a recorder being let go are of no interest any more; it may be inside its
    // own signal here, so it goes from the event loop.
    m_recorder->disconnect(this);
    m_session->setRecorder(nullptr);
    m_session->setAudioInput(nullptr);
    m_recorder.release()->deleteLater();
    m_input.release()->deleteLater();
    m_session.release()->deleteLater();
}

} // namespace palomet::ui
