// The push connector as the desktop runs it, on a private session bus: a fake UnifiedPush
// distributor, the connector started by the bus from its service file, a fake notification
// server, and a fake application that the bus starts for a click. Nothing of the user's session
// is touched; the bus names are the tests' own.
#include "ExtensionTestSupport.h"

#include "FakeDistributor.h"
#include "FakeNotificationServer.h"
#include "SessionServices.h"
#include "WebPushSender.h"

#include "PushConnector.h"

#include "AppBusNames.h"
#include "ApplicationOwner.h"
#include "BusConnectorPeers.h"
#include "P256PrivateKey.h"
#include "SharedGroupContainer.h"
#include "SingleInstance.h"
#include "UnifiedPush.h"
#include "UnifiedPushRegistrar.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace palomet::extension {
namespace {

using test::FakeDistributor;
using test::FakeNotificationServer;

AppBusNames testNames()
{
    AppBusNames names;
    names.application = QStringLiteral("com.corvane.PalometTest");
    names.pushConnector = QStringLiteral("com.corvane.PalometTest.PushConnector");
    return names;
}

bool hasOwner(const QString &name)
{
    return test::hasBusOwner(name);
}

// Ends the process that owns the name, and waits until the name is free.
void stopOwner(const QString &name)
{
    // It may have ended by itself already.
    const auto pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    if (pid.isValid())
        ::kill(pid_t(pid.value()), SIGTERM);
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return !hasOwner(name); }));
}

void installService(const QString &name, const QStringList &exec)
{
    ASSERT_TRUE(test::installSessionService(name, exec));
}

class PushConnectorDBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "needs the private bus of tests/support/with-private-bus";
        ASSERT_TRUE(m_notifications.isRunning());
        ASSERT_TRUE(m_distributor.isRunning());
        m_network.setProxy(QNetworkProxy::NoProxy);
        QFile keys(m_dir.filePath(QStringLiteral("keys")));
        ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
        keys.write(m_key.rawRepresentation().toHex() + '\n' + m_auth.toHex() + '\n');
        keys.close();
        // A short idle time, and the program's own limit for open notifications: the connector
        // stays while one is open however slowly the machine runs, and each test closes them.
        installService(
            m_names.pushConnector,
            test::loggedService(
                {QStringLiteral(PALOMET_EXTENSION_TESTHOST), QStringLiteral("--push-connector"),
                 QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9"),
                 QStringLiteral("http://127.0.0.1:9"), QStringLiteral("key"), m_names.pushConnector,
                 m_names.application, keys.fileName(), QStringLiteral("300"),
                 QString::number(PushConnectorTimes{}.linger.count())},
                connectorLog()));
        // Started by the bus more slowly than the connector ends when idle: a click that starts
        // it must not be lost with the connector.
        installService(
            m_names.application,
            test::loggedService({QStringLiteral(PALOMET_FAKE_APPLICATION), m_names.application,
                                 recordFile(), QStringLiteral("1500")},
                                applicationLog()));
        // Made now: it reads the bus's names (the connector's service among them) at once.
        m_registrar =
            std::make_unique<UnifiedPushRegistrar>(QDBusConnection::sessionBus(), m_group, m_names);
    }

    void TearDown() override
    {
        // What is left on screen goes as the user closes it (a server closes a clicked one
        // itself); then the connector ends on its own once idle: later tests must not meet it.
        for (const uint id : m_notifications.shownIds())
            m_notifications.closeAsUser(id);
        EXPECT_TRUE(FakeDistributor::waitUntil([&] { return !hasOwner(m_names.pushConnector); }))
            << "the connector did not end when idle";
        // A fake application the bus started ends two seconds after its last call.
        EXPECT_TRUE(FakeDistributor::waitUntil([&] { return !hasOwner(m_names.application); }));
        // Each ended well (a sanitizer's report shows in the status).
        EXPECT_TRUE(test::endedWell(connectorLog()));
        EXPECT_TRUE(test::endedWell(applicationLog()));
    }
    QString connectorLog() const { return m_dir.filePath(QStringLiteral("connector.log")); }
    QString applicationLog() const { return m_dir.filePath(QStringLiteral("application.log")); }

    QString recordFile() const { return m_dir.filePath(QStringLiteral("application.jsonl")); }
    QList<QJsonObject> applicationCalls() const
    {
        QList<QJsonObject> calls;
        QFile file(recordFile());
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                calls << QJsonDocument::fromJson(line).object();
        }
        return calls;
    }

    // Registers as the application does and returns the endpoint the connector reported.
    QString registerAndWaitForEndpoint()
    {
        QSignalSpy endpoints(m_registrar.get(), &PushRegistrar::endpointChanged);
        QSignalSpy failures(m_registrar.get(), &PushRegistrar::registrationFailed);
        m_registrar->registerForRemoteNotifications();
        EXPECT_TRUE(FakeDistributor::waitUntil(
            [&] { return endpoints.count() > 0 || failures.count() > 0; }));
        return endpoints.isEmpty() ? QString() : endpoints.constLast().at(0).toString();
    }

    int post(const QString &endpoint, const QByteArray &body)
    {
        QNetworkRequest request{QUrl(endpoint)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply *reply = m_network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
    QByteArray encrypted(const QByteArray &payload)
    {
        return fakes::encryptWebPush(payload, m_key.publicKey().x963Representation(), m_auth);
    }
    QString token() { return m_group->suite()->stringValue(QLatin1String(unifiedpush::tokenKey)); }

    AppBusNames m_names = testNames();
    QTemporaryDir m_dir;
    P256PrivateKey m_key = P256PrivateKey::generate();
    QByteArray m_auth = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    FakeNotificationServer m_notifications;
    FakeDistributor m_distributor;
    std::shared_ptr<XdgSharedGroupContainer> m_group = std::make_shared<XdgSharedGroupContainer>();
    std::unique_ptr<UnifiedPushRegistrar> m_registrar;
    QNetworkAccessManager m_network;
};

TEST_F(PushConnectorDBusTest, APushBecomesANotificationAndItsClickStartsTheApplication)
{
    ASSERT_TRUE(m_registrar->isSupported()) << m_registrar->unsupportedText().toStdString();
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    ASSERT_EQ(m_distributor.registrations().size(), 1);
    EXPECT_EQ(m_distributor.registrations().at(0).version, 2);
    EXPECT_EQ(m_distributor.registrations().at(0).service, m_names.pushConnector);
    EXPECT_EQ(m_distributor.registrations().at(0).description, QStringLiteral("Palomet messages"));
    EXPECT_EQ(endpoint, m_distributor.endpoint(token()));

    // The push server's POST: the distributor hands it over, the connector shows it.
    EXPECT_EQ(
        post(endpoint, encrypted(R"({"sender":"Ann","text":"Lunch?","conversationId":"c-9"})")),
        201);
    ASSERT_TRUE(m_notifications.waitForNotifyCount(1));
    const test::NotifyCall shown = m_notifications.notifyCalls().at(0);
    EXPECT_EQ(shown.summary, QStringLiteral("Ann"));
    EXPECT_EQ(shown.body, QStringLiteral("Lunch?"));
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("inline-reply")));
    const auto connector =
        QDBusConnection::sessionBus().interface()->servicePid(m_names.pushConnector);
    ASSERT_TRUE(connector.isValid());

    // Palomet does not run: an inline reply starts it to send the text...
    EXPECT_FALSE(hasOwner(m_names.application));
    m_notifications.reply(shown.id, QStringLiteral(" On my way "));
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return applicationCalls().size() >= 1; }));
    const QJsonObject reply = applicationCalls().at(0);
    EXPECT_EQ(reply.value("action").toString(), QStringLiteral("reply"));
    EXPECT_EQ(reply.value("parameters").toArray(), (QJsonArray{"c-9", "On my way"}));
    EXPECT_EQ(reply.value("ticket").toString(), QStringLiteral("valid"));
    EXPECT_TRUE(reply.value("platformData").toObject().isEmpty());

    // ... and, once it is gone again, the click starts it at the conversation, with the token:
    // the connector that showed the notification is still there for it, many idle times later.
    stopOwner(m_names.application);
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->servicePid(m_names.pushConnector).value(),
              connector.value());
    m_notifications.clickWithActivationToken(shown.id, QStringLiteral("xdg-token-1"));
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return applicationCalls().size() >= 2; }));
    QJsonObject click = applicationCalls().at(1);
    EXPECT_EQ(click.value("member").toString(), QStringLiteral("ActivateAction"));
    EXPECT_EQ(click.value("action").toString(), QStringLiteral("open-conversation"));
    EXPECT_EQ(click.value("parameters").toArray(), QJsonArray{"c-9"});
    EXPECT_EQ(click.value("ticket").toString(), QStringLiteral("valid"));
    // Under the key of this session's kind (X11 startup id, or Wayland's activation token).
    const QJsonObject platformData = click.value("platformData").toObject();
    EXPECT_EQ(platformData.value("desktop-startup-id").toString() +
                  platformData.value("activation-token").toString(),
              QStringLiteral("xdg-token-1"));
    // The push told no application: none ran, and it started none (the bus could have: the
    // application's service file is there, as the click shows).
    for (const QJsonObject &call : applicationCalls())
        EXPECT_NE(call.value("action").toString(), QStringLiteral("push-received"));

    // The server closes the clicked notification: with nothing of its own open, the connector
    // ends.
    m_notifications.closeAsUser(shown.id);
    EXPECT_TRUE(
        FakeDistributor::waitUntil([&] { return ::kill(pid_t(connector.value()), 0) != 0; }));
}

