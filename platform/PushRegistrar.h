#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace palomet {

// Registration of this installation with the desktop's remote-notification service, which
// knows the application by a device token. A request is answered later, from the event loop,
// by exactly one of the two signals.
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

    // The registrar of the running desktop. Linux has no remote-notification service: the
    // result reports "unsupported" to every request.
    static std::unique_ptr<PushRegistrar> forThisDesktop(QObject *parent = nullptr);

Q_SIGNALS:
    void registered(const QByteArray &deviceToken);
    // `description` is the sentence for the user; `detail` names the failure for the log.
    void registrationFailed(const QString &description, const QString &detail);
};

// The registrar of a desktop without a remote-notification service.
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
        return m_supported ? QString() : UnsupportedPushRegistrar::unsupportedDescription();
    }
    void registerForRemoteNotifications() override;

    void setSupported(bool supported) { m_supported = supported; }
    void setDeviceToken(const QByteArray &token) { m_token = token; }
    // The next answers are this failure instead of a token, until cleared with an empty text.
    void setFailure(const QString &description) { m_failure = description; }
    // While held, requests are only counted; answerPending() answers each of them.
    void setHeld(bool held) { m_held = held; }
    void answerPending();

    int requestCount() const { return m_requests; }

private:
    void answer();

    QByteArray m_token;
    QString m_failure;
    bool m_supported = true;
    bool m_held = false;
    int m_requests = 0;
    int m_pending = 0;
};

} // namespace palomet
