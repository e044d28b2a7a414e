#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace palomet {

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the event-loop thread, so that the desktop's
// logout, systemd, a closed terminal and Ctrl+C end the application through its own quit, which
// writes out what it keeps.
//
// They are the process's own from keepFromTheStart() on, the first line of main(): one that comes
// before the event loop runs is kept (noted, not acted on by default), and this object, once
// made, hands it to the loop. The handler only notes the signal and writes a byte into a socket
// pair (async-signal-safe); a notifier reads it on the event loop. Each signal is taken once: the
// default action is back as it comes, so that a start or a quit that hangs can still be ended by
// a second one. A handler is not inherited by a program that Palomet starts (exec puts the
// default back), and no signal is blocked, so child processes and threads are not affected.
// One object at a time, made after the application object.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // From here on the three signals are kept until an object of this class hands them to the
    // event loop; one that comes when there is none (before it is made, or after it is gone, while
    // the process ends) does not end the process. Call it first in main(), before anything else
    // runs (a library's threads, another handler). A start that ends before the loop runs (a
    // second launch) ends with its own exit code.
    static void keepFromTheStart();

    // Emits received() from the event loop for each signal kept so far and for each that comes
    // while it exists. Puts the handlers in place itself where keepFromTheStart() was not called.
    explicit TerminationSignals(QObject *parent = nullptr);
    // The signals not taken yet are kept again, as before the object was made.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The signals reach the event loop (false when the socket pair could not be made: the
    // signals then end the process by their default action, one kept so far at once).
    bool isInstalled() const { return m_installed; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readSignals();

    int m_fds[2] = {-1, -1};
    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace palomet
