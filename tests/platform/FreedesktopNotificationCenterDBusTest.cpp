#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "NotificationIdTable.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::FakeNotificationServer;

namespace {

const QString Category = QStringLiteral("gm.message.incoming");

NotificationCategory messageCategory()
{
    return NotificationCategory{
        Category,
        NotificationTextInputAction{QStringLiteral("gm.message.reply"), QStringLiteral("Reply"),
                                    QStringLiteral("Send"), QStringLiteral("Message\u2026")}};
}

NotificationRequest request(const QString &identifier, const QString &body = QStringLiteral("Hi"))
{
    NotificationRequest r;
    r.identifier = identifier;
    r.content.title = QStringLiteral("Alice");
    r.content.body = body;
    r.content.categoryIdentifier = Category;
    r.content.threadIdentifier = QStringLiteral("conv-1");
    r.content.conversationID = QStringLiteral("conv-1");
    r.content.sound = true;
    return r;
}

// Collects the responses a center emits.
struct ResponseLog
{
    explicit ResponseLog(NotificationCenter *center)
    {
        QObject::connect(center, &NotificationCenter::responseReceived, &context,
                         [this](const NotificationResponse &r) { responses.append(r); });
    }
    QObject context;
    QList<NotificationResponse> responses;
};

template <typename T> T await(QCoro::Task<T> task)
{
    palomet::test::Outcome<T> outcome;
    palomet::test::start(std::move(task), outcome);
    EXPECT_TRUE(palomet::test::runUntil([&]() { return outcome.done; }));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return *outcome.value;
}

struct Fixture
{
    explicit Fixture(QStringList capabilities = FakeNotificationServer::fullCapabilities())
        : server(std::move(capabilities)),
          center(QDBusConnection::sessionBus(), dir.path() + QStringLiteral("/container"))
    {
        center.setCategories({messageCategory()});
    }
    QTemporaryDir dir;
    FakeNotificationServer server;
    FreedesktopNotificationCenter center;
};

} // namespace

TEST(FreedesktopNotificationCenter, NotifyCarriesTheContentAsTheServerExpectsIt)
{
    struct Case
    {
        const char *name;
        QStringList capabilities;
        NotificationRequest request;
        QString summary;
        QString body;
        QStringList actions;
        bool replyHints;
    };
    NotificationRequest plain = request(QStringLiteral("m1"), QStringLiteral("<b>1 & 2</b>"));
    NotificationRequest grouped = plain;
    grouped.content.subtitle = QStringLiteral("Family");
    grouped.content.sound = false;
    const QStringList noReply{QStringLiteral("actions"), QStringLiteral("body"),
                              QStringLiteral("body-markup")};
    const QStringList bare{QStringLiteral("body")};
    const QStringList openAndReply{QStringLiteral("default"), QStringLiteral("Open"),
                                   QStringLiteral("inline-reply"), QStringLiteral("Reply")};
    const Case cases[] = {
        {"markup server escapes the message text", FakeNotificationServer::fullCapabilities(),
         plain, QStringLiteral("Alice"), QStringLiteral("&lt;b&gt;1 &amp; 2&lt;/b&gt;"),
         openAndReply, true},
        {"group subtitle joins the summary, no inline reply",
         noReply,
         grouped,
         QStringLiteral("Alice \u2014 Family"),
         QStringLiteral("&lt;b&gt;1 &amp; 2&lt;/b&gt;"),
         {QStringLiteral("default"), QStringLiteral("Open")},
         false},
        {"plain-text server gets the text as it is, no actions",
         bare,
         plain,
         QStringLiteral("Alice"),
         QStringLiteral("<b>1 & 2</b>"),
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.capabilities);
        ASSERT_TRUE(f.server.isRunning());
        await(f.center.add(c.request));
        ASSERT_EQ(f.server.notifyCalls().size(), 1);
        const auto call = f.server.notifyCalls().first();
        EXPECT_EQ(call.appName, QStringLiteral("Palomet"));
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.actions, c.actions);
        EXPECT_EQ(call.expireTimeout, -1);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("com.corvane.Palomet"));
        EXPECT_EQ(call.hints.value(QStringLiteral("category")).toString(),
                  QStringLiteral("im.received"));
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 1);
        if (c.request.content.sound) {
            EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(),
                      QStringLiteral("message-new-instant"));
            EXPECT_FALSE(call.hints.contains(QStringLiteral("suppress-sound")));
        } else {
            EXPECT_FALSE(call.hints.contains(QStringLiteral("sound-name")));
            EXPECT_TRUE(call.hints.value(QStringLiteral("suppress-sound")).toBool());
        }
        EXPECT_EQ(call.hints.value(QStringLiteral("x-kde-reply-placeholder-text")).toString(),
                  c.replyHints ? QStringLiteral("Message\u2026") : QString());
        EXPECT_EQ(call.hints.value(QStringLiteral("x-kde-reply-submit-button-text")).toString(),
                  c.replyHints ? QStringLiteral("Send") : QString());
    }
}