TEST_F(PushConnectorDBusTest, ARunningApplicationHearsOfPushesAndAnswersItsClicksItself)
{
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    QProcess application;
    // Running for the whole test, however long the bus takes to start the connector.
    application.start(
        QStringLiteral(PALOMET_FAKE_APPLICATION),
        {m_names.application, recordFile(), QStringLiteral("0"), QStringLiteral("600000")});
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return hasOwner(m_names.application); }));

    EXPECT_EQ(post(endpoint, encrypted(R"({"sender":"Ann","text":"One","conversationId":"c-1"})")),
              201);
    ASSERT_TRUE(m_notifications.waitForNotifyCount(1));
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return applicationCalls().size() >= 1; }));
    const QJsonObject refresh = applicationCalls().at(0);
    EXPECT_EQ(refresh.value("action").toString(), QStringLiteral("push-received"));
    EXPECT_TRUE(refresh.value("parameters").toArray().isEmpty());
    EXPECT_EQ(refresh.value("ticket").toString(), QStringLiteral("valid"));

    // A quick reply goes to the running application by its own notification table, not here;
    // the next push shows that nothing else was sent meanwhile.
    m_notifications.reply(m_notifications.notifyCalls().at(0).id, QStringLiteral("ok"));
    EXPECT_EQ(post(endpoint, encrypted(R"({"sender":"Ann","text":"Two","conversationId":"c-1"})")),
              201);
    ASSERT_TRUE(m_notifications.waitForNotifyCount(2));
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return applicationCalls().size() >= 2; }));
    for (const QJsonObject &call : applicationCalls())
        EXPECT_EQ(call.value("action").toString(), QStringLiteral("push-received"));
    application.kill();
    application.waitForFinished();
}

