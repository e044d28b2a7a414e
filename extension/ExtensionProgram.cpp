/*
 * Carries one notification request from standard input to standard output. takeBytes cuts the JSON
 * object out of the stream, handleRequest gives it to the NotificationService, and the content
 * that comes back is written as one line before the loop ends. Socket notifiers bring both input
 * and SIGTERM into the event loop; the signal, like an "expire" line, means that time is up. The
 * first status given to finish stands, and later input and expiry are ignored. Request and
 * commands share one buffer, so both may arrive in a single read.
 */
#include "ExtensionProgram.h"

#include "BoundedJson.h"

#include "ExtensionClock.h"
#include "ExtensionLog.h"
#include "LatestMessageFetcher.h"
#include "NotificationService.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palomet::extension {

namespace {

// The write end of the pipe through which SIGTERM reaches the event loop.
int g_signalWriteFd = -1;

// A signal handler may only make async-signal-safe calls, so it just writes a byte; the real work
// happens in readSignal, on the event loop.
void onTerminate(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 't';
    if (g_signalWriteFd >= 0)
        (void)::write(g_signalWriteFd, &byte, 1);
    errno = saved;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool writeLine(FILE *stream, const QByteArray &bytes)
{
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) ==
                             std::size_t(bytes.size()) &&
                         std::fputc('\n', stream) != EOF;
    // stdio buffers its output, so a failed write may show only at the flush. The flush comes
    // first in the condition and therefore runs even after a short write.
    return std::fflush(stream) == 0 && written;
}

} // namespace

ExtensionProgram::ExtensionProgram(KeyStore &keyStore, SharedGroupContainer &group,
                                   ExtensionEndpoints endpoints, QObject *parent)
    : QObject(parent), m_keyStore(keyStore), m_group(group), m_endpoints(std::move(endpoints)),
      m_network(new QNetworkAccessManager(this))
{
    m_fetcher = std::make_unique<NetworkLatestMessageFetcher>(m_group, m_network, m_endpoints,
                                                              ExtensionClock::system());
    m_service = std::make_unique<NotificationService>(m_keyStore, m_group, *m_fetcher);
}

ExtensionProgram::~ExtensionProgram()
{
    // The service's pending work refers to the fetcher: it goes first.
    m_service.reset();
    m_fetcher.reset();
}

int ExtensionProgram::exec()
{
    // The loop reads fds[0] and the handler writes fds[1]. Both are non-blocking: the drain in
    // readSignal must end once the socket is empty, and a full socket must not stall the handler.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcExtension) << "[NSE] Could not set up the termination signal";
        return 1;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Set before the handler is installed, so that the first SIGTERM already finds a descriptor.
    g_signalWriteFd = fds[1];
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // System calls that SIGTERM interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous);
    // A host that stops reading makes the write fail; it must not kill the program.
    struct sigaction ignore = {};
    struct sigaction previousPipe = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);

    m_signal = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_signal, &QSocketNotifier::activated, this, &ExtensionProgram::readSignal);
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, &ExtensionProgram::readInput);

    QEventLoop loop;
    m_loop = &loop;
    // If the status is already known, the loop is not entered: finish had no loop to stop at that
    // time, and exec would wait for an exit that was already asked for.
    const int status = m_exitStatus ? *m_exitStatus : loop.exec();
    m_loop = nullptr;

    ::sigaction(SIGTERM, &previous, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    // Cleared after the old handler is back and before the sockets close, so that no signal writes
    // to a closed or reused descriptor.
    g_signalWriteFd = -1;
    delete m_signal;
    m_signal = nullptr;
    delete m_input;
    m_input = nullptr;
    ::close(fds[0]);
    ::close(fds[1]);
    return status;
}

void ExtensionProgram::readSignal()
{
    char bytes[16];
    // The notifier fires as long as bytes are left, so all are taken; several signals then count
    // as one expiry.
    while (::read(m_signal->socket(), bytes, sizeof bytes) > 0) {
    }
    expire();
}

void ExtensionProgram::readInput()
{
    char chunk[65536];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A descriptor at its end stays readable, so a notifier left enabled would fire without pause.
    if (n <= 0) {
        // End of input (or an input that cannot be read): nothing more will come.
        m_input->setEnabled(false);
        takeBytes({}, true);
        return;
    }
    takeBytes(QByteArray(chunk, n), false);
}

