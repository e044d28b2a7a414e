#include "WakeupFetch.h"

#include "ExtensionLog.h"
#include "FetchNetworkError.h"
#include "NSEError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace palomet::extension {

namespace {

// Whether the reply ended without any HTTP answer (connection refused or reset, DNS, TLS...).
bool failedInTransport(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::NoError &&
           !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Only the fetch's own connections go: the reply's internal ones carry the abort to the
// network thread.
void dropReply(QPointer<QNetworkReply> &reply, QObject *receiver)
{
    if (!reply)
        return;
    QNetworkReply *r = reply.data();
    reply = nullptr;
    QObject::disconnect(r, nullptr, receiver, nullptr);
    r->abort();
    r->deleteLater();
}

} // namespace

WakeupFetch::WakeupFetch(QNetworkAccessManager *network, ExtensionEndpoints endpoints,
                         std::shared_ptr<ExtensionClock> clock, QObject *parent)
    : QObject(parent), m_network(network), m_endpoints(std::move(endpoints)),
      m_clock(std::move(clock))
{}

WakeupFetch::~WakeupFetch()
{
    m_finished = true;
    dropReply(m_receive, this);
    dropReply(m_send, this);
}

void WakeupFetch::start(const NSEAuthData &auth, Done done)
{
    m_requests = buildFetchRequests(auth);
    m_headers = makeRequestHeaders(auth, m_endpoints, m_clock->wallNow());
    m_webClientHost = auth.hasRequiredCookies();
    m_parser.emplace(auth.requestCrypto, m_requests.requestID);
    m_done = std::move(done);

    m_receive = post(m_endpoints.messagingURL(m_webClientHost, QStringLiteral("ReceiveMessages")),
                     m_requests.receiveBody);
    connect(m_receive, &QNetworkReply::readyRead, this, &WakeupFetch::onReceiveData);
    connect(m_receive, &QNetworkReply::finished, this, &WakeupFetch::onReceiveFinished);
    connect(m_receive, &QNetworkReply::uploadProgress, this, &WakeupFetch::armReceiveIdle);
    armReceiveIdle();
    // The long poll gets a head start, so that the answer finds it open.
    m_pause = m_clock->start(kSendDelay, [this] { startSend(); });
}

QNetworkReply *WakeupFetch::post(const QString &url, const QByteArray &body)
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &field : m_headers)
        request.setRawHeader(field.first, field.second);
    // The headers above are the whole truth: no cookie jar, no cached credentials.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return m_network->post(request, body);
}

void WakeupFetch::startSend()
{
    m_pause.reset();
    if (m_finished)
        return;
    m_send = post(m_endpoints.messagingURL(m_webClientHost, QStringLiteral("SendMessage")),
                  m_requests.sendBody);
    connect(m_send, &QNetworkReply::finished, this, &WakeupFetch::onSendFinished);
    connect(m_send, &QNetworkReply::uploadProgress, this, &WakeupFetch::armSendIdle);
    connect(m_send, &QNetworkReply::downloadProgress, this, &WakeupFetch::armSendIdle);
    armSendIdle();
}

// Both time limits are idle limits, as for a URL request: they restart whenever bytes move.
void WakeupFetch::armReceiveIdle()
{
    m_receiveIdle = m_clock->start(kReceiveIdleTimeout, [this] {
        if (m_finished || !m_receive)
            return;
        m_receiveError = std::make_exception_ptr(FetchNetworkError::timedOut("receive"));
        dropReply(m_receive, this);
        m_receiveEnded = true;
        if (m_sendComplete)
            endAfterSend();
    });
}

void WakeupFetch::armSendIdle()
{
    m_sendIdle = m_clock->start(kSendIdleTimeout, [this] {
        if (m_finished || !m_send)
            return;
        finish(std::make_exception_ptr(FetchNetworkError::timedOut("send")));
    });
}

void WakeupFetch::onReceiveData()
{
    if (m_finished || !m_receive)
        return;
    armReceiveIdle();
    if (m_parser->feed(m_receive->readAll()))
        finish(m_parser->error());
}

void WakeupFetch::onReceiveFinished()
{
    if (m_finished || !m_receive)
        return;
    if (m_receive->bytesAvailable() > 0 && m_parser->feed(m_receive->readAll())) {
        finish(m_parser->error());
        return;
    }
    // An HTTP status of any kind (an expired session answers 401) ends the stream normally: it
    // only means that no list answer came.
    if (failedInTransport(m_receive) && m_receive->error() != QNetworkReply::OperationCanceledError)
        m_receiveError = std::make_exception_ptr(
            FetchNetworkError::transport(m_receive->error(), m_receive->errorString()));
    m_receive->deleteLater();
    m_receive = nullptr;
    m_receiveIdle.reset();
    m_receiveEnded = true;
    if (m_sendComplete)
        endAfterSend();
}

void WakeupFetch::onSendFinished()
{
    if (m_finished || !m_send)
        return;
    QNetworkReply *send = m_send;
    m_sendIdle.reset();
    if (failedInTransport(send)) {
        finish(std::make_exception_ptr(
            FetchNetworkError::transport(send->error(), send->errorString())));
        return;
    }
    const int status = send->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        // The service refused the request, so no answer will come: waiting out the full time
        // limit could outlast the host's deadline.
        finish(std::make_exception_ptr(FetchNetworkError::httpStatus(status)));
        return;
    }
    send->deleteLater();
    m_send = nullptr;
    m_sendComplete = true;
    if (m_receiveEnded) {
        endAfterSend();
        return;
    }
    m_answerLimit = m_clock->start(kAnswerTimeout, [this] {
        if (!m_finished)
            finish(std::make_exception_ptr(NSEError(NSEError::longPollTimedOut)));
    });
}

void WakeupFetch::endAfterSend()
{
    finish(m_receiveError);
}

void WakeupFetch::finish(std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_pause.reset();
    m_receiveIdle.reset();
    m_sendIdle.reset();
    m_answerLimit.reset();
    dropReply(m_receive, this);
    dropReply(m_send, this);

    std::optional<client::ListConversationsResponse> list;
    if (!error && m_parser && m_parser->response())
        list = *m_parser->response();
    // From the event loop, so that the receiver may drop this fetch in its callback.
    QMetaObject::invokeMethod(
        this,
        [this, list = std::move(list), error] {
            if (m_done)
                std::exchange(m_done, nullptr)(list, error);
        },
        Qt::QueuedConnection);
}

} // namespace palomet::extension
