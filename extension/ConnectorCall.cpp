/*
 * Turns the loosely typed arguments of a D-Bus call into a ConnectorCall, or into nullopt as soon
 * as a required value is missing or has the wrong type. The member name gives the kind and the
 * interface gives the version; version1 then reads by position and version2 by dictionary key.
 * Both use the same small readers, which compare exact types because QVariant's own conversions
 * would quietly turn a number into text.
 */
#include "ConnectorCall.h"

#include "UnifiedPush.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QVariantMap>

namespace palomet::extension {

namespace {

// A value as QtDBus delivers it: a variant inside the map arrives unwrapped, a top-level one as
// QDBusVariant.
QVariant plain(const QVariant &value)
{
    // Only one layer is removed; a variant inside a variant stays wrapped and fails the type
    // checks of the callers.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

std::optional<QString> text(const QVariant &value)
{
    const QVariant v = plain(value);
    // A missing argument or key yields an invalid QVariant, which fails this test too, so callers
    // need no separate check for absence.
    if (v.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> bytes(const QVariant &value)
{
    const QVariant v = plain(value);
    if (v.metaType() == QMetaType::fromType<QByteArray>())
        return v.toByteArray();
    // Some distributors send the body as a string (version 2 allows it).
    if (v.metaType() == QMetaType::fromType<QString>())
        return v.toString().toUtf8();
    return std::nullopt;
}

std::optional<QVariantMap> dictionary(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return value.toMap();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // qdbus_cast does not report a mismatch, so the signature is checked first: an a{ss}, for
    // example, is refused here instead of giving a wrong map.
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return std::nullopt;
    return qdbus_cast<QVariantMap>(argument);
}

std::optional<ConnectorCall::Kind> kindOf(const QString &member)
{
    // Names are matched exactly, including case: "message" gives nullopt.
    if (member == QLatin1String("Message"))
        return ConnectorCall::Kind::Message;
    if (member == QLatin1String("NewEndpoint"))
        return ConnectorCall::Kind::NewEndpoint;
    if (member == QLatin1String("Unregistered"))
        return ConnectorCall::Kind::Unregistered;
    return std::nullopt;
}

std::optional<ConnectorCall> version1(ConnectorCall call, const QVariantList &args)
{
    // QList::value returns an invalid QVariant past the end, so a short or empty list can be read
    // before its size is checked.
    const auto token = text(args.value(0));
    if (!token)
        return std::nullopt;
    // Only presence and type count here; an empty token passes.
    call.token = *token;
    switch (call.kind) {
    case ConnectorCall::Kind::Message: {
        const auto body = bytes(args.value(1));
        const auto id = text(args.value(2));
        // The count must be exact: a Message with two arguments is refused, and so is one with
        // four.
        if (args.size() != 3 || !body || !id)
            return std::nullopt;
        call.message = *body;
        call.id = *id;
        return call;
    }
    case ConnectorCall::Kind::NewEndpoint: {
        const auto endpoint = text(args.value(1));
        if (args.size() != 2 || !endpoint)
            return std::nullopt;
        call.endpoint = *endpoint;
        return call;
    }
    case ConnectorCall::Kind::Unregistered:
        if (args.size() != 1)
            return std::nullopt;
        return call;
    }
    return std::nullopt;
}

std::optional<ConnectorCall> version2(ConnectorCall call, const QVariantList &args)
{
    // The count is strict for the single dictionary, but unknown keys inside it are ignored.
    if (args.size() != 1)
        return std::nullopt;
    const auto map = dictionary(args.constFirst());
    if (!map)
        return std::nullopt;
    const auto token = text(map->value(QStringLiteral("token")));
    if (!token)
        return std::nullopt;
    call.token = *token;
    switch (call.kind) {
    case ConnectorCall::Kind::Message: {
        const auto body = bytes(map->value(QStringLiteral("message")));
        // Unlike the identifier, the body is required; an empty one is accepted as long as it is
        // bytes or text.
        if (!body)
            return std::nullopt;
        call.message = *body;
        // The identifier is optional; one of another type counts as none.
        call.id = text(map->value(QStringLiteral("id"))).value_or(QString());
        return call;
    }
    case ConnectorCall::Kind::NewEndpoint: {
        const auto endpoint = text(map->value(QStringLiteral("endpoint")));
        if (!endpoint)
            return std::nullopt;
        call.endpoint = *endpoint;
        return call;
    }
    case ConnectorCall::Kind::Unregistered:
        return call;
    }
    return std::nullopt;
}

} // namespace

std::optional<ConnectorCall> ConnectorCall::fromArguments(const QString &interface,
                                                          const QString &member,
                                                          const QVariantList &arguments)
{
    const auto kind = kindOf(member);
    if (!kind)
        return std::nullopt;
    ConnectorCall call;
    call.kind = *kind;
    // D-Bus lets a caller leave out the interface. Such a call matches neither version and is
    // refused, since the member names alone do not tell the versions apart.
    if (interface == QLatin1String(unifiedpush::connector1Interface)) {
        call.version = 1;
        return version1(std::move(call), arguments);
    }
    if (interface == QLatin1String(unifiedpush::connector2Interface)) {
        call.version = 2;
        return version2(std::move(call), arguments);
    }
    return std::nullopt;
}

} // namespace palomet::extension