// Any program of the session may own the application's bus name. Owning it does not make it
// Palomet: the program that does not hold Palomet's profile hears of no push, gets no reply and
// no ticket, and the reply typed into the notification is said not to be sent.
TEST_F(PushConnectorDBusTest, AProgramThatTookTheApplicationsNameGetsNothing)
{
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    QProcess stranger;
    stranger.start(QStringLiteral(PALOMET_FAKE_APPLICATION),
                   {m_names.application, recordFile(), QStringLiteral("0"),
                    QStringLiteral("600000"), QStringLiteral("stranger")});
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return hasOwner(m_names.application); }));

    EXPECT_EQ(post(endpoint, encrypted(R"({"sender":"Ann","text":"One","conversationId":"c-1"})")),
              201);
    ASSERT_TRUE(m_notifications.waitForNotifyCount(1));
    m_notifications.reply(m_notifications.notifyCalls().at(0).id, QStringLiteral("Not for you"));
    ASSERT_TRUE(m_notifications.waitForNotifyCount(2));
    const test::NotifyCall said = m_notifications.notifyCalls().at(1);
    EXPECT_EQ(said.summary, QStringLiteral("Reply not sent"));
    EXPECT_EQ(said.body, QStringLiteral("Your reply could not be sent: another program holds "
                                        "Palomet's name on the session bus."));
    m_notifications.invokeAction(m_notifications.notifyCalls().at(0).id, QStringLiteral("default"));
    m_notifications.closeAsUser(m_notifications.notifyCalls().at(0).id);
    m_notifications.closeAsUser(said.id);

    // Once the connector has ended, everything it did is done: the program got nothing.
    EXPECT_TRUE(FakeDistributor::waitUntil([&] { return !hasOwner(m_names.pushConnector); }));
    EXPECT_TRUE(applicationCalls().isEmpty());
    stranger.kill();
    stranger.waitForFinished();
}

TEST_F(PushConnectorDBusTest, BadCallsShowNothingAFloodStaysBoundedAndTheConnectorStillEnds)
{
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    const QString tok = token();
    const QByteArray good = encrypted(R"({"sender":"Ann","text":"ok","conversationId":"c-1"})");

    FakeDistributor::sendSpoofedMessage(m_names.pushConnector, tok, good);
    m_distributor.sendMessage(m_names.pushConnector, 1, QStringLiteral("not-the-token"), good, {});
    m_distributor.sendMessage(m_names.pushConnector, 2, tok, QByteArray(4097, 'x'), {});
    m_distributor.sendMessage(m_names.pushConnector, 2, tok, QByteArray(300, 'x'), {});
    m_distributor.sendMessage(m_names.pushConnector, 2, tok, encrypted("\x01\x02\x03"), {});
    // The later event that bounds the wait: one good push, and it is the only one shown.
    m_distributor.sendMessage(m_names.pushConnector, 1, tok, good, QStringLiteral("last"));
    ASSERT_TRUE(m_notifications.waitForNotifyCount(1));
    EXPECT_EQ(m_notifications.notifyCalls().size(), 1);

    // A thousand within a second: some are dropped, none is shown twice, nothing breaks.
    for (int i = 0; i < 1000; ++i)
        m_distributor.sendMessage(m_names.pushConnector, 2, tok, good,
                                  QStringLiteral("f%1").arg(i));
    // Once the flood is worked off, a push shows again (one sent while the queue is full is
    // dropped, so each try waits a little and the next goes out).
    const QByteArray after = encrypted(R"({"sender":"Zed","text":"after","conversationId":"c-2"})");
    constexpr int tries = 60;
    bool shownAfter = false;
    for (int attempt = 0; attempt < tries && !shownAfter; ++attempt) {
        m_distributor.sendMessage(m_names.pushConnector, 2, tok, after,
                                  QStringLiteral("after-%1").arg(attempt));
        shownAfter = FakeDistributor::waitUntil(
            [&] {
                const auto calls = m_notifications.notifyCalls();
                return !calls.isEmpty() && calls.constLast().summary == QLatin1String("Zed");
            },
            1000);
    }
    ASSERT_TRUE(shownAfter);
    // The tries sent after the one shown may still wait their turn (a slow machine works a
    // queue off more slowly than the tries go out): they would show after the tear-down has
    // closed what it saw, and the connector rightly stays for them. One last push settles it:
    // the shown try's predecessors are all done, so fewer than the queue holds wait now and
    // the last push is taken; it shows after every one of them.
    static_assert(tries < PushConnectorTimes{}.maxQueued);
    m_distributor.sendMessage(m_names.pushConnector, 2, tok,
                              encrypted(R"({"sender":"Yan","text":"last","conversationId":"c-3"})"),
                              "last-of-all");
    ASSERT_TRUE(FakeDistributor::waitUntil([&] {
        const auto calls = m_notifications.notifyCalls();
        return !calls.isEmpty() && calls.constLast().summary == QLatin1String("Yan");
    })) << "the last push was not shown";
    const auto calls = m_notifications.notifyCalls();
    EXPECT_LE(calls.size(), 1 + 1000 + tries + 1);
    QSet<uint> ids;
    for (const auto &call : calls)
        ids.insert(call.id);
    EXPECT_EQ(ids.size(), calls.size()) << "no push shown twice";

    // The distributor goes; the connector still ends when idle (checked on tear-down).
    m_distributor.vanish();
}

