/*
 * Plays a UnifiedPush distributor on the session bus for tests, together with the HTTP server
 * behind its endpoints. A worker thread owns the bus object and the server; the outer class
 * forwards actions to it with blocking calls and reads results from a state shared under a mutex.
 * A Register call records the registration, is answered as configured and, on success, is followed
 * by a NewEndpoint call to the connector. An HTTP POST to that endpoint is matched back to its
 * registration and passed on as a Message call. The state's mutex is released before anything is
 * sent on the bus.
 */
#include "FakeDistributor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

namespace palomet::test {

namespace {

const QString kPath = QStringLiteral("/org/unifiedpush/Distributor");
const QString kConnectorPath = QStringLiteral("/org/unifiedpush/Connector");

// Builds the versioned interface names for both sides; "Connector" and 2 give
// org.unifiedpush.Connector2.
QString interfaceName(const char *kind, int version)
{
    return QStringLiteral("org.unifiedpush.%1%2").arg(QLatin1String(kind)).arg(version);
}

// Makes connection names unique within the process. Qt returns the existing connection when a name
// is reused, so two distributors would otherwise share one.
std::atomic<int> g_distributorCount{0};

} // namespace

// Lives on the distributor's thread: the bus object and the endpoints' HTTP server.
class FakeDistributorObject final : public QDBusVirtualObject
{
public:
    FakeDistributorObject(std::shared_ptr<FakeDistributor::State> state, QString connectionName,
                          QList<int> versions)
        : m_state(std::move(state)), m_connectionName(std::move(connectionName)),
          m_versions(std::move(versions))
    {}

    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

    // Runs on the worker thread, so the server and the sockets it creates belong to that thread's
    // event loop.
    bool listen()
    {
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        // Port 0 lets the system choose a free port, so parallel test runs do not collide. The
        // chosen port is stored because endpoint URLs are built from it.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return false;
        QMutexLocker locker(&m_state->mutex);
        m_state->port = m_server->serverPort();
        return true;
    }

    // Describes only the configured versions, in line with handleMessage, which turns down calls
    // to the others.
    QString introspect(const QString &) const override
    {
        QString xml;
        if (m_versions.contains(1)) {
            xml += QStringLiteral(
                "<interface name=\"org.unifiedpush.Distributor1\">"
                "<method name=\"Register\"><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"out\"/>"
                "<arg type=\"s\" direction=\"out\"/></method>"
                "<method name=\"Unregister\"><arg type=\"s\" direction=\"in\"/></method>"
                "</interface>");
        }
        if (m_versions.contains(2)) {
            xml +=
                QStringLiteral("<interface name=\"org.unifiedpush.Distributor2\">"
                               "<method name=\"Register\"><arg type=\"a{sv}\" direction=\"in\"/>"
                               "<arg type=\"a{sv}\" direction=\"out\"/></method>"
                               "<method name=\"Unregister\"><arg type=\"a{sv}\" direction=\"in\"/>"
                               "<arg type=\"a{sv}\" direction=\"out\"/></method>"
                               "</interface>");
        }
        return xml;
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false tells Qt that the message was not handled, and Qt then answers a method
        // call with a D-Bus error.
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        int version = 0;
        // The version stays 0 when the interface belongs to no configured version, which is how a
        // client finds a version unsupported.
        for (int v : m_versions) {
            if (message.interface() == interfaceName("Distributor", v))
                version = v;
        }
        if (version == 0)
            return false;
        if (message.member() == QLatin1String("Register"))
            return registerCall(message, connection, version);
        if (message.member() == QLatin1String("Unregister")) {
            // Version 2 wraps its arguments in one map, while version 1 passes the token as a
            // plain string.
            const QString token = version == 2
                                      ? qdbus_cast<QVariantMap>(message.arguments().value(0))
                                            .value(QStringLiteral("token"))
                                            .toString()
                                      : message.arguments().value(0).toString();
            QString service;
            {
                QMutexLocker locker(&m_state->mutex);
                m_state->unregistrations << token;
                for (auto it = m_state->registrations.begin(); it != m_state->registrations.end();
                     ++it) {
                    if (it->token == token) {
                        service = it->service;
                        // The record stays in the list as history and only loses its endpoint.
                        // Later posts to the old URL then match nothing, and a new Register with
                        // this token gets a fresh endpoint.
                        it->endpoint.clear();
                    }
                }
            }
            QDBusMessage reply = message.createReply();
            if (version == 2)
                reply << QVariantMap();
            connection.send(reply);
            // An unknown token leaves the service empty: the call is still recorded and answered,
            // but no connector is told.
            if (!service.isEmpty())
                tellConnector(service, version, "Unregistered", token, {});
            return true;
        }
        return false;
    }

