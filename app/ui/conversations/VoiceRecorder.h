#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QMediaCaptureSession;
class QMediaRecorder;
class QAudioInput;
class QTimer;

namespace palomet::ui {

// The composer's voice messages: records the default microphone as AAC in MPEG-4 (44.1 kHz, one
// channel, 96 kbit/s, high quality) into "voice-<UUID>.m4a" in the "voice-recordings" folder of
// the temporary directory, and on stop hands the finished file over for sending, or deletes it.
//
// A recording belongs to the conversation it was started in: recordingFinished names it, so the
// file goes there even when another conversation is open by the time it stops. While a start is
// under way (the recorder opens its device asynchronously) another start does nothing, so two
// quick presses can never run two recorders.
class VoiceRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY stateChanged)
    Q_PROPERTY(QString conversationID READ conversationID NOTIFY stateChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY stateChanged)
    // The folder recordings go to; "voice-recordings" in the temporary directory unless set.
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)

public:
    enum class State { Idle, Starting, Recording, Stopping };

    explicit VoiceRecorder(QObject *parent = nullptr);
    // A recording still running is stopped and its file deleted.
    ~VoiceRecorder() override;

    State state() const { return m_state; }
    bool isRecording() const { return m_state == State::Recording; }
    // Starting, recording or finishing a file.
    bool isBusy() const { return m_state != State::Idle; }
    QString conversationID() const { return m_conversationID; }
    QString filePath() const { return m_filePath; }
    QString directory() const;
    void setDirectory(const QString &directory);

    // Starts a recording for the conversation. Does nothing unless idle. "Permission" on this
    // desktop means that an audio input exists.
    Q_INVOKABLE void start(const QString &conversationID);
    // Stops: with `send`, a non-empty file is handed over through recordingFinished (and the
    // receiver deletes it once sent) and an empty one is reported and deleted; without, the file
    // is deleted. A start still under way is abandoned the same way.
    Q_INVOKABLE void stop(bool send);

    // The texts the view shows through the application model's error message.
    static QString permissionDeniedText();
    static QString emptyRecordingText();
    static QString startFailedText(const QString &description);

Q_SIGNALS:
    void stateChanged();
    void directoryChanged();
    // A recording runs: the view clears an error that was showing.
    void started();
    // A failure to show. With `onlyWhenNoError`, an error already showing stays.
    void failed(const QString &text, bool onlyWhenNoError);
    // The finished file of a recording made in `conversationID`, to send and then delete.
    void recordingFinished(const QString &filePath, const QString &conversationID);

private:
    void setState(State state);
    void onRecorderStateChanged();
    void onRecorderError();
    void finishStop();
    void releaseRecorder();
    void fail(const QString &text, bool onlyWhenNoError);

    State m_state = State::Idle;
    QString m_directory;
    QString m_conversationID;
    QString m_filePath;
    bool m_sendOnStop = false;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    QTimer *m_stopDeadline = nullptr;
};

} // namespace palomet::ui
