#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palomet {

namespace {

constexpr std::array<int, 3> handledSignals = {SIGTERM, SIGINT, SIGHUP};

// The signals that came and were not handed to the event loop yet, one bit each (by their place
// in handledSignals).
std::atomic<unsigned> g_pending{0};
// The write end of the pair while an object exists: a byte there wakes its notifier, which then
// reads g_pending. -1 while none exists.
std::atomic<int> g_wakeFd{-1};
// The handlers were put in place: by keepFromTheStart(), or by the first object.
std::atomic<bool> g_handlersInPlace{false};

// Read and written by the handler, which may run on any thread at any moment.
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

unsigned bitOf(int signalNumber)
{
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        if (handledSignals[i] == signalNumber)
            return 1u << i;
    }
    return 0;
}

// Async-signal-safe.
void wake(int fd)
{
    const char byte = 1;
    (void)::write(fd, &byte, 1);
}

void onSignal(int signalNumber)
{
    const int saved = errno;
    // Noted first, and only then the loop woken where there is one. An object that is being made
    // publishes its write end first and looks at the notes after, so each signal is seen by
    // the one or the other (both may be: a wake with nothing noted does nothing).
    g_pending.fetch_or(bitOf(signalNumber));
    const int fd = g_wakeFd.load();
    if (fd >= 0)
        wake(fd);
    errno = saved;
}

void putHandlersInPlace()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: each is taken once, the default action is back as it comes: a second one
    // (systemd's, the session's, a second Ctrl+C) ends a start or a quit that hangs at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    g_handlersInPlace = true;
}

} // namespace

void TerminationSignals::keepFromTheStart()
{
    putHandlersInPlace();
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    Q_ASSERT(g_wakeFd.load() < 0);
    if (!g_handlersInPlace)
        putHandlersInPlace();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        // Nothing could reach the loop: the default actions are back, and one that came already
        // ends the process now, as it would have without the handlers.
        for (const int signalNumber : handledSignals)
            ::signal(signalNumber, SIG_DFL);
        const unsigned pending = g_pending.exchange(0);
        for (std::size_t i = 0; i < handledSignals.size(); ++i) {
            if (pending & (1u << i))
                ::raise(handledSignals[i]);
        }
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    g_wakeFd = m_fds[1];
    // Those kept so far (since the start of main, or while no object existed) are answered once
    // the loop runs, as one that comes from now on.
    if (g_pending.load() != 0)
        wake(m_fds[1]);
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    g_wakeFd = -1;
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignals::readSignals()
{
    char bytes[16];
    while (::read(m_fds[0], bytes, sizeof bytes) > 0) {
    }
    const unsigned pending = g_pending.exchange(0);
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        if (pending & (1u << i))
            Q_EMIT received(handledSignals[i]);
    }
}

} // namespace palomet
