// The push connector and Palomet as the desktop runs them, end to end: the real
// `palomet-extension --push-connector` and the real `palomet`, each started by a private session
// bus from its service file when a call needs it, with a UnifiedPush distributor, a notification
// server and a keyring of the test's own, on a private X server
// (tests/support/with-private-desktop). The bus names are the installed ones: nothing here meets
// the user's session.
#include "ProgramSession.h"
#include "X11Desktop.h"

#include "FakeDistributor.h"
#include "FakeNotificationServer.h"
#include "SessionServices.h"
#include "WebPushSender.h"

#include "AppBusNames.h"
#include "ApplicationService.h"
#include "P256PrivateKey.h"
#include "SecretServiceKeyStore.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"
#include "UnifiedPushRegistrar.h"
#include "WebPushKeyItems.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace palomet {
namespace {

using test::FakeDistributor;
using test::FakeNotificationServer;
using test::runUntil;

const AppBusNames names;

QDBusConnectionInterface *bus()
{
    return QDBusConnection::sessionBus().interface();
}

qint64 ownerPid(const QString &name)
{
    const auto pid = bus()->servicePid(name);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

// Ends the process that owns the name (if any) and waits until the name is free.
bool stopOwner(const QString &name)
{
    if (const qint64 pid = ownerPid(name))
        ::kill(pid_t(pid), SIGTERM);
    return runUntil([&] { return !bus()->isServiceRegistered(name).value(); });
}

template <typename T> T await(QCoro::Task<T> task)
{
    test::Outcome<T> outcome;
    test::start(std::move(task), outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.done; }));
    return *outcome.value;
}

class ConnectorAndPalometTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!desktop.isConnected())
            GTEST_SKIP() << "no X server: run under tests/support/with-private-desktop";
        ASSERT_TRUE(notifications.isRunning());
        ASSERT_TRUE(distributor.isRunning());
        network.setProxy(QNetworkProxy::NoProxy);

        // The user's keyring, unlocked, holding the Web Push keys Palomet made.
        keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
        keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                              QStringLiteral("--components=secrets")});
        keyring.start();
        ASSERT_TRUE(keyring.waitForStarted(test::eventWaitLimitMs));
        keyring.write("test-keyring");
        keyring.closeWriteChannel();
        ASSERT_TRUE(runUntil([] {
            return bus()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        }));
        SecretServiceKeyStore store;
        for (const auto &[account, bytes] :
             {std::pair{webpushkeys::privateKeyAccount(), key.rawRepresentation()},
              std::pair{webpushkeys::authSecretAccount(), auth}}) {
            const KeyStoreWrite written =
                await(store.write(webpushkeys::service(), account, bytes));
            ASSERT_TRUE(written.ok) << written.errorText.toStdString();
        }

        // The installed programs, as the bus starts them; what they write to their standard
        // error is kept for the failure messages and the checks below.
        ASSERT_TRUE(test::installSessionService(
            names.pushConnector, test::loggedService({QStringLiteral(PALOMET_EXTENSION_PROGRAM),
                                                      QStringLiteral("--push-connector")},
                                                     connectorLog())));
        ASSERT_TRUE(test::installSessionService(
            names.application,
            test::loggedService({test::palometProgram(), QStringLiteral("--background")},
                                palometLog())));
    }

    void TearDown() override
    {
        EXPECT_TRUE(stopOwner(names.application));
        EXPECT_TRUE(stopOwner(names.pushConnector));
        // What the bus started ended well (a sanitizer's report shows in the status).
        EXPECT_TRUE(test::endedWell(palometLog()));
        EXPECT_TRUE(test::endedWell(connectorLog()));
        if (keyring.state() != QProcess::NotRunning) {
            keyring.terminate();
            if (!keyring.waitForFinished(test::eventWaitLimitMs))
                keyring.kill();
            keyring.waitForFinished(test::eventWaitLimitMs);
        }
    }

    QString connectorLog() const { return dir.filePath(QStringLiteral("connector.log")); }
    QString palometLog() const { return dir.filePath(QStringLiteral("palomet.log")); }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::string logs() const
    {
        return ("connector:\n" + read(connectorLog()) + "\npalomet:\n" + read(palometLog()))
            .toStdString();
    }

    QString registerAndWaitForEndpoint()
    {
        UnifiedPushRegistrar registrar(QDBusConnection::sessionBus(), group, names);
        EXPECT_TRUE(registrar.isSupported()) << registrar.unsupportedText().toStdString();
        QSignalSpy endpoints(&registrar, &PushRegistrar::endpointChanged);
        registrar.registerForRemoteNotifications();
        EXPECT_TRUE(runUntil([&] { return !endpoints.isEmpty(); })) << logs();
        return endpoints.isEmpty() ? QString() : endpoints.constLast().at(0).toString();
    }
    int post(const QString &endpoint, const QByteArray &payload)
    {
        QNetworkRequest request{QUrl(endpoint)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply *reply = network.post(
            request, fakes::encryptWebPush(payload, key.publicKey().x963Representation(), auth));
        EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // An ActivateAction call of the running Palomet from a connection of its own.
    QDBusMessage activateAction(const QString &caller, const QString &action,
                                const QStringList &parameters)
    {
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, caller);
        QDBusMessage call = QDBusMessage::createMethodCall(
            names.application, AppBusNames::objectPath(names.application),
            QLatin1String(ApplicationService::interfaceName), QStringLiteral("ActivateAction"));
        QVariantList wrapped;
        for (const QString &parameter : parameters)
            wrapped << QVariant::fromValue(QDBusVariant(parameter));
        call << action << QVariant::fromValue(wrapped) << QVariantMap();
        call.setAutoStartService(false);
        QDBusPendingCall pending = connection.asyncCall(call, test::eventWaitLimitMs);
        EXPECT_TRUE(runUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    test::X11Desktop desktop;
    QTemporaryDir dir;
    FakeNotificationServer notifications;
    FakeDistributor distributor;
    QProcess keyring;
    P256PrivateKey key = P256PrivateKey::generate();
    QByteArray auth = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    std::shared_ptr<XdgSharedGroupContainer> group = std::make_shared<XdgSharedGroupContainer>();
    QNetworkAccessManager network;
};

TEST_F(ConnectorAndPalometTest, TheRealConnectorOpensRepliesAndRefreshesThroughPalometNobodyElse)
{
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    ASSERT_EQ(post(endpoint, R"({"sender":"Ann","text":"Lunch?","conversationId":"c-9"})"), 201);
    ASSERT_TRUE(notifications.waitForNotifyCount(1)) << logs();
    const test::NotifyCall shown = notifications.notifyCalls().at(0);
    EXPECT_EQ(shown.summary, QStringLiteral("Ann"));

    // Palomet does not run: an inline reply starts it, with no window, and it takes the reply:
    // the connector has nothing to say about it. (With no phone paired here, Palomet says itself
    // that the reply could not go out, and ends: it has nothing to do in the background.)
    ASSERT_FALSE(bus()->isServiceRegistered(names.application).value());
    notifications.reply(shown.id, QStringLiteral("On my way"));
    ASSERT_TRUE(runUntil([&] { return read(palometLog()).contains("cannot send quick reply"); }))
        << logs();
    ASSERT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(names.application).value(); }))
        << logs();

    // A click starts it again, at the conversation, brought forward with the desktop's token.
    notifications.clickWithActivationToken(shown.id, QStringLiteral("click_TIME42"));
    ASSERT_TRUE(runUntil([&] {
        const qint64 pid = ownerPid(names.application);
        return pid && desktop.viewableWindowsOf(pid).size() == 1;
    })) << logs();
    const qint64 palomet = ownerPid(names.application);
    EXPECT_EQ(desktop.startupIdOf(desktop.viewableWindowsOf(palomet).first()),
              QByteArray("click_TIME42"))
        << logs();
    // Once the notification is gone the connector ends: after every call it made was answered.
    notifications.closeAsUser(shown.id);
    ASSERT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(names.pushConnector).value(); }))
        << logs();
    for (const test::NotifyCall &call : notifications.notifyCalls())
        EXPECT_FALSE(call.body.contains(QLatin1String("did not take it"))) << logs();

    // A push while it runs: the connector tells it, and it refreshes (with no phone paired
    // here, it says it has nobody to ask).
    const qsizetype shownBefore = notifications.notifyCalls().size();
    ASSERT_EQ(post(endpoint, R"({"sender":"Ann","text":"Still there?","conversationId":"c-9"})"),
              201);
    ASSERT_TRUE(runUntil([&] {
        return read(palometLog()).contains("refreshConversationsAndNotify: no client");
    })) << logs();
    ASSERT_TRUE(notifications.waitForNotifyCount(int(shownBefore) + 1)) << logs();
    notifications.closeAsUser(notifications.notifyCalls().constLast().id);
    ASSERT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(names.pushConnector).value(); }))
        << logs();
    EXPECT_FALSE(read(palometLog()).contains("refused")) << logs();
    EXPECT_EQ(ownerPid(names.application), palomet);

    // Anyone may own the connector's name now that it has gone; owning it proves nothing.
    const QString stranger = QStringLiteral("stranger");
    QDBusConnection strangerBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, stranger);
    ASSERT_TRUE(strangerBus.registerService(names.pushConnector));
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString madeUp = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(activateAction(stranger, QStringLiteral("reply"),
                             {QStringLiteral("c-9"), QStringLiteral("Not from me"), madeUp})
                  .errorName(),
              denied);
    EXPECT_EQ(activateAction(stranger, QStringLiteral("open-conversation"),
                             {QStringLiteral("c-9"), madeUp})
                  .errorName(),
              denied);
    EXPECT_EQ(activateAction(stranger, QStringLiteral("push-received"), {madeUp}).errorName(),
              denied);
    EXPECT_EQ(activateAction(stranger, QStringLiteral("reply"),
                             {QStringLiteral("c-9"), QStringLiteral("Not from me")})
                  .errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    const QByteArray log = read(palometLog());
    EXPECT_EQ(log.count("cannot send quick reply"), 1) << logs();
    EXPECT_TRUE(log.contains("Quick reply over the bus refused")) << logs();
    EXPECT_TRUE(log.contains("Opening a conversation over the bus refused")) << logs();
    EXPECT_TRUE(log.contains("Push news over the bus refused")) << logs();
    QDBusConnection::disconnectFromBus(stranger);
}

