#pragma once

#include "FeedbackPayload.h"
#include "QuitGate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace palomet::ui {

// The feedback form's state and its one post to the feedback webhook: the fields, the chosen
// kind, whether a post is under way, and its outcome (the thank-you or the error text). The
// webhook's address and key are the build's; a build without them says so and sends nothing.
//
// The post carries the key in an "x-api-key" header, so it follows redirects only within the
// webhook's own origin: the key never travels to another host.
//
// A post under way holds Palomet's quit (see QuitGate) until it ends or the quit's bound has
// passed: the feedback is not lost to a quit that comes just after Submit, and the quit is never
// called off by the form's window, which waits only for the user's own closing of it.
class FeedbackForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString feedback READ feedback WRITE setFeedback NOTIFY fieldsChanged)
    // The raw text of the chosen kind ("General Feedback" at first).
    Q_PROPERTY(QString feedbackType READ feedbackType WRITE setFeedbackType NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList feedbackTypes READ feedbackTypes CONSTANT)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY stateChanged)
    Q_PROPERTY(bool showSuccess READ showSuccess WRITE setShowSuccess NOTIFY stateChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY stateChanged)
    Q_PROPERTY(QString thankYouText READ thankYouText CONSTANT)

public:
    static constexpr int kTimeoutMs = 60 * 1000;

    // With the build's webhook.
    explicit FeedbackForm(QObject *parent = nullptr);
    ~FeedbackForm() override;

    // Another webhook (tests point it at a loopback server). An empty address: none.
    void setWebhook(const QString &url, const QString &apiKey);

    static QString appName() { return QStringLiteral("Palomet"); }
    static QString notConfiguredText();

    QString name() const { return m_name; }
    void setName(const QString &value);
    QString email() const { return m_email; }
    void setEmail(const QString &value);
    QString feedback() const { return m_feedback; }
    void setFeedback(const QString &value);
    QString feedbackType() const { return feedbackTypeText(m_type); }
    // A text that is none of the four kinds changes nothing.
    void setFeedbackType(const QString &text);
    QStringList feedbackTypes() const { return feedbackTypeTexts(); }
    Q_INVOKABLE QString symbolOfType(const QString &text) const;

    bool canSubmit() const;
    bool isSubmitting() const { return m_isSubmitting; }
    bool showSuccess() const { return m_showSuccess; }
    void setShowSuccess(bool value);
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool isConfigured() const { return !m_webhookURL.isEmpty(); }
    QString thankYouText() const;

    // The submit button: nothing for a blank feedback or while a post is under way; otherwise
    // the post starts and its outcome lands in showSuccess or errorMessage.
    Q_INVOKABLE void submit();
    // The error alert's "OK": the fields stay as they are.
    Q_INVOKABLE void clearErrorMessage();
    // Whether the window's close waits: while a post is under way, unless Palomet is quitting.
    Q_INVOKABLE bool keepsItsWindowOpen() const;

    // The post of the trimmed text; ends in the form's state, never throws.
    QCoro::Task<void> submitFeedback(QString trimmedText);

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    // The post ended (either way).
    void submitFinished();

private:
    void finish(std::optional<QString> error);

    QString m_webhookURL;
    QString m_apiKey;
    QString m_name;
    QString m_email;
    QString m_feedback;
    FeedbackType m_type = FeedbackType::general;
    bool m_isSubmitting = false;
    bool m_showSuccess = false;
    std::optional<QString> m_errorMessage;
};

// What a failed post says after "Failed to submit: ", without the address or the key.
QString feedbackFailureDescription(QNetworkReply &reply);

} // namespace palomet::ui
