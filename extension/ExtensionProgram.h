#pragma once

#include "ExtensionEndpoints.h"

#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

class QEventLoop;
class QNetworkAccessManager;
class QSocketNotifier;

namespace palomet {
class KeyStore;
class SharedGroupContainer;
} // namespace palomet

namespace palomet::extension {

class NotificationService;
class NetworkLatestMessageFetcher;

// The program's contract with whatever starts it for a push: one request as JSON on standard
// input (ended by a line break or the end of input), exactly one notification content as one
// line of JSON on standard output. A later input line "expire", or SIGTERM, asks for the best
// attempt at once; nothing is written twice. A request that cannot be read writes nothing to
// standard output: its fault goes to standard error and the exit status is 2.
class ExtensionProgram : public QObject
{
    Q_OBJECT
public:
    // Exit statuses besides 0 (content delivered).
    static constexpr int kInvalidRequest = 2;
    static constexpr int kExpiredWithoutRequest = 3;
    static constexpr int kOutputFailed = 4;
    // A request larger than this is refused: a push carries a few kilobytes.
    static constexpr qsizetype kMaxRequestSize = 1 << 20;

    ExtensionProgram(KeyStore &keyStore, SharedGroupContainer &group, ExtensionEndpoints endpoints,
                     QObject *parent = nullptr);
    ~ExtensionProgram() override;

    // Runs the event loop until the content is out (or the request is refused) and returns the
    // exit status. Installs the SIGTERM handler for its duration.
    int exec();

private:
    void readInput();
    void readSignal();
    void takeBytes(const QByteArray &bytes, bool endOfInput);
    void handleRequest(const QByteArray &json);
    void handleCommand(const QByteArray &line);
    void expire();
    void refuse(const QString &reason);
    void finish(int status);

    KeyStore &m_keyStore;
    SharedGroupContainer &m_group;
    ExtensionEndpoints m_endpoints;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<NetworkLatestMessageFetcher> m_fetcher;
    std::unique_ptr<NotificationService> m_service;
    QSocketNotifier *m_input = nullptr;
    QSocketNotifier *m_signal = nullptr;

    QByteArray m_buffer;
    bool m_requestTaken = false;
    // Where the scan for the request's end stands (a JSON object's depth and strings).
    qsizetype m_scanned = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_started = false;
    std::optional<int> m_exitStatus;
    QEventLoop *m_loop = nullptr;
};

} // namespace palomet::extension