TEST(FreedesktopNotificationCenter, SameIdentifierReplacesAndRemovalClosesTheServersNumber)
{
    Fixture f;
    await(f.center.add(request(QStringLiteral("tickle-1"))));
    await(f.center.add(request(QStringLiteral("m2"))));
    await(f.center.add(request(QStringLiteral("tickle-1"), QStringLiteral("Newer"))));
    const auto calls = f.server.notifyCalls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].replacesId, calls[0].id);
    EXPECT_EQ(calls[2].id, calls[0].id);

    QStringList delivered = await(f.center.deliveredNotificationIdentifiers());
    delivered.sort();
    EXPECT_EQ(delivered, (QStringList{QStringLiteral("m2"), QStringLiteral("tickle-1")}));

    await(f.center.removeDeliveredNotifications(
        {QStringLiteral("tickle-1"), QStringLiteral("never-posted")}));
    ASSERT_TRUE(f.server.waitForCloseCount(1));
    EXPECT_EQ(f.server.closeCalls(), (QList<uint>{calls[0].id}));
    EXPECT_EQ(await(f.center.deliveredNotificationIdentifiers()),
              QStringList{QStringLiteral("m2")});

    // A notification the user closed is no longer listed as shown.
    f.server.closeAsUser(calls[1].id);
    EXPECT_TRUE(palomet::test::runUntil(
        [&]() { return await(f.center.deliveredNotificationIdentifiers()).isEmpty(); }));
}

// The push connector stays while a notification it showed may still be clicked, and ends once
// each is told gone. The center keeps what it posted as the shared table does, the newest few
// hundred: past that, the oldest is told gone as it is let go (a click on it reaches nobody any
// more), and every one still kept is told gone when the user closes it.
TEST(FreedesktopNotificationCenter, EveryPostedNotificationIsToldGoneOnceEvenPastTheTablesSize)
{
    Fixture f;
    QObject context;
    QStringList gone;
    QObject::connect(&f.center, &NotificationCenter::notificationClosed, &context,
                     [&](const QString &identifier) { gone << identifier; });
    const int posted = NotificationIdTable::DefaultCapacity + 2;
    QStringList identifiers;
    for (int i = 0; i < posted; ++i) {
        identifiers << QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
        await(f.center.add(request(identifiers.constLast())));
    }
    EXPECT_EQ(gone, (QStringList{QStringLiteral("n000"), QStringLiteral("n001")}));

    // Those kept still answer a click.
    ResponseLog log(&f.center);
    const QList<test::NotifyCall> calls = f.server.notifyCalls();
    ASSERT_EQ(calls.size(), posted);
    f.server.invokeAction(calls[2].id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return log.responses.size() == 1; }));
    EXPECT_EQ(log.responses[0].requestIdentifier, QStringLiteral("n002"));

    for (const test::NotifyCall &call : calls)
        f.server.closeAsUser(call.id);
    // One more, closed after them all: once it is told gone, so is everything before it.
    await(f.center.add(request(QStringLiteral("last"))));
    f.server.closeAsUser(f.server.notifyCalls().constLast().id);
    ASSERT_TRUE(palomet::test::runUntil([&]() { return gone.contains(QStringLiteral("last")); }))
        << gone.size() << " of " << posted << " told gone";
    gone.removeOne(QStringLiteral("last"));
    // Each once: the user's close of one let go already tells nothing more.
    gone.sort();
    EXPECT_EQ(gone, identifiers);
}

