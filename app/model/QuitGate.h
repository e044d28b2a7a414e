#pragma once

#include <QObject>
#include <QPointer>

namespace palomet {

// Work that has to end before Palomet does and that takes a moment: a voice recording that the
// recorder is still writing out, then moving to where the next start finds it; the demo's voice
// note, deleted once its recorder has let go of the file; a feedback post waiting for the
// webhook's answer. While such work runs it holds the gate, and Palomet's quit lets the event
// loop end only once no hold is left (or its bound has passed, see PalometApp). When the quit
// comes, finishRequested asks every part to end what it does now rather than wait for the user.
//
// One per process (the recorders are made by QML, which hands them nothing), on the event-loop
// thread.
class QuitGate : public QObject
{
    Q_OBJECT
public:
    static QuitGate &instance();

    // Held from hold() until released or destroyed.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold() { release(); }

        void release();
        explicit operator bool() const { return m_held; }

    private:
        friend class QuitGate;
        explicit Hold(QuitGate *gate);

        QPointer<QuitGate> m_gate;
        bool m_held = false;
    };

    [[nodiscard]] Hold hold();
    bool isHeld() const { return m_holds > 0; }

    // The application is ending: finishRequested goes to every part, and isQuitting holds from
    // now on.
    void requestFinish();
    // Palomet is ending: no new work that would have to be waited for (a recording) begins.
    bool isQuitting() const { return m_quitting; }
    // A new application in this process (tests make one after another) starts with no quit.
    void clearQuitting() { m_quitting = false; }

    // A recording whose recorder went (its view torn down) before it could hand the finished
    // file over, to be kept as one stopped at the quit is: recordingLeft goes to whoever keeps
    // recordings. False when nobody does (the caller then deletes it).
    bool keepLeftRecording(const QString &path, const QString &conversationID);

Q_SIGNALS:
    // End now what would otherwise wait for the user (a running recording stops and is kept, the
    // demo's stops and is deleted).
    void finishRequested();
    // The last hold has gone.
    void released();
    // See keepLeftRecording; the receiver takes the file over.
    void recordingLeft(const QString &path, const QString &conversationID);

private:
    void releaseOne();

    int m_holds = 0;
    bool m_quitting = false;
};

} // namespace palomet
