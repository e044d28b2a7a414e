#include "ApplicationService.h"

#include "AppBusNames.h"
#include "PlatformLog.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace palomet {

// The object on the bus. Its slots are the interface's methods; they run on the event-loop
// thread and hand each call to the service.
class ApplicationInterface : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationInterface(ApplicationService *service) : m_service(service) {}

public Q_SLOTS:
    void Activate(const QVariantMap &platformData) { m_service->activate(platformData); }

    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        m_service->open(uris, platformData);
    }

    void ActivateAction(const QString &action, const QVariantList &parameters,
                        const QVariantMap &platformData)
    {
        // Answered once the action has decided; the task never throws.
        setDelayedReply(true);
        ApplicationService::ActionCall call{unwrapped(parameters), platformData,
                                            message().service()};
        (void)m_service->activateAction(action, std::move(call), message(), connection());
    }

private:
    // Parameters arrive as variants inside the `av` list; QtDBus hands over the inner values,
    // except where a caller nested one more variant.
    static QVariantList unwrapped(const QVariantList &parameters)
    {
        QVariantList values;
        values.reserve(parameters.size());
        for (const QVariant &parameter : parameters) {
            if (parameter.metaType() == QMetaType::fromType<QDBusVariant>())
                values.append(parameter.value<QDBusVariant>().variant());
            else
                values.append(parameter);
        }
        return values;
    }

    ApplicationService *m_service;
};

ApplicationService::ApplicationService(QDBusConnection bus, QString busName, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_busName(std::move(busName)),
      m_interface(std::make_unique<ApplicationInterface>(this))
{}

ApplicationService::~ApplicationService()
{
    if (m_ownsName)
        m_bus.unregisterService(m_busName);
    if (m_registered)
        m_bus.unregisterObject(AppBusNames::objectPath(m_busName));
}

ApplicationService::Registration ApplicationService::registerOnBus()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Registration::noBus;
    const QString path = AppBusNames::objectPath(m_busName);
    // The object is there before the name: a call queued by the bus for the new owner (the
    // desktop's Activate that started this process) finds it on the first turn of the loop.
    if (!m_registered) {
        m_registered =
            m_bus.registerObject(path, m_interface.get(), QDBusConnection::ExportAllSlots);
        if (!m_registered) {
            qCWarning(lcPlatform) << "Application interface not registered at" << path << ":"
                                  << m_bus.lastError().message();
            return Registration::noBus;
        }
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(m_busName, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(lcPlatform) << "Bus name" << m_busName
                              << "not requested:" << reply.error().message();
        m_bus.unregisterObject(path);
        m_registered = false;
        return Registration::noBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(path);
        m_registered = false;
        return Registration::taken;
    }
    m_ownsName = true;
    return Registration::owned;
}

void ApplicationService::releaseName()
{
    if (!m_ownsName)
        return;
    m_ownsName = false;
    // Asked for without waiting for the answer: the process is ending, and a bus that is slow to
    // answer must not hold its event loop. The bus handles a connection's messages in the order
    // they were sent, so any answer sent after this one (a call held for the end) reaches its
    // caller after the name has gone.
    QDBusMessage release = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << m_busName;
    if (!m_bus.send(release))
        qCWarning(lcPlatform) << "Bus name" << m_busName
                              << "not released:" << m_bus.lastError().message();
}

void ApplicationService::setActionHandler(const QString &action, ActionHandler handler)
{
    m_actions.insert(action, std::move(handler));
}

QString ApplicationService::activationToken(const QVariantMap &platformData)
{
    QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (token.isEmpty())
        token = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    // Desktops make tokens of a few dozen characters. Anyone on the bus may call: a longer one
    // is nobody's, and without it the window still comes, only without the focus.
    if (token.size() > longestActivationToken) {
        qCWarning(lcPlatform) << "Ignored an activation token of" << token.size() << "characters";
        return {};
    }
    return token;
}

QVariantMap ApplicationService::platformDataOf(const QString &activationToken,
                                               const QString &startupId)
{
    QVariantMap data;
    if (!activationToken.isEmpty())
        data.insert(QStringLiteral("activation-token"), activationToken);
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    return data;
}

void ApplicationService::activate(const QVariantMap &platformData)
{
    Q_EMIT activationRequested(activationToken(platformData));
}

void ApplicationService::open(const QStringList &uris, const QVariantMap &platformData)
{
    // No kind of address is opened by the application: the request still brings it forward.
    qCInfo(lcPlatform) << "Open asked for" << uris.size() << "addresses; none is handled";
    Q_EMIT activationRequested(activationToken(platformData));
}

QCoro::Task<> ApplicationService::activateAction(QString action, ActionCall call,
                                                 QDBusMessage request, QDBusConnection connection)
{
    const auto handler = m_actions.constFind(action);
    if (handler == m_actions.constEnd()) {
        qCWarning(lcPlatform) << "Unknown application action" << action.left(64);
        connection.send(
            request.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Unknown action")));
        co_return;
    }
    const qsizetype given = call.parameters.size();
    // The handler is copied: it may be replaced while its call is under way.
    const ActionHandler run = *handler;
    const ActionAnswer answer = co_await run(std::move(call));
    switch (answer) {
    case ActionAnswer::done:
        connection.send(request.createReply());
        break;
    case ActionAnswer::wrongParameters:
        qCWarning(lcPlatform) << "Application action" << action << "with parameters it does not"
                              << "take:" << given << "given";
        connection.send(request.createErrorReply(
            QDBusError::InvalidArgs, QStringLiteral("Wrong parameters for the action")));
        break;
    case ActionAnswer::refused:
        connection.send(request.createErrorReply(QDBusError::AccessDenied,
                                                 QStringLiteral("The action was refused")));
        break;
    }
}

} // namespace palomet

#include "ApplicationService.moc"