TEST(FreedesktopNotificationCenter, ClickAndInlineReplyBecomeResponses)
{
    Fixture f;
    ResponseLog log(&f.center);
    auto &responses = log.responses;
    await(f.center.add(request(QStringLiteral("m1"))));
    const uint id = f.server.notifyCalls().first().id;

    f.server.invokeAction(id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() == 1; }));
    auto response = responses.takeFirst();
    EXPECT_EQ(response.requestIdentifier, QStringLiteral("m1"));
    EXPECT_EQ(response.actionIdentifier, NotificationResponse::DefaultActionIdentifier);
    EXPECT_FALSE(response.userText);
    EXPECT_EQ(response.content.conversationID, QStringLiteral("conv-1"));
    EXPECT_EQ(response.content.threadIdentifier, QStringLiteral("conv-1"));
    EXPECT_EQ(response.activationToken, QString()) << "this server sent none";

    // A server that lets the clicked application come forward sends its token first.
    f.server.clickWithActivationToken(id, QStringLiteral("kwin-1234_TIME5678"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() == 1; }));
    response = responses.takeFirst();
    EXPECT_EQ(response.actionIdentifier, NotificationResponse::DefaultActionIdentifier);
    EXPECT_EQ(response.activationToken, QStringLiteral("kwin-1234_TIME5678"));
    // The token was for that click only.
    f.server.invokeAction(id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() == 1; }));
    EXPECT_EQ(responses.takeFirst().activationToken, QString());

    f.server.reply(id, QStringLiteral("  on my way "));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() == 1; }));
    response = responses.takeFirst();
    EXPECT_EQ(response.actionIdentifier, QStringLiteral("gm.message.reply"));
    EXPECT_EQ(response.userText, QStringLiteral("  on my way "));
}

// The shared table is written off the event loop, so a click can come before the record is
// there (a busy machine, a server that shows and is clicked at once); a table that cannot be
// written at all is the extreme of it. This process's own notifications still answer.
TEST(FreedesktopNotificationCenter, AClickBeforeTheSharedTableHoldsTheRecordIsAnswered)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FakeNotificationServer server;
    FreedesktopNotificationCenter center(QDBusConnection::sessionBus(),
                                         blocker.fileName() + QStringLiteral("/container"));
    center.setCategories({messageCategory()});
    ResponseLog log(&center);
    await(center.add(request(QStringLiteral("m1"))));
    ASSERT_EQ(server.notifyCalls().size(), 1);
    const uint id = server.notifyCalls().first().id;

    server.clickWithActivationToken(id, QStringLiteral("token-1"));
    server.reply(id, QStringLiteral("ok"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return log.responses.size() == 2; }));
    EXPECT_EQ(log.responses[0].requestIdentifier, QStringLiteral("m1"));
    EXPECT_EQ(log.responses[0].content.conversationID, QStringLiteral("conv-1"));
    EXPECT_EQ(log.responses[0].activationToken, QStringLiteral("token-1"));
    EXPECT_EQ(log.responses[1].actionIdentifier, QStringLiteral("gm.message.reply"));
    EXPECT_EQ(log.responses[1].userText, QStringLiteral("ok"));

    // Once the user closed it, it is gone here too.
    server.closeAsUser(id);
    palomet::test::runUntil([]() { return false; }, 200);
    server.invokeAction(id, QStringLiteral("default"));
    palomet::test::runUntil([]() { return false; }, 200);
    EXPECT_EQ(log.responses.size(), 2);
}