    // Decides the outcome and records the registration under one lock, then replies and notifies
    // with the lock released. Failed and unanswered calls are recorded as well, with an empty
    // endpoint, so tests can count attempts.
    bool registerCall(const QDBusMessage &message, const QDBusConnection &connection, int version)
    {
        DistributorRegistration registration;
        registration.version = version;
        if (version == 2) {
            const QVariantMap args = qdbus_cast<QVariantMap>(message.arguments().value(0));
            registration.service = args.value(QStringLiteral("service")).toString();
            registration.token = args.value(QStringLiteral("token")).toString();
            registration.description = args.value(QStringLiteral("description")).toString();
        } else {
            registration.service = message.arguments().value(0).toString();
            registration.token = message.arguments().value(1).toString();
        }
        FakeDistributor::Answer answer;
        QString reason;
        {
            QMutexLocker locker(&m_state->mutex);
            answer = m_state->answer;
            reason = m_state->reason;
            if (answer == FakeDistributor::Answer::Succeed) {
                // A repeated token keeps its endpoint, as a distributor remembers a
                // registration.
                for (const DistributorRegistration &earlier : m_state->registrations) {
                    if (earlier.token == registration.token && !earlier.endpoint.isEmpty())
                        registration.endpoint = earlier.endpoint;
                }
                if (registration.endpoint.isEmpty())
                    registration.endpoint = newEndpointLocked();
                // Brings older records of the token in line, including those whose endpoint was
                // cleared or never given, so they share one URL after a success.
                for (DistributorRegistration &earlier : m_state->registrations) {
                    if (earlier.token == registration.token)
                        earlier.endpoint = registration.endpoint;
                }
            }
            m_state->registrations << registration;
        }
        // The disconnect is queued, not done here, because this code still runs inside the
        // handling of a message from that same connection.
        if (answer == FakeDistributor::Answer::Vanish) {
            // Gone with the call unanswered, once the bus has handed it over.
            QMetaObject::invokeMethod(
                this, [this] { vanish(); }, Qt::QueuedConnection);
            return true;
        }
        const bool ok = answer == FakeDistributor::Answer::Succeed;
        QDBusMessage reply = message.createReply();
        if (version == 2) {
            QVariantMap result{
                {QStringLiteral("success"), ok ? QStringLiteral("REGISTRATION_SUCCEEDED")
                                               : QStringLiteral("REGISTRATION_FAILED")}};
            if (!ok)
                result.insert(QStringLiteral("reason"), reason);
            reply << result;
        } else {
            // Version 1 declares two strings as its result, so the reason is sent on success too.
            // Version 2 adds it only on failure.
            reply << (ok ? QStringLiteral("NEW_ENDPOINT") : QStringLiteral("REGISTRATION_FAILED"))
                  << reason;
        }
        connection.send(reply);
        // The reply goes out first, so the connector's client has its result on the way before the
        // endpoint is announced.
        if (ok) {
            tellConnector(registration.service, version, "NewEndpoint", registration.token,
                          registration.endpoint);
        }
        return true;
    }

    QString newEndpointLocked()
    {
        return QStringLiteral("http://127.0.0.1:%1/up/%2")
            .arg(m_state->port)
            .arg(m_state->nextEndpoint++);
    }

    // Replaces the URL in each record of the token and announces it. The old URL stops matching at
    // once, because deliverPost compares only with current endpoints. The record is copied so that
    // it can be used after the lock is released.
    void changeEndpoint(const QString &token)
    {
        DistributorRegistration found;
        {
            QMutexLocker locker(&m_state->mutex);
            const QString endpoint = newEndpointLocked();
            for (DistributorRegistration &r : m_state->registrations) {
                if (r.token == token) {
                    r.endpoint = endpoint;
                    found = r;
                }
            }
        }
        if (!found.service.isEmpty())
            tellConnector(found.service, found.version, "NewEndpoint", token, found.endpoint);
    }

    // Ends a registration from the distributor's side. Unlike an Unregister call, this adds
    // nothing to the list of unregistrations.
    void dropRegistration(const QString &token)
    {
        DistributorRegistration found;
        {
            QMutexLocker locker(&m_state->mutex);
            for (DistributorRegistration &r : m_state->registrations) {
                if (r.token == token) {
                    r.endpoint.clear();
                    found = r;
                }
            }
        }
        if (!found.service.isEmpty())
            tellConnector(found.service, found.version, "Unregistered", token, {});
    }

