#pragma once

#include "conversations/VoiceCapture.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace palomet::ui {

// The demo's microphone: records one voice note into a file. The demo only shows how long it
// ran; the file stays where it was written. The demo makes one recorder for each note.
class DemoVoiceRecorder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts recording into `filePath`; false when there is no microphone or the recorder
    // cannot start (nothing is recording then).
    virtual bool start(const QString &filePath) = 0;
    // Stops a recording; nothing when none runs. The microphone may let go of the file a moment
    // later.
    virtual void stop() = 0;
    // Stops a recording, if any, and deletes this object from the event loop once the microphone
    // has let go of the file (destroyed() tells); the caller lets go of it. Nothing else is
    // signalled any more.
    virtual void finishThenDelete()
    {
        stop();
        deleteLater();
    }
    virtual bool isRecording() const = 0;
    // Whether there is a microphone to record from at all (a start that failed with one is
    // another problem).
    virtual bool hasMicrophone() const { return true; }

Q_SIGNALS:
    // The recording broke off on its own (the device went away, the encoder failed).
    void failed();
};

// Records the default microphone through the composer's capture (MediaVoiceCapture): MPEG-4
// AAC, 44100 Hz, one channel, 96000 bit/s, high quality. On this desktop "microphone access"
// means an audio input exists. A stop hands the recording to the capture, which finishes it and
// goes from the event loop once Qt's recorder has stopped: Qt's recorder, destroyed in the middle
// of its stop, would wait for it in an event loop of its own, inside whatever ended the demo (a
// click, the sheet's removal, the window's destruction).
class MediaDemoVoiceRecorder final : public DemoVoiceRecorder
{
    Q_OBJECT
public:
    explicit MediaDemoVoiceRecorder(QObject *parent = nullptr);
    // A recording still running is stopped: the microphone never stays open after the demo.
    ~MediaDemoVoiceRecorder() override;

    bool start(const QString &filePath) override;
    void stop() override;
    bool isRecording() const override;
    bool hasMicrophone() const override;
    // Deleted once the capture it stopped has gone.
    void finishThenDelete() override;

private:
    void breakOff();

    std::unique_ptr<MediaVoiceCapture> m_capture;
    // The capture of the stopped recording while it finishes the file.
    QPointer<VoiceCapture> m_finishing;
    bool m_starting = false;
};

} // namespace palomet::ui
