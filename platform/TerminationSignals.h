#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace palomet {

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the event-loop thread, so that the desktop's
// logout, systemd, a closed terminal and Ctrl+C end the application through its own quit, which
// writes out what it keeps. The handler only writes the signal's number into a socket pair
// (async-signal-safe); a notifier reads it on the event loop. Each signal is taken once: the
// default action is back for the next one, so that a quit that hangs can still be ended.
// One object per process, made after the application object.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts the earlier handlers back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The handlers are in place (false when the socket pair could not be made: the signals then
    // end the process as before).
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