    // A call to the connector's name with auto-start on: the bus starts the connector when it
    // does not run. Distributors do not wait for the answer.
    void tellConnector(const QString &service, int version, const char *member,
                       const QString &token, const QString &endpoint)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, kConnectorPath, interfaceName("Connector", version), QLatin1String(member));
        if (version == 2) {
            QVariantMap args{{QStringLiteral("token"), token}};
            // An empty endpoint is left out instead of sent as an empty string, so Unregistered
            // carries just the token in both versions.
            if (!endpoint.isEmpty())
                args.insert(QStringLiteral("endpoint"), endpoint);
            call << args;
        } else {
            call << token;
            if (!endpoint.isEmpty())
                call << endpoint;
        }
        bus().asyncCall(call, 25'000);
    }

    void sendMessage(const QString &service, int version, const QString &token,
                     const QByteArray &body, const QString &id, bool asText)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, kConnectorPath,
                                                           interfaceName("Connector", version),
                                                           QStringLiteral("Message"));
        // The text choice applies to version 2 only, where the map's value can be a string or a
        // byte array. Version 1 has fixed arguments and sends the id even when it is empty.
        if (version == 2) {
            QVariantMap args{{QStringLiteral("token"), token},
                             {QStringLiteral("message"),
                              asText ? QVariant(QString::fromUtf8(body)) : QVariant(body)}};
            if (!id.isEmpty())
                args.insert(QStringLiteral("id"), id);
            call << args;
        } else {
            call << token << body << id;
        }
        {
            // Counts messages handed to the bus, not those the connector accepted, as the answer
            // to the call is not looked at.
            QMutexLocker locker(&m_state->mutex);
            ++m_state->messages;
        }
        bus().asyncCall(call, 25'000);
    }

    void vanish()
    {
        // This local handle keeps the connection alive until the method returns; removing the name
        // from Qt's list closes it only once the last handle is gone. The HTTP server is not
        // touched and goes on accepting posts.
        QDBusConnection connection = bus();
        connection.unregisterService(m_busName);
        connection.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void accept()
    {
        // One signal may stand for several waiting connections, so the loop runs until none is
        // left. Each socket gets its own buffer, because a request can arrive in several pieces.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            auto *buffer = new QByteArray;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QByteArray head = buffer->left(headerEnd);
                qsizetype length = 0;
                for (const QByteArray &line : head.split('\n')) {
                    // The header name with its colon is 15 characters long. Trimming also removes
                    // the carriage return left by splitting at line feeds, and a request without
                    // this header counts as having no body.
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // Waits for the next piece until the body is complete. With the header end at 100
                // and a length of 20, it needs 100 + 4 + 20 = 124 bytes.
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                const QByteArray body = buffer->mid(headerEnd + 4, length);
                // The second word of the request line is the path: "POST /up/7 HTTP/1.1" gives
                // /up/7.
                const QByteArray path = head.split(' ').value(1);
                buffer->clear();
                // Delivery comes before the answer, so once the sender sees 201 the post has been
                // counted. An unknown path gets 201 as well.
                deliverPost(path, body);
                socket->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: "
                              "close\r\n\r\n");
                socket->disconnectFromHost();
            });
            // The buffer has no owner object and is freed here. The socket is deleted later
            // because it is still emitting this signal.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    }

    void deliverPost(const QByteArray &path, const QByteArray &body)
    {
        DistributorRegistration found;
        {
            QMutexLocker locker(&m_state->mutex);
            ++m_state->posts;
            for (const DistributorRegistration &r : m_state->registrations) {
                // The path begins with a slash, so the number is compared whole: /up/1 does not
                // match an endpoint ending in /up/11. Cleared endpoints are skipped.
                if (!r.endpoint.isEmpty() && r.endpoint.endsWith(QString::fromLatin1(path)))
                    found = r;
            }
        }
        if (found.service.isEmpty())
            return;
        // The id advances only for posts that found a registration, so delivered messages are
        // numbered msg-1, msg-2 and so on without gaps.
        const QString id = QStringLiteral("msg-%1").arg(++m_messageIds);
        sendMessage(found.service, found.version, found.token, body, id, false);
    }

    QString m_busName;

private:
    std::shared_ptr<FakeDistributor::State> m_state;
    QString m_connectionName;
    QList<int> m_versions;
    QTcpServer *m_server = nullptr;
    int m_messageIds = 0;
};

