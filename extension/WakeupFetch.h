#pragma once

#include "ExtensionClock.h"
#include "ExtensionEndpoints.h"
#include "FetchRequests.h"
#include "RequestHeaders.h"
#include "StreamParser.h"

#include <QObject>
#include <QPointer>

#include <client.pb.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace palomet::extension {

// One wake-up fetch over the network: opens its own long poll, posts one list request half a
// second later, and takes the phone's answer to that request from the stream. It ends with the
// first of: the answer (or the error of opening it), a transport failure or HTTP error status of
// the list request, the end of the long poll, or 20 s after the list request completed.
class WakeupFetch : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<client::ListConversationsResponse> list,
                                    std::exception_ptr error)>;

    static constexpr std::chrono::milliseconds kSendDelay{500};
    static constexpr std::chrono::milliseconds kSendIdleTimeout{15000};
    static constexpr std::chrono::milliseconds kReceiveIdleTimeout{25000};
    static constexpr std::chrono::milliseconds kAnswerTimeout{20000};

    WakeupFetch(QNetworkAccessManager *network, ExtensionEndpoints endpoints,
                std::shared_ptr<ExtensionClock> clock, QObject *parent = nullptr);
    // Aborts whatever is still under way; `done` is then never called.
    ~WakeupFetch() override;

    // Builds both requests and opens the long poll. Throws what building throws (credentials
    // without token or phone record, a cipher failure). Later, `done` is called exactly once,
    // from the event loop: a list and no error, an error, or neither (the stream ended first).
    void start(const NSEAuthData &auth, Done done);

private:
    void startSend();
    void onReceiveData();
    void onReceiveFinished();
    void onSendFinished();
    void armReceiveIdle();
    void armSendIdle();
    void endAfterSend();
    void finish(std::exception_ptr error);
    QNetworkReply *post(const QString &url, const QByteArray &body);

    QNetworkAccessManager *m_network;
    ExtensionEndpoints m_endpoints;
    std::shared_ptr<ExtensionClock> m_clock;
    Done m_done;

    FetchRequests m_requests;
    HeaderFields m_headers;
    bool m_webClientHost = true;
    std::optional<StreamParser> m_parser;

    QPointer<QNetworkReply> m_receive;
    QPointer<QNetworkReply> m_send;
    std::unique_ptr<ExtensionClock::Timer> m_pause;
    std::unique_ptr<ExtensionClock::Timer> m_receiveIdle;
    std::unique_ptr<ExtensionClock::Timer> m_sendIdle;
    std::unique_ptr<ExtensionClock::Timer> m_answerLimit;

    bool m_sendComplete = false;
    bool m_receiveEnded = false;
    std::exception_ptr m_receiveError;
    bool m_finished = false;
};

} // namespace palomet::extension
