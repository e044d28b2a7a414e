#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace palomet {

// Registration of this installation with the desktop's remote-notification service. Two kinds
// exist: a service that knows the application by a device token (which a push relay then turns
// into a Web Push endpoint), and one that hands out the Web Push endpoint itself (UnifiedPush on
// Linux). A request is answered later, from the event loop, by `registered` or
// `endpointChanged` (after which the endpoint may change again at any time), or by
// `registrationFailed`.
class PushRegistrar : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether this desktop has a remote-notification service at all.
    virtual bool isSupported() const = 0;
    // Why there is none, for the user; empty while isSupported().
    virtual QString unsupportedText() const = 0;
    virtual void registerForRemoteNotifications() = 0;
    // Ends the registration: no push reaches this installation until the next request.
    virtual void unregisterForRemoteNotifications() {}

    // True for a service that hands out the Web Push endpoint itself: no relay is asked.
    virtual bool deliversEndpoints() const { return false; }
    // Whether this installation ever registered (it keeps its identity from then on).
    virtual bool hasRegisteredBefore() const { return false; }
    // The services of this kind on the desktop, by name, and the one in use (empty: none yet).
    // The one in use may be away for a while (restarting, or not started yet at login): it stays
    // the one in use, and is waited for.
    virtual QStringList services() const { return {}; }
    virtual QString currentService() const { return {}; }
    virtual bool isCurrentServiceAway() const { return false; }
    // The one in use has been away for a few minutes: the user is offered the others.
    virtual bool offersServiceChoice() const { return false; }
    // The user's pick among the services; stored, and the one in use from then on.
    virtual void setPreferredService(const QString &name) { (void)name; }

Q_SIGNALS:
    void registered(const QByteArray &deviceToken);
    // The Web Push endpoint the service gave this installation, new or changed.
    void endpointChanged(const QString &endpoint);
    // The service ended the registration (asked to, or on its own).
    void unregistered();
    // `description` is the sentence for the user; `detail` names the failure for the log.
    void registrationFailed(const QString &description, const QString &detail);
    // isSupported(), services(), currentService() or whether it is away or the others are
    // offered changed.
    void availabilityChanged();
    // What the user should know about the service in use, in one sentence (it has been away for
    // a few minutes); empty when that no longer holds.
    void serviceNotice(const QString &text);
};

// The registrar of a system without any remote-notification service: every request is answered
// "unsupported".
class UnsupportedPushRegistrar final : public PushRegistrar
{
    Q_OBJECT
public:
    using PushRegistrar::PushRegistrar;

    static QString unsupportedDescription();

    bool isSupported() const override { return false; }
    QString unsupportedText() const override { return unsupportedDescription(); }
    void registerForRemoteNotifications() override;
};

// A registrar for tests and the playground: hands out a fixed device token, or a failure, when
// asked; answers at once (from the event loop) or when the test says so.
class FakePushRegistrar final : public PushRegistrar
{
    Q_OBJECT
public:
    explicit FakePushRegistrar(QByteArray deviceToken, QObject *parent = nullptr);

    bool isSupported() const override { return m_supported; }
    QString unsupportedText() const override
    {
        if (m_supported)
            return {};
        return m_unsupportedText.isEmpty() ? UnsupportedPushRegistrar::unsupportedDescription()
                                           : m_unsupportedText;
    }
    void registerForRemoteNotifications() override;

    void setSupported(bool supported, const QString &why = QString())
    {
        m_supported = supported;
        m_unsupportedText = why;
        Q_EMIT availabilityChanged();
    }
    void setDeviceToken(const QByteArray &token) { m_token = token; }
    // As a service that hands out endpoints: each answer is this endpoint instead of a token.
    void setEndpoint(const QString &endpoint) { m_endpoint = endpoint; }
    bool deliversEndpoints() const override { return !m_endpoint.isEmpty(); }
    bool hasRegisteredBefore() const override { return m_requests > 0; }
    void unregisterForRemoteNotifications() override { ++m_unregistrations; }
    int unregistrationCount() const { return m_unregistrations; }
    QStringList services() const override { return m_services; }
    QString currentService() const override
    {
        if (!m_away.isEmpty())
            return m_away;
        return m_services.contains(m_preferred) ? m_preferred : m_services.value(0);
    }
    bool isCurrentServiceAway() const override { return !m_away.isEmpty(); }
    bool offersServiceChoice() const override { return m_offered; }
    void setPreferredService(const QString &name) override
    {
        m_preferred = name;
        m_away.clear();
        m_offered = false;
        Q_EMIT availabilityChanged();
    }
    // The one in use, `name`, is away (it stays the one in use); `offered`: for long enough that
    // the others are offered. An empty name: it is back.
    void setAway(const QString &name, bool offered)
    {
        m_away = name;
        m_offered = offered && !name.isEmpty();
        Q_EMIT availabilityChanged();
    }
    void setServices(const QStringList &services)
    {
        m_services = services;
        Q_EMIT availabilityChanged();
    }
    // The next answers are this failure instead of a token, until cleared with an empty text.
    void setFailure(const QString &description) { m_failure = description; }
    // While held, requests are only counted; answerPending() answers each of them.
    void setHeld(bool held) { m_held = held; }
    void answerPending();

    int requestCount() const { return m_requests; }

private:
    void answer();

    QByteArray m_token;
    QString m_endpoint;
    QString m_unsupportedText;
    QStringList m_services;
    QString m_preferred;
    QString m_away;
    bool m_offered = false;
    int m_unregistrations = 0;
    QString m_failure;
    bool m_supported = true;
    bool m_held = false;
    int m_requests = 0;
    int m_pending = 0;
};

} // namespace palomet