TEST(FreedesktopNotificationCenter, SignalsFromOtherSendersOrForOtherNotificationsAreIgnored)
{
    Fixture f;
    ResponseLog log(&f.center);
    auto &responses = log.responses;
    await(f.center.add(request(QStringLiteral("m1"))));
    const uint id = f.server.notifyCalls().first().id;

    // Any process of the session can send a signal that looks like the server's.
    FakeNotificationServer::sendSpoofedSignal(QStringLiteral("ActionInvoked"),
                                              {uint(id), QStringLiteral("default")});
    FakeNotificationServer::sendSpoofedSignal(QStringLiteral("NotificationReplied"),
                                              {uint(id), QStringLiteral("send money")});
    FakeNotificationServer::sendSpoofedSignal(QStringLiteral("ActivationToken"),
                                              {uint(id), QStringLiteral("spoofed-token")});
    // The real server speaks of a notification of another application.
    f.server.invokeAction(id + 100, QStringLiteral("default"));
    f.server.reply(id + 100, QStringLiteral("hello"));
    // Then a genuine click, which must be the only response.
    f.server.invokeAction(id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() >= 1; }));
    palomet::test::runUntil([]() { return false; }, 200);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().actionIdentifier, NotificationResponse::DefaultActionIdentifier);
    EXPECT_EQ(responses.first().activationToken, QString());
}

TEST(FreedesktopNotificationCenter, ExtensionNotificationsAreSharedThroughTheContainer)
{
    Fixture f;
    // The extension is another process with its own connection and table object over the same
    // container directory.
    QDBusConnection extensionBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("extension"));
    {
        FreedesktopNotificationCenter extension(extensionBus,
                                                f.dir.path() + QStringLiteral("/container"));
        extension.setCategories({messageCategory()});
        NotificationRequest tickle = request(QStringLiteral("tickle-7"));
        tickle.content.conversationID.reset();
        tickle.content.threadIdentifier = QStringLiteral("conv-from-thread");
        await(extension.add(tickle));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("extension"));
    const uint tickleId = f.server.notifyCalls().first().id;

    EXPECT_EQ(await(f.center.deliveredNotificationIdentifiers()),
              QStringList{QStringLiteral("tickle-7")});
    ResponseLog log(&f.center);
    auto &responses = log.responses;
    f.server.invokeAction(tickleId, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return responses.size() == 1; }));
    const auto response = responses.first();
    EXPECT_EQ(response.requestIdentifier, QStringLiteral("tickle-7"));
    EXPECT_FALSE(response.content.conversationID);
    EXPECT_EQ(response.content.threadIdentifier, QStringLiteral("conv-from-thread"));

    // The application's notification for the same push takes the extension's place.
    await(f.center.add(request(QStringLiteral("tickle-7"))));
    EXPECT_EQ(f.server.notifyCalls().last().replacesId, tickleId);
}

TEST(FreedesktopNotificationCenter, NumbersOfAPreviousServerAreNeverReused)
{
    QTemporaryDir dir;
    const QString container = dir.path() + QStringLiteral("/container");
    FreedesktopNotificationCenter center(QDBusConnection::sessionBus(), container);
    center.setCategories({messageCategory()});
    uint firstId = 0;
    {
        FakeNotificationServer first;
        await(center.add(request(QStringLiteral("m1"))));
        firstId = first.notifyCalls().first().id;
    }
    FakeNotificationServer second;
    ASSERT_TRUE(palomet::test::runUntil([&]() {
        return await(center.authorizationStatus()) == NotificationAuthorizationStatus::Authorized;
    }));
    EXPECT_TRUE(await(center.deliveredNotificationIdentifiers()).isEmpty());
    await(center.removeDeliveredNotifications({QStringLiteral("m1")}));
    await(center.add(request(QStringLiteral("m1"))));
    ASSERT_EQ(second.notifyCalls().size(), 1);
    EXPECT_EQ(second.notifyCalls().first().replacesId, 0u);
    EXPECT_TRUE(second.closeCalls().isEmpty());
    (void)firstId;
}

