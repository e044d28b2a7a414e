// palomet-fake-application NAME RECORD_FILE [START_MS [IDLE_MS [stranger]]]: a stand-in for the
// running Palomet on a test's private bus. It owns NAME, serves org.freedesktop.Application at the
// path made from it, and appends each call to RECORD_FILE as one line of JSON: the member, the
// action and its parameters and the platform data. It ends IDLE_MS (two seconds) after its start
// or its last call (a test's bus may start it, nobody stops it). START_MS makes it take that long
// to start, as a loaded machine does, before it owns NAME. An action's ticket (its last parameter)
// is checked as Palomet checks it and recorded as "ticket": "valid" or "refused", apart from the
// parameters. As Palomet, it holds the profile's lock (in the test's home) from just after it owns
// NAME; "stranger" makes it another program that only owns NAME.
#include "ActionTickets.h"
#include "AppBusNames.h"
#include "ApplicationOwner.h"
#include "SharedGroupContainer.h"
#include "SingleInstance.h"
#include "StorageLocations.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Holds the profile's lock as Palomet does, with the record that names this process.
bool lockProfile(const QDBusConnection &bus)
{
    const QString profile = palomet::StorageLocations::storageDirectory();
    QDir().mkpath(profile);
    const int fd = ::open(QFile::encodeName(palomet::SingleInstance::lockFilePath(profile)),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A stand-in ended just before may still be letting go of it.
    for (int attempt = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
        if (attempt == 100)
            return false;
        QThread::msleep(20);
    }
    const QByteArray record =
        palomet::ProfileHolder{palomet::ApplicationOwner::busIdOf(bus), qint64(::getpid())}
            .record();
    // Left open: the lock goes with the process.
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, record.constData(), size_t(record.size()), 0) == record.size();
}

QJsonValue plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    return QJsonValue::fromVariant(value);
}

class ApplicationObject final : public QDBusVirtualObject
{
public:
    ApplicationObject(QString recordFile, QTimer *idle)
        : m_recordFile(std::move(recordFile)), m_idle(idle)
    {}

    QString introspect(const QString &) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Application\">"
            "<method name=\"Activate\"><arg type=\"a{sv}\" direction=\"in\"/></method>"
            "<method name=\"Open\"><arg type=\"as\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/></method>"
            "<method name=\"ActivateAction\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"av\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/></method>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.Application"))
            return false;
        QJsonObject record;
        record.insert(QStringLiteral("member"), message.member());
        QVariantMap platformData;
        if (message.member() == QLatin1String("ActivateAction")) {
            record.insert(QStringLiteral("action"), message.arguments().value(0).toString());
            QJsonArray parameters;
            const QDBusArgument list = message.arguments().value(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant item;
                list >> item;
                parameters.append(plain(item.variant()));
            }
            list.endArray();
            // The last parameter is the push connector's ticket: it is checked (and used up)
            // as Palomet does, and recorded by its verdict only.
            const QString action = message.arguments().value(0).toString();
            QStringList rest;
            for (qsizetype i = 0; i + 1 < parameters.size(); ++i)
                rest << parameters.at(i).toString();
            const QString ticket = parameters.isEmpty() ? QString() : parameters.last().toString();
            palomet::XdgSharedGroupContainer group;
            const bool valid = palomet::ActionTickets(group.directory().value_or(QString()))
                                   .redeem(ticket, action, rest);
            if (!parameters.isEmpty())
                parameters.removeLast();
            record.insert(QStringLiteral("parameters"), parameters);
            record.insert(QStringLiteral("ticket"),
                          valid ? QStringLiteral("valid") : QStringLiteral("refused"));
            platformData = qdbus_cast<QVariantMap>(message.arguments().value(2));
        } else if (message.member() == QLatin1String("Activate")) {
            platformData = qdbus_cast<QVariantMap>(message.arguments().value(0));
        }
        QJsonObject data;
        for (auto it = platformData.cbegin(); it != platformData.cend(); ++it)
            data.insert(it.key(), plain(it.value()));
        record.insert(QStringLiteral("platformData"), data);
        QFile file(m_recordFile);
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
        connection.send(message.createReply());
        m_idle->start();
        return true;
    }

private:
    QString m_recordFile;
    QTimer *m_idle;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A test that ends it as a session would still reads a clean status (and the leak check's).
    palomet::TerminationSignals termination;
    QObject::connect(&termination, &palomet::TerminationSignals::received, &app,
                     &QCoreApplication::quit);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 6)
        return 64;
    const bool stranger = args.value(5) == QLatin1String("stranger");
    QThread::msleep(args.value(3).toULong());
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(args.size() > 4 ? args[4].toInt() : 2000);
    QObject::connect(&idle, &QTimer::timeout, &app, &QCoreApplication::quit);
    ApplicationObject object(args[2], &idle);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(palomet::AppBusNames::objectPath(args[1]), &object))
        return 1;
    if (!bus.registerService(args[1]))
        return 2;
    if (!stranger && !lockProfile(bus))
        return 3;
    idle.start();
    return app.exec();
}