// Sets everything up before returning, with the bus part done on the worker thread. A failed step
// ends the setup early and leaves the unique name empty, which is the sign that the distributor is
// not on the bus.
FakeDistributor::FakeDistributor(const QString &suffix, QList<int> versions)
    : m_state(std::make_shared<State>())
{
    m_busName = QStringLiteral("org.unifiedpush.Distributor.") + suffix;
    m_connectionName = QStringLiteral("fake-distributor-%1").arg(++g_distributorCount);
    m_thread = new QThread;
    m_thread->start();
    m_object = new FakeDistributorObject(m_state, m_connectionName, std::move(versions));
    m_object->m_busName = m_busName;
    // Must come before the first onThread call, which runs its work on whatever thread the object
    // belongs to.
    m_object->moveToThread(m_thread);
    onThread([this] {
        if (!m_object->listen())
            return;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        if (!bus.isConnected() || !bus.registerVirtualObject(kPath, m_object))
            return;
        // The name is claimed last, so a client that sees it appear finds the object already
        // registered and the HTTP port known.
        if (!bus.registerService(m_busName))
            return;
        m_uniqueName = bus.baseService();
    });
}

// Works after vanish too, when the connection is no longer there to unregister from. The object is
// deleted on its own thread, since its server and sockets are in use there.
FakeDistributor::~FakeDistributor()
{
    onThread([this] {
        QDBusConnection bus(m_connectionName);
        if (bus.isConnected()) {
            bus.unregisterService(m_busName);
            bus.unregisterObject(kPath);
        }
        delete m_object;
        QDBusConnection::disconnectFromBus(m_connectionName);
    });
    m_thread->quit();
    // The thread must have finished before it is deleted; Qt aborts the program when a running
    // QThread is destroyed.
    m_thread->wait();
    delete m_thread;
}

// Returns only when the work is done, so results written by it can be read straight afterwards. It
// must not be called from the worker thread, which would wait for itself forever.
void FakeDistributor::onThread(const std::function<void()> &work) const
{
    QMetaObject::invokeMethod(m_object, work, Qt::BlockingQueuedConnection);
}

// Takes effect for Register calls handled from now on; earlier registrations keep their endpoints.
void FakeDistributor::setAnswer(Answer answer, const QString &reason)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->answer = answer;
    m_state->reason = reason;
}

QList<DistributorRegistration> FakeDistributor::registrations() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->registrations;
}

QStringList FakeDistributor::unregistrations() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->unregistrations;
}

// The last record of the token decides. The result is empty for an unknown token, after an
// unregistration, and after a repeated registration that failed, as that one is recorded without
// an endpoint.
QString FakeDistributor::endpoint(const QString &token) const
{
    QMutexLocker locker(&m_state->mutex);
    QString endpoint;
    for (const DistributorRegistration &r : m_state->registrations) {
        if (r.token == token)
            endpoint = r.endpoint;
    }
    return endpoint;
}

// Includes posts whose path matched no registration, so it can be higher than the number of
// messages.
int FakeDistributor::postCount() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->posts;
}

int FakeDistributor::messageCount() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->messages;
}

void FakeDistributor::changeEndpoint(const QString &token)
{
    onThread([this, token] { m_object->changeEndpoint(token); });
}

void FakeDistributor::dropRegistration(const QString &token)
{
    onThread([this, token] { m_object->dropRegistration(token); });
}

void FakeDistributor::sendMessage(const QString &service, int version, const QString &token,
                                  const QByteArray &body, const QString &id, bool asText)
{
    onThread([=, this] { m_object->sendMessage(service, version, token, body, id, asText); });
}

void FakeDistributor::sendSpoofedMessage(const QString &service, const QString &token,
                                         const QByteArray &body)
{
    // A separate connection has its own unique bus name, so the connector sees a sender other than
    // the distributor. The call is made on the caller's thread, waits for the answer, and is not
    // counted as a message.
    const QString name = QStringLiteral("fake-distributor-spoofer-%1").arg(++g_distributorCount);
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, kConnectorPath, QStringLiteral("org.unifiedpush.Connector1"),
            QStringLiteral("Message"));
        call << token << body << QStringLiteral("spoofed");
        bus.call(call, QDBus::Block, 25'000);
    }
    // The inner scope has released its handle by now, so this really closes the connection.
    QDBusConnection::disconnectFromBus(name);
}

void FakeDistributor::vanish()
{
    onThread([this] { m_object->vanish(); });
    // Only this path clears the unique name; when a Register call is answered by vanishing, the
    // worker leaves it as it was.
    m_uniqueName.clear();
}

// Pumps the calling thread's events between checks, so that queued signals and bus replies for
// objects living there can change what the predicate sees. The predicate is tested before the
// clock, so a condition that already holds succeeds even with a timeout of 0.
bool FakeDistributor::waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace palomet::test
