/*
 * Records a voice note through a MediaVoiceCapture that start() creates and owns in m_capture. A
 * stop or a failure releases that capture to finish and delete itself, while m_finishing watches
 * it until it is gone. finishThenDelete() ties this object's own deletion to that moment.
 */
#include "DemoVoiceRecorder.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace palomet::ui {

MediaDemoVoiceRecorder::MediaDemoVoiceRecorder(QObject *parent) : DemoVoiceRecorder(parent) {}

MediaDemoVoiceRecorder::~MediaDemoVoiceRecorder()
{
    stop();
}

bool MediaDemoVoiceRecorder::hasMicrophone() const
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

bool MediaDemoVoiceRecorder::start(const QString &filePath)
{
    if (m_capture || QMediaDevices::defaultAudioInput().isNull())
        return false;
    m_capture = std::make_unique<MediaVoiceCapture>();
    connect(m_capture.get(), &VoiceCapture::failed, this, &MediaDemoVoiceRecorder::breakOff);
    m_starting = true;
    // A failure signalled inside this call runs breakOff(), which empties m_capture; m_starting
    // then makes it a false result rather than failed().
    m_capture->record(filePath);
    m_starting = false;
    // A recorder that refused at once has been let go already.
    return m_capture != nullptr;
}

void MediaDemoVoiceRecorder::stop()
{
    if (!m_capture)
        return;
    m_capture->disconnect(this);
    m_finishing = m_capture.get();
    m_capture.release()->finishThenDelete();
}

void MediaDemoVoiceRecorder::finishThenDelete()
{
    stop();
    // Without a capture left to wait for, destroyed() would never come.
    if (!m_finishing) {
        deleteLater();
        return;
    }
    connect(m_finishing.data(), &QObject::destroyed, this, &QObject::deleteLater);
}

bool MediaDemoVoiceRecorder::isRecording() const
{
    return m_capture != nullptr;
}

void MediaDemoVoiceRecorder::breakOff()
{
    // Inside the capture's own signal: it goes from the event loop.
    stop();
    if (!m_starting)
        Q_EMIT failed();
}

} // namespace palomet::ui
