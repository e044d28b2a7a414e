#include "FeedbackForm.h"

#include <palomet/Deployment.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include "async/Spawn.h"
#include "transport/NetworkSession.h"
#include "transport/ReplyWatchdog.h"

namespace palomet::ui {

namespace {

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// One network access manager for every form of the thread: a post under way outlives the form
// that started it (it ends quietly), so it must not die with the form. It is a network session,
// so it is freed while the application object still delivers events: Qt's network thread tidies
// up after each exchange through its own event queue, a turn or two after the answer came, and
// a manager freed with the application object itself (as its child) stopped that thread only
// after event delivery had ended, leaving an exchange that had just ended undeleted.
std::shared_ptr<QNetworkAccessManager> feedbackNetwork()
{
    static thread_local std::shared_ptr<QNetworkAccessManager> network;
    // Null again once the session was freed with an application object.
    static thread_local QPointer<QNetworkAccessManager> live;
    if (!live) {
        network = NetworkSession::create();
        // The form sends no cookies and keeps none.
        network->setCookieJar(nullptr);
        live = network.get();
    }
    return network;
}

// The hold lives as long as the post, also when the form goes first (its window closed while
// Palomet quits).
QCoro::Task<void> runSubmit(QPointer<FeedbackForm> form, QString trimmed,
                            [[maybe_unused]] QuitGate::Hold hold)
{
    if (form)
        co_await form->submitFeedback(std::move(trimmed));
}

} // namespace

QString feedbackFailureDescription(QNetworkReply &reply)
{
    // Qt's own texts name the address, which holds the webhook's identifiers.
    switch (reply.error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The server redirected the request to another site.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("There were too many redirects.");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral(
            "A TLS error occurred and a secure connection to the server cannot be made.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("The Internet connection appears to be offline.");
    default:
        break;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return QStringLiteral("The server responded with status %1.").arg(status.toInt());
    return QStringLiteral("The server's response could not be read.");
}

FeedbackForm::FeedbackForm(QObject *parent)
    : QObject(parent), m_webhookURL(fromView(deployment::feedbackWebhookURL)),
      m_apiKey(fromView(deployment::feedbackAPIKey))
{}

FeedbackForm::~FeedbackForm() = default;

QString FeedbackForm::notConfiguredText()
{
    return QStringLiteral("Feedback is not configured in this build.");
}

void FeedbackForm::setWebhook(const QString &url, const QString &apiKey)
{
    m_webhookURL = url;
    m_apiKey = apiKey;
    Q_EMIT stateChanged();
}

void FeedbackForm::setName(const QString &value)
{
    if (value == m_name)
        return;
    m_name = value;
    Q_EMIT fieldsChanged();
}

void FeedbackForm::setEmail(const QString &value)
{
    if (value == m_email)
        return;
    m_email = value;
    Q_EMIT fieldsChanged();
}

void FeedbackForm::setFeedback(const QString &value)
{
    if (value == m_feedback)
        return;
    m_feedback = value;
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void FeedbackForm::setFeedbackType(const QString &text)
{
    const std::optional<FeedbackType> type = feedbackTypeFromText(text);
    if (!type || *type == m_type)
        return;
    m_type = *type;
    Q_EMIT fieldsChanged();
}

QString FeedbackForm::symbolOfType(const QString &text) const
{
    const std::optional<FeedbackType> type = feedbackTypeFromText(text);
    return type ? feedbackTypeSymbol(*type) : QString();
}

bool FeedbackForm::canSubmit() const
{
    return isConfigured() && !m_isSubmitting && !trimmedFeedback(m_feedback).isEmpty();
}

void FeedbackForm::setShowSuccess(bool value)
{
    if (value == m_showSuccess)
        return;
    m_showSuccess = value;
    Q_EMIT stateChanged();
}

QString FeedbackForm::thankYouText() const
{
    return QStringLiteral("Your feedback has been submitted. We appreciate you helping us "
                          "improve %1!")
        .arg(appName());
}

void FeedbackForm::clearErrorMessage()
{
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    Q_EMIT stateChanged();
}

void FeedbackForm::submit()
{
    const QString text = trimmedFeedback(m_feedback);
    if (text.isEmpty() || m_isSubmitting)
        return;
    m_isSubmitting = true;
    m_errorMessage.reset();
    Q_EMIT stateChanged();
    detach(runSubmit(QPointer<FeedbackForm>(this), text, QuitGate::instance().hold()),
           "feedback post");
}

QCoro::Task<void> FeedbackForm::submitFeedback(QString trimmedText)
{
    const QUrl url(m_webhookURL, QUrl::StrictMode);
    if (m_webhookURL.isEmpty()) {
        finish(notConfiguredText());
        co_return;
    }
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        finish(QStringLiteral("unsupported URL"));
        co_return;
    }

    const QByteArray body = feedbackJson(feedbackEntryNow(m_name, m_email, m_type, trimmedText));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("x-api-key"), m_apiKey.toUtf8());
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QPointer<FeedbackForm> alive(this);
    const std::shared_ptr<QNetworkAccessManager> network = feedbackNetwork();
    // Woken from the event loop, not inside the reply's own signals: the reply is let go of
    // (deleteLater) only after Qt has finished emitting them.
    const detail::ReplyPtr reply(network->post(request, body));
    while (!reply->isFinished())
        co_await detail::ReplyActivity(reply.get(), {}, true);
    if (!alive)
        co_return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (reply->error() == QNetworkReply::NoError && code >= 200 && code <= 299)
        finish(std::nullopt);
    else
        finish(feedbackFailureDescription(*reply));
}

bool FeedbackForm::keepsItsWindowOpen() const
{
    return m_isSubmitting && !QuitGate::instance().isQuitting();
}

void FeedbackForm::finish(std::optional<QString> error)
{
    m_isSubmitting = false;
    if (error)
        m_errorMessage = QStringLiteral("Failed to submit: ") + *error;
    else
        m_showSuccess = true;
    Q_EMIT stateChanged();
    Q_EMIT submitFinished();
}

} // namespace palomet::ui