void ExtensionProgram::takeBytes(const QByteArray &bytes, bool endOfInput)
{
    if (m_exitStatus)
        return;
    m_buffer.append(bytes);
    if (!m_requestTaken) {
        // Follows the JSON text until its top-level object closes.
        for (; m_scanned < m_buffer.size(); ++m_scanned) {
            // The scan state lives in members, so each byte is examined once and a string or
            // escape split between two reads is still followed correctly.
            const char c = m_buffer[m_scanned];
            if (!m_started) {
                if (isBlank(c))
                    continue;
                if (c != '{')
                    return refuse(QStringLiteral("the request must be a JSON object"));
                m_started = true;
            }
            if (m_inString) {
                // Brackets inside strings must not count: in {"a":"}"} only the last brace closes
                // the object. An escaped quote does not end the string.
                if (m_escaped)
                    m_escaped = false;
                else if (c == '\\')
                    m_escaped = true;
                else if (c == '"')
                    m_inString = false;
                continue;
            }
            if (c == '"') {
                m_inString = true;
            } else if (c == '{' || c == '[') {
                // Refused here rather than by the parse: no need to keep a megabyte of brackets.
                if (++m_depth > kMaxJsonDepth)
                    return refuse(QStringLiteral("the request nests deeper than %1 levels")
                                      .arg(kMaxJsonDepth));
            } else if ((c == '}' || c == ']') && --m_depth == 0) {
                // For {"a":[1]} the depth runs 1, 2, 1, 0, so the request ends at the last brace.
                // The kinds of bracket are not matched here; judging the text is left to the
                // parse.
                const QByteArray request = m_buffer.left(m_scanned + 1);
                // Done before the request is handled, so the buffer holds only what follows it and
                // an expiry from now on goes to the service.
                m_buffer.remove(0, m_scanned + 1);
                m_requestTaken = true;
                handleRequest(request);
                break;
            }
        }
        if (!m_requestTaken) {
            // Measures a request that is still open. Leading blanks count too, since they stay in
            // the buffer.
            if (m_buffer.size() > kMaxRequestSize)
                return refuse(
                    QStringLiteral("the request is larger than %1 bytes").arg(kMaxRequestSize));
            if (endOfInput)
                return refuse(m_started ? QStringLiteral("the input ended inside the request")
                                        : QStringLiteral("no request on standard input"));
            return;
        }
    }
    // After the request, the input is commands, one per line.
    qsizetype lineEnd;
    // A command may end the program, and the lines after it are then left unread.
    while (!m_exitStatus && (lineEnd = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(lineEnd);
        m_buffer.remove(0, lineEnd + 1);
        handleCommand(line);
    }
    // The last command counts even without a line break.
    if (endOfInput && !m_buffer.isEmpty()) {
        const QByteArray line = m_buffer;
        m_buffer.clear();
        handleCommand(line);
    }
    // What remains is one unfinished line; dropping an overlong one keeps the buffer from growing
    // without limit.
    if (m_buffer.size() > kMaxRequestSize)
        m_buffer.clear();
}

void ExtensionProgram::handleRequest(const QByteArray &json)
{
    NotificationRequest request;
    try {
        request = NotificationRequest::fromJson(json);
    } catch (const RequestFormatError &e) {
        return refuse(QString::fromUtf8(e.what()));
    }
    m_service->didReceive(request, [this](const NotificationContent &content) {
        // The status follows the write, so 0 means that the whole line was flushed.
        if (writeLine(stdout, content.toJson()))
            return finish(0);
        qCWarning(lcExtension) << "[NSE] Could not write the content to standard output";
        finish(kOutputFailed);
    });
}

void ExtensionProgram::handleCommand(const QByteArray &line)
{
    // Trimming also accepts a line ending in "\r"; any other command is ignored.
    if (line.trimmed() == "expire")
        expire();
}

void ExtensionProgram::expire()
{
    if (m_exitStatus)
        return;
    // Without a request there is no content to return, so the program ends with a status of its
    // own.
    if (!m_requestTaken) {
        qCInfo(lcExtension) << "[NSE] Time expired before a whole request arrived";
        return finish(kExpiredWithoutRequest);
    }
    // No status is set here: the program still waits for the service to hand content to the
    // callback in handleRequest.
    m_service->serviceExtensionTimeWillExpire();
}

void ExtensionProgram::refuse(const QString &reason)
{
    qCWarning(lcExtension).noquote() << "[NSE] Invalid request:" << reason;
    finish(kInvalidRequest);
}

void ExtensionProgram::finish(int status)
{
    if (m_exitStatus)
        return;
    m_exitStatus = status;
    // exec sets both pointers and clears them again, hence the tests.
    if (m_input)
        m_input->setEnabled(false);
    if (m_loop)
        m_loop->exit(status);
}

} // namespace palomet::extension
