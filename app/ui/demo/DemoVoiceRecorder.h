#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

namespace palomet::ui {

// The demo's microphone: records one voice note into a file. The demo only shows how long it
// ran; the file stays where it was written.
class DemoVoiceRecorder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts recording into `filePath`; false when there is no microphone or the recorder
    // cannot start (nothing is recording then).
    virtual bool start(const QString &filePath) = 0;
    // Stops a recording; nothing when none runs.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    // Whether there is a microphone to record from at all (a start that failed with one is
    // another problem).
    virtual bool hasMicrophone() const { return true; }

Q_SIGNALS:
    // The recording broke off on its own (the device went away, the encoder failed).
    void failed();
};

// Records the default microphone through Qt Multimedia: MPEG-4 AAC, 44100 Hz, one channel,
// 96000 bit/s, high quality. On this desktop "microphone access" means an audio input exists.
class MediaDemoVoiceRecorder final : public DemoVoiceRecorder
{
    Q_OBJECT
public:
    explicit MediaDemoVoiceRecorder(QObject *parent = nullptr);
    ~MediaDemoVoiceRecorder() override;

    bool start(const QString &filePath) override;
    void stop() override;
    bool isRecording() const override;
    bool hasMicrophone() const override;

private:
    void release();

    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
};

} // namespace palomet::ui
