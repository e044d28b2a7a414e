/*
 * Builds the status and log texts for push registration. The two helpers that describe an error
 * rethrow the stored exception and catch it again on the spot, one giving its bare message, the
 * other its type as well. The failure log line uses both on the same error.
 */
#include "PushRegistrationRules.h"

#include "PMPushConfiguration.h"
#include "Timestamps.h"

#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace palomet {

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter; when it fails,
    // the mangled name is used instead.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

QString descriptionOf(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so this case must leave first.
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

QString pushRegisteredStatusText(const QDateTime &registeredAt)
{
    return QStringLiteral("Push registered (") + shortDateTimeText(registeredAt) +
           QStringLiteral(").");
}

QString pushRegistrationFailedStatusText(const QString &description)
{
    return QStringLiteral("Push registration failed: ") + description;
}

QString pushRegistrationFailedLogText(const QString &reason, std::exception_ptr error)
{
    // One arg() call fills the three markers in a single pass, so a "%1" inside an error's message
    // stays literal.
    return QStringLiteral("Push registration failed reason=%1: %2 detail=%3")
        .arg(reason, descriptionOf(error), errorDetailText(error));
}

QString pushConfigAtFailureLogText(const PMPushConfiguration &configuration)
{
    QString host = QUrl(configuration.endpointURL.trimmed()).host();
    if (host.isEmpty())
        host = QStringLiteral("?");
    return QStringLiteral("Push config at failure: endpoint.host=%1 p256dh.len=%2 auth.len=%3")
        .arg(host, QString::number(configuration.p256dh.size()),
             QString::number(configuration.auth.size()));
}

QString errorDetailText(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on a polymorphic reference gives the thrown type: std::runtime_error("x") yields
        // "std::runtime_error: x".
        return typeName(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace palomet
