#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

namespace palomet::ui {

// The voice-message format of the composer and the demo alike: AAC in MPEG-4 audio, 44.1 kHz,
// one channel, 96 kbit/s, high quality, written to `filePath`.
void setVoiceRecordingFormat(QMediaRecorder &recorder, const QString &filePath);

// The microphone as the voice recorder uses it: one recording into one file. Every answer comes
// as a signal, possibly before the call that caused it returns.
class VoiceCapture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the default microphone and records into `filePath`: recording() once it runs, or
    // failed().
    virtual void record(const QString &filePath) = 0;
    // Ends the recording: stopped() once the file is complete.
    virtual void stop() = 0;
    // Where the recording went when the backend changed the name it was given; else empty.
    virtual QString actualFilePath() const = 0;

Q_SIGNALS:
    void recording();
    void stopped();
    void failed(const QString &description);
};

// Qt Multimedia's recorder: MPEG-4 AAC, 44100 Hz, one channel, 96000 bit/s, high quality.
class MediaVoiceCapture final : public VoiceCapture
{
    Q_OBJECT
public:
    explicit MediaVoiceCapture(QObject *parent = nullptr);
    // A recording still running is stopped; the microphone never stays open.
    ~MediaVoiceCapture() override;

    // Whether the desktop has any audio input at all.
    static bool hasAudioInput();

    void record(const QString &filePath) override;
    void stop() override;
    QString actualFilePath() const override;

private:
    void onStateChanged();
    void onError();

    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    bool m_stopping = false;
};

} // namespace palomet::ui