TEST_F(PushConnectorDBusTest, RegistrationFailuresAndAVanishingDistributorAreReported)
{
    QSignalSpy failures(m_registrar.get(), &PushRegistrar::registrationFailed);
    m_distributor.setAnswer(FakeDistributor::Answer::Refuse, QStringLiteral("NETWORK"));
    m_registrar->registerForRemoteNotifications();
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return failures.count() == 1; }));
    EXPECT_EQ(failures.at(0).at(0).toString(),
              QStringLiteral("The push distributor cannot reach its server."));

    m_distributor.setAnswer(FakeDistributor::Answer::Vanish);
    m_registrar->registerForRemoteNotifications();
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return failures.count() == 2; }));
    EXPECT_EQ(failures.at(1).at(0).toString(),
              QStringLiteral("The push distributor did not answer."));
    // Gone from the bus: push is unavailable now, and says why.
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return !m_registrar->isSupported(); }));
    EXPECT_EQ(m_registrar->unsupportedText(), UnifiedPushRegistrar::noDistributorText());
}

// A program stuck on a stalled disk holds the tickets' lock: the connector cannot record the
// reply's ticket, so it does not hand the reply on, and says that it was not sent.
TEST_F(PushConnectorDBusTest, AReplyWhoseTicketCannotBeRecordedIsReportedNotSent)
{
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    EXPECT_EQ(
        post(endpoint, encrypted(R"({"sender":"Ann","text":"Lunch?","conversationId":"c-9"})")),
        201);
    ASSERT_TRUE(m_notifications.waitForNotifyCount(1));
    const test::NotifyCall shown = m_notifications.notifyCalls().at(0);

    const std::optional<QString> group = m_group->directory();
    ASSERT_TRUE(group);
    QLockFile stuck(QDir(*group).filePath(QStringLiteral("action_tickets.lock")));
    ASSERT_TRUE(stuck.tryLock(0));
    m_notifications.reply(shown.id, QStringLiteral("On my way"));
    const auto notSent = [&] {
        for (const test::NotifyCall &call : m_notifications.notifyCalls()) {
            if (call.summary == QLatin1String("Reply not sent"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(FakeDistributor::waitUntil(notSent)) << "the refusal was not told";
    stuck.unlock();
    EXPECT_TRUE(applicationCalls().isEmpty()) << "the reply was handed on without a ticket";
    EXPECT_FALSE(hasOwner(m_names.application));
}

} // namespace
} // namespace palomet::extension

namespace palomet::extension {
namespace {

// Telling Palomet from another owner may wait half a minute for a Palomet that takes its
// profile; the global pool's other work (tickets, the notification table) goes on meanwhile.
TEST(BusConnectorPeersTest, AnOwnerBeingIdentifiedLeavesTheGlobalPoolFree)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QDBusConnection bus = QDBusConnection::sessionBus();
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile"));
    ASSERT_TRUE(QDir().mkpath(profile));
    QThreadPool *global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    global->setMaxThreadCount(1);
    ApplicationOwner::Waits waits;
    waits.takingProfile = std::chrono::minutes(1);
    BusConnectorPeers peers(bus, testNames(), dir.filePath(QStringLiteral("shared")), profile,
                            waits);
    // This very connection, holding no profile yet: a Palomet about to take it, for all anyone
    // can tell.
    std::optional<ConnectorPeers::Application> answer;
    QCoro::Task<> asking = [](BusConnectorPeers &peers, QString who,
                              std::optional<ConnectorPeers::Application> &answer) -> QCoro::Task<> {
        answer = co_await peers.application(who);
    }(peers, bus.baseService(), answer);
    QThread::msleep(50);

    std::atomic<bool> ran = false;
    QFuture<void> other = QtConcurrent::run([&ran] { ran = true; });
    // Far shorter than the identification's wait.
    EXPECT_TRUE(FakeDistributor::waitUntil([&] { return ran.load(); }, 10'000))
        << "the global pool waits for the identification";
    EXPECT_FALSE(answer);

    // The connection takes the profile: it is Palomet.
    const int fd = ::open(QFile::encodeName(SingleInstance::lockFilePath(profile)).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const QByteArray record =
        ProfileHolder{ApplicationOwner::busIdOf(bus), qint64(::getpid())}.record();
    ASSERT_EQ(::pwrite(fd, record.constData(), size_t(record.size()), 0), record.size());
    EXPECT_TRUE(FakeDistributor::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, ConnectorPeers::Application::palomet);
    other.waitForFinished();
    ::close(fd);
    global->setMaxThreadCount(threads);
}

// What a connection asks the bus about a name, as a monitor of the bus sees it.
class NameQuestions final : public QDBusVirtualObject
{
public:
    NameQuestions(const QString &asker, const QString &name) : m_name(name)
    {
        QDBusConnection monitor =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
        // A monitor only listens: whatever reaches it is taken here, and nothing is answered.
        monitor.registerVirtualObject(QStringLiteral("/org/freedesktop/DBus"), this);
        QDBusMessage become = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Monitoring"), QStringLiteral("BecomeMonitor"));
        become << QStringList{QStringLiteral("type='method_call',sender='%1',interface='org."
                                             "freedesktop.DBus',member='GetNameOwner'")
                                  .arg(asker)}
               << 0u;
        m_monitoring = monitor.call(become).type() == QDBusMessage::ReplyMessage;
    }
    ~NameQuestions() override { QDBusConnection::disconnectFromBus(kConnection); }
    bool isMonitoring() const { return m_monitoring; }
    int ownerAsked() const { return m_asked; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() == QLatin1String("GetNameOwner") &&
            message.arguments().value(0).toString() == m_name)
            ++m_asked;
        return true;
    }

private:
    static inline const QString kConnection = QStringLiteral("name-questions");
    QString m_name;
    bool m_monitoring = false;
    std::atomic<int> m_asked = 0;
};

// A push tells a running Palomet: the bus is asked once who owns its name, and that owner is
// the one identified (here another program, which is told nothing).
TEST(BusConnectorPeersTest, APushAsksTheBusOnceWhoOwnsTheApplicationsName)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const AppBusNames names = testNames();
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-program"));
    ASSERT_TRUE(other.registerService(names.application));
    QTemporaryDir dir;
    ApplicationOwner::Waits waits;
    waits.takingProfile = std::chrono::milliseconds(100);
    BusConnectorPeers peers(bus, names, dir.filePath(QStringLiteral("shared")),
                            dir.filePath(QStringLiteral("profile")), waits);
    NameQuestions questions(bus.baseService(), names.application);
    ASSERT_TRUE(questions.isMonitoring());

    std::optional<bool> taken;
    QCoro::Task<> telling = [](BusConnectorPeers &peers,
                               std::optional<bool> &taken) -> QCoro::Task<> {
        taken = co_await peers.pushReceived();
    }(peers, taken);
    EXPECT_TRUE(FakeDistributor::waitUntil([&] { return taken.has_value(); }));
    EXPECT_EQ(taken, false);
    // The monitor's copy of the last question may trail the answer a little.
    FakeDistributor::waitUntil([] { return false; }, 200);
    EXPECT_EQ(questions.ownerAsked(), 1);
    other.unregisterService(names.application);
    QDBusConnection::disconnectFromBus(QStringLiteral("other-program"));
}

} // namespace
} // namespace palomet::extension
