/*
 * Shows the desktop's file dialog through the XDG portal over D-Bus and returns the chosen file.
 * openFile first makes sure the portal is there, then subscribes to the Response signal of the
 * request it is about to make, sends the call, and suspends until the signal arrives. The call's
 * own reply only names the request; the choice comes with the signal. The filter types at the top
 * exist to give the options the D-Bus signature the portal expects.
 */
#include "PortalFileChooser.h"

#include "PlatformLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QUuid>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// The portal's filter: a label and (kind, pattern) pairs, kind 0 being a glob.
struct PortalFilterRule
{
    // An unsigned int goes out as D-Bus type u, so the rule has the signature (us).
    uint kind = 0;
    QString pattern;
};
// Travels as (sa(us)). The streaming operators below must keep this field order, as D-Bus
// structures are matched by position and type.
struct PortalFilter
{
    QString label;
    QList<PortalFilterRule> rules;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.label << filter.rules;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.label >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro must stand at global scope, so the types are declared outside palomet.
Q_DECLARE_METATYPE(PortalFilterRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace palomet {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");

void registerPortalTypes()
{
    // The function-local static makes this run once. Without the registrations QtDBus could not
    // marshal the filters held in a QVariant.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Each pattern becomes a glob rule: the label "Images" with *.png and *.jpg gives ("Images", [(0,
// "*.png"), (0, "*.jpg")]).
PortalFilter portalFilter(const PortalFileChooser::Filter &filter)
{
    PortalFilter out{filter.label, {}};
    for (const QString &pattern : filter.patterns)
        out.rules.append({0, pattern});
    return out;
}

// Receives the one Response of a portal request.
class ResponseReceiver : public QObject
{
    Q_OBJECT
public:
    // Starts as "ended otherwise", so an unanswered receiver does not read as a choice.
    uint code = 2;
    QVariantMap results;
public Q_SLOTS:
    // Connected by name, so its name and parameter types must match the SLOT text in openFile.
    // Both values are stored before the signal, because the waiting coroutine reads them once it
    // resumes.
    void response(uint responseCode, const QVariantMap &responseResults)
    {
        code = responseCode;
        results = responseResults;
        Q_EMIT answered();
    }
Q_SIGNALS:
    void answered();
};

} // namespace

PortalFileChooser::PortalFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) {}

// The id is written in hexadecimal without 0x: 60817415 gives "x11:3a00007".
QString PortalFileChooser::x11ParentWindow(quint64 windowId)
{
    return QStringLiteral("x11:") + QString::number(windowId, 16);
}

QCoro::Task<bool> PortalFileChooser::isAvailable()
{
    // A negative value means not asked yet. The answer is kept either way, failure included, so
    // later calls do not ask the bus again.
    if (m_available >= 0)
        co_return m_available == 1;
    bool available = false;
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        // The version itself is not used: a successful reply is enough to show that the interface
        // exists.
        call << chooserInterface << QStringLiteral("version");
        const QDBusMessage reply = co_await m_bus.asyncCall(call, versionTimeoutMs);
        available = reply.type() == QDBusMessage::ReplyMessage;
        if (!available)
            qCDebug(lcPlatform) << "No file chooser portal:" << reply.errorName();
    }
    m_available = available ? 1 : 0;
    co_return available;
}

QCoro::Task<PortalFileChooser::Result> PortalFileChooser::openFile(Request request)
{
    if (!co_await isAvailable())
        co_return Result{};
    registerPortalTypes();

    // The answer comes as a signal on a request object whose path the token decides: listen
    // before asking, so that a quick answer is not missed.
    const QString token = QStringLiteral("palomet_") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = m_bus.baseService();
    // The request path uses the unique bus name without its colon and with underscores for dots:
    // ":1.42" becomes "1_42".
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath =
        portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Owned by the coroutine, so an early return destroys it, and QtDBus drops its subscription
    // with it.
    auto receiver = std::make_unique<ResponseReceiver>();
    m_bus.connect(portalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"), receiver.get(), SLOT(response(uint, QVariantMap)));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), false);
    if (!request.filters.isEmpty()) {
        QList<PortalFilter> filters;
        for (const Filter &filter : request.filters)
            filters.append(portalFilter(filter));
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
    }
    // The portal wants the folder as a byte string ending in NUL. QByteArray does not count its
    // own terminator, so one is appended to be sent.
    if (!request.folder.isEmpty())
        options.insert(QStringLiteral("current_folder"),
                       QFile::encodeName(request.folder).append('\0'));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface,
                                                       QStringLiteral("OpenFile"));
    call << request.parentWindow << request.title << options;
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    // The argument check guards first() below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "The file chooser portal refused the request:" << reply.errorName();
        co_return Result{};
    }
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (handle != requestPath) {
        // An older portal names the request itself: listen there instead.
        m_bus.disconnect(
            portalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"), receiver.get(), SLOT(response(uint, QVariantMap)));
        m_bus.connect(portalService, handle, QStringLiteral("org.freedesktop.portal.Request"),
                      QStringLiteral("Response"), receiver.get(),
                      SLOT(response(uint, QVariantMap)));
    }
    co_await qCoro(receiver.get(), &ResponseReceiver::answered);
    // 0 chosen, 1 cancelled by the user, 2 ended otherwise.
    Result result;
    if (receiver->code == 1) {
        result.outcome = Outcome::cancelled;
    } else if (receiver->code == 0) {
        const QStringList uris = receiver->results.value(QStringLiteral("uris")).toStringList();
        // An answer of 0 without a file counts as cancelled. With multiple off, the first URI is
        // the choice.
        if (!uris.isEmpty()) {
            result.outcome = Outcome::chosen;
            result.file = QUrl(uris.first());
        } else {
            result.outcome = Outcome::cancelled;
        }
    }
    // For any other code the default Result stands, the same as without a portal or after a
    // refusal.
    co_return result;
}

} // namespace palomet

#include "PortalFileChooser.moc"