TEST(FreedesktopNotificationCenter, WithoutAServerThereIsNoPermissionAndAddFails)
{
    QTemporaryDir dir;
    FreedesktopNotificationCenter center(QDBusConnection::sessionBus(), dir.path());
    EXPECT_EQ(await(center.authorizationStatus()), NotificationAuthorizationStatus::Unavailable)
        << "no server running is no refusal";
    EXPECT_FALSE(await(center.requestAuthorization()));
    EXPECT_THROW(await(center.add(request(QStringLiteral("m1")))), NotificationError);
    EXPECT_TRUE(await(center.deliveredNotificationIdentifiers()).isEmpty());

    FakeNotificationServer server;
    EXPECT_TRUE(await(center.requestAuthorization()));
}

// The application's end waits for responses only while one can still come: over a bus it is
// connected to, while it owns its name, from a notification server that runs.
TEST(FreedesktopNotificationCenter, AResponseIsAwaitedOnlyWhileAServerCanStillSendOne)
{
    const QString application = QStringLiteral("com.corvane.PalometSettleTest");
    const QString connector = application + QStringLiteral(".PushConnector");
    QTemporaryDir dir;

    // No session bus at all.
    {
        const QDBusConnection none(QStringLiteral("no-bus"));
        ASSERT_FALSE(none.isConnected());
        FreedesktopNotificationCenter center(none, dir.path());
        center.answerAsApplication(application, connector);
        EXPECT_TRUE(center.isSettled());
    }

    // The name is the application's (as the center starts to follow it), and no server runs.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService(application));
    FreedesktopNotificationCenter center(bus, dir.path());
    center.answerAsApplication(application, connector);
    EXPECT_TRUE(center.isSettled());
    {
        FakeNotificationServer server;
        ASSERT_TRUE(server.isRunning());
        EXPECT_TRUE(palomet::test::runUntil([&]() { return !center.isSettled(); }))
            << "a server that runs may still send a response";
    }
    EXPECT_TRUE(palomet::test::runUntil([&]() { return center.isSettled(); }))
        << "the server has gone";
    FakeNotificationServer again;
    ASSERT_TRUE(palomet::test::runUntil([&]() { return !center.isSettled(); }));
    ASSERT_TRUE(bus.unregisterService(application));
    EXPECT_TRUE(palomet::test::runUntil([&]() { return center.isSettled(); }))
        << "the name is no longer the application's";
}

// The push connector answers only what came while it owned its name: after it let the name go
// (it ends, with a grace for calls already routed to it) the application takes what comes, and
// a reply must not be sent twice.
TEST(FreedesktopNotificationCenter, AConnectorAnswersOnlyWhatCameWhileItOwnedItsName)
{
    const QString application = QStringLiteral("com.corvane.PalometTest");
    const QString connector = QStringLiteral("com.corvane.PalometTest.PushConnector");
    Fixture f;
    QDBusConnection bus = QDBusConnection::sessionBus();
    f.center.followApplicationName(application, connector);
    ResponseLog log(&f.center);
    ASSERT_TRUE(bus.registerService(connector));
    await(f.center.add(request(QStringLiteral("m1"))));
    const uint id = f.server.notifyCalls().first().id;

    f.server.reply(id, QStringLiteral("first"));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return log.responses.size() == 1; }));
    EXPECT_EQ(log.responses.at(0).userText, QStringLiteral("first"));
    EXPECT_EQ(log.responses.at(0).applicationOwner, QString()) << "nobody owned the application's";

    // A reply that reached the bus before the name went, taken from this process's queue only
    // after: it was the connector's all the same.
    f.server.reply(id, QStringLiteral("second"));
    f.server.waitUntilRouted();
    ASSERT_TRUE(bus.unregisterService(connector));
    ASSERT_TRUE(palomet::test::runUntil([&]() { return log.responses.size() == 2; }));
    EXPECT_EQ(log.responses.at(1).userText, QStringLiteral("second"));

    f.server.reply(id, QStringLiteral("after"));
    f.server.invokeAction(id, QStringLiteral("default"));
    palomet::test::runUntil([]() { return false; }, 300);
    EXPECT_EQ(log.responses.size(), 2) << "answered after the connector let its name go";
}
