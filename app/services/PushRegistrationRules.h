#pragma once

#include <QDateTime>
#include <QString>

#include <exception>

namespace palomet {

struct PMPushConfiguration;

// Why push registration is asked for, and how long the request waits before it registers. A
// newer request replaces a waiting one, so a burst of triggers registers once.
struct PushRegistrationTrigger
{
    QString reason;
    double delaySeconds = 0;

    // A stored session connected at start-up.
    static PushRegistrationTrigger startup() { return {QStringLiteral("startup"), 0.2}; }
    // A pairing succeeded.
    static PushRegistrationTrigger pairSuccess() { return {QStringLiteral("pair_success"), 0.2}; }
    // The session's token was refreshed.
    static PushRegistrationTrigger authTokenRefreshed()
    {
        return {QStringLiteral("auth_token_refreshed"), 0.5};
    }
    // The push configuration changed (relay registration, push or sync settings).
    static PushRegistrationTrigger configChanged()
    {
        return {QStringLiteral("config_changed"), 0.8};
    }
    // The reason of the registration a successful reconnect runs at once (it is not scheduled).
    static QString reconnectReason() { return QStringLiteral("reconnect"); }
};

// The settings' status line after a registration.
QString pushRegisteredStatusText(const QDateTime &registeredAt);
QString pushRegistrationFailedStatusText(const QString &description);

// The two log lines of a failed registration. The endpoint is a capability (whoever knows it can
// push to this user), so only its host is written, never its address or a prefix of it.
QString pushRegistrationFailedLogText(const QString &reason, std::exception_ptr error);
QString pushConfigAtFailureLogText(const PMPushConfiguration &configuration);

// An error's kind and description for a "detail=" part of a log line: its type name, then its
// description.
QString errorDetailText(std::exception_ptr error);

} // namespace palomet
