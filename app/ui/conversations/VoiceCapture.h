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

    // Opens the default microphone and records into `filePath`: recording() once sound reaches
    // the file, or failed(). A capture whose source never comes up signals neither.
    virtual void record(const QString &filePath) = 0;
    // Ends the recording: stopped() once the file is complete.
    virtual void stop() = 0;
    // Where the recording went when the backend changed the name it was given; else empty.
    virtual QString actualFilePath() const = 0;
    // Ends the recording, if any, and deletes this object from the event loop once it has
    // ended; the caller lets go of it. Nothing is signalled to the caller any more.
    virtual void finishThenDelete()
    {
        stop();
        deleteLater();
    }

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
    // A recording still running is stopped; the microphone never stays open. Qt's recorder, when
    // it is destroyed while it finishes its file, waits for that in an event loop of its own,
    // which must never run inside another object's destruction (the window's): a recorder that
    // is not stopped goes through finishThenDelete().
    ~MediaVoiceCapture() override;

    // Whether the desktop has any audio input at all.
    static bool hasAudioInput();

    void record(const QString &filePath) override;
    void stop() override;
    QString actualFilePath() const override;
    // How much sound has reached the recording so far, in milliseconds.
    qint64 recordedMilliseconds() const;
    // Deleted once Qt's recorder has stopped (at once when it is), never in the middle of its
    // stop. A recorder that never stops is left as it is rather than waited for.
    void finishThenDelete() override;

private:
    void onStateChanged();
    void announceOnceSounding();
    void onError();

    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    bool m_stopping = false;
    bool m_announced = false;
};

} // namespace palomet::ui
