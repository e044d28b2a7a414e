#pragma once

#include "QuitGate.h"
#include "async/Clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace palomet::ui {

class VoiceCapture;

// The composer's voice messages: records the default microphone as AAC in MPEG-4 (44.1 kHz, one
// channel, 96 kbit/s, high quality) into "voice-<UUID>.m4a" in the "voice-recordings" folder of
// the user's private temporary folder (0700, the file 0600), and on stop hands the finished file
// over for sending, or deletes it.
//
// A recording belongs to the conversation it was started in: recordingFinished names it, so the
// file goes there even when another conversation is open by the time it stops. While a start is
// under way (the recorder opens its device asynchronously) another start does nothing, so two
// quick presses can never run two recorders. A recording begins once sound reaches its file: a
// capture that hears nothing within startDeadline is replaced by a fresh one (the audio source of
// a new capture now and then never comes up, and stays silent for good), and after startAttempts
// silent ones the start is given up, so the button always comes back.
//
// When Palomet ends (QuitGate::finishRequested), a recording under way stops and is kept as one
// stopped with stopAndKeep; the recorder holds the quit until its file is finished and handed
// over, so that the recording is kept, and the microphone closed, before the event loop ends.
class VoiceRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY stateChanged)
    Q_PROPERTY(QString conversationID READ conversationID NOTIFY stateChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY stateChanged)
    // The folder recordings go to; "voice-recordings" in the private temporary folder unless set.
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)

public:
    enum class State { Idle, Starting, Recording, Stopping };

    // Where time and the microphone come from; tests replace them.
    struct Services
    {
        std::shared_ptr<Clock> clock = Clock::system();
        std::function<bool()> hasAudioInput;
        std::function<std::unique_ptr<VoiceCapture>()> makeCapture;
    };
    // The services of recorders made from now on (QML makes them without arguments).
    static void setDefaultServices(Services services);
    static Services defaultServices();

    // How long a capture may take to deliver its first sound, how many captures a start tries,
    // and how long a stopping recorder may take to finish its file.
    static constexpr Clock::Duration startDeadline = std::chrono::seconds(5);
    static constexpr int startAttempts = 5;
    static constexpr Clock::Duration stopDeadline = std::chrono::seconds(5);

    explicit VoiceRecorder(QObject *parent = nullptr);
    VoiceRecorder(Services services, QObject *parent = nullptr);
    // A recording still running is stopped and its file deleted. One being stopped to be sent
    // or kept is kept (QuitGate::keepLeftRecording) once the capture has finished the file, or at
    // the stop's deadline; Palomet's end waits for that.
    ~VoiceRecorder() override;

    State state() const { return m_state; }
    bool isRecording() const { return m_state == State::Recording; }
    // Starting, recording or finishing a file.
    bool isBusy() const { return m_state != State::Idle; }
    QString conversationID() const { return m_conversationID; }
    QString filePath() const { return m_filePath; }
    QString directory() const;
    void setDirectory(const QString &directory);

    // Starts a recording for the conversation. Does nothing unless idle, nor while Palomet
    // ends.
    Q_INVOKABLE void start(const QString &conversationID);
    // Stops: with `send`, a non-empty file is handed over through recordingFinished (and the
    // receiver takes care of it from then on) and an empty one is reported and deleted; without,
    // the file is deleted. A start still under way is abandoned the same way.
    Q_INVOKABLE void stop(bool send);
    // Stops without the user's asking (the window was hidden): a non-empty file is handed over
    // through recordingKept, to be offered for sending later; an empty one is deleted quietly.
    // A start still under way is abandoned, with nothing recorded.
    Q_INVOKABLE void stopAndKeep();

    // The texts the view shows through the application model's error message.
    static QString noMicrophoneText();
    static QString emptyRecordingText();
    static QString startFailedText(const QString &description);
    static QString fileNotMadeText();

Q_SIGNALS:
    void stateChanged();
    void directoryChanged();
    // A recording runs: the view clears an error that was showing.
    void started();
    // A failure to show. With `onlyWhenNoError`, an error already showing stays.
    void failed(const QString &text, bool onlyWhenNoError);
    // The finished file of a recording made in `conversationID`, to send.
    void recordingFinished(const QString &filePath, const QString &conversationID);
    // The file of a recording stopped with stopAndKeep, to keep for the user.
    void recordingKept(const QString &filePath, const QString &conversationID);

private:
    // What becomes of the file once the recorder has finished it.
    enum class Outcome { discard, send, keep };
    void stopWith(Outcome outcome);
    void setState(State state);
    QString makeRecordingFile();
    void recordInto(const QString &path);
    void onCaptureRecording();
    void onCaptureFailed(const QString &description);
    void abandonStart(const QString &text);
    void finishStop();
    void releaseCapture();
    void schedule(Clock::Duration delay, void (VoiceRecorder::*onTimeout)());
    void cancelTimer();
    void startTimedOut();
    void finishForQuit();
    void keepOnceFinished();

    Services m_services;
    State m_state = State::Idle;
    QString m_directory;
    QString m_conversationID;
    QString m_filePath;
    Outcome m_outcome = Outcome::discard;
    int m_attemptsLeft = 0;
    std::unique_ptr<VoiceCapture> m_capture;
    Clock::TimerId m_timer = 0;
    Clock::TimePoint m_stopDeadlineAt{};
    // Held while a stop is under way: Palomet's end waits for the file.
    QuitGate::Hold m_quitHold;
};

} // namespace palomet::ui