// Palomet owns its bus name from the first moment of its start, long before its session is
// restored. A reply typed then is Palomet's (the connector, which showed the notification, leaves
// it to the owner of the name): it waits for the session and goes out, or, offline as here, into
// the send queue. Palomet is stopped right after it took its name and goes on after the reply.
TEST_F(ConnectorAndPalometTest, AReplyTypedWhilePalometStartsIsPalometsAndNotLost)
{
    const test::StoredSession session;
    const QString endpoint = registerAndWaitForEndpoint();
    ASSERT_FALSE(endpoint.isEmpty());
    ASSERT_EQ(post(endpoint, R"({"sender":"Ann","text":"Lunch?","conversationId":"c-9"})"), 201);
    ASSERT_TRUE(notifications.waitForNotifyCount(1)) << logs();
    const test::NotifyCall shown = notifications.notifyCalls().at(0);

    test::Program palomet(test::palometProgram(), {QStringLiteral("--background")});
    test::keepOffTheNetwork(palomet);
    palomet.setEnvironment(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    QDBusServiceWatcher watcher(names.application, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    bool stopped = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] {
        if (!stopped && palomet.pid() > 0 && ownerPid(names.application) == palomet.pid())
            stopped = ::kill(pid_t(palomet.pid()), SIGSTOP) == 0;
    });
    ASSERT_TRUE(palomet.start());
    ASSERT_TRUE(runUntil([&] { return stopped; })) << palomet.output();

    notifications.reply(shown.id, QStringLiteral("On my way"));
    notifications.waitUntilRouted();
    ::kill(pid_t(palomet.pid()), SIGCONT);
    ASSERT_TRUE(runUntil([&] {
        return palomet.errorOutput().contains("Queued quick reply for retry") ||
               !palomet.isRunning();
    })) << palomet.output()
        << logs();
    ASSERT_TRUE(palomet.isRunning()) << palomet.output();
    const QString queue =
        test::programStorageDirectory() + QStringLiteral("/pending_messages.json");
    ASSERT_TRUE(runUntil([&] { return read(queue).contains("On my way"); }));
    EXPECT_EQ(palomet.errorOutput().count("Queued quick reply for retry"), 1) << palomet.output();

    // The connector, which showed the notification, left the reply to Palomet: once it has
    // ended, it is seen to have said nothing of it.
    notifications.closeAsUser(shown.id);
    ASSERT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(names.pushConnector).value(); }))
        << logs();
    EXPECT_EQ(notifications.notifyCalls().size(), 1) << logs();
    EXPECT_FALSE(read(connectorLog()).contains("Quick reply handed to the application")) << logs();
}

} // namespace
} // namespace palomet
