// The notification road over a real session bus: a message becomes a freedesktop notification,
// and the user's click or inline reply on it comes back to the model.
#include "ActiveStateProvider.h"
#include "AppTestSupport.h"
#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "NotificationFakes.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "services/PMLocalNotifications.h"
#include "services/PMNotificationDelegate.h"
#include "services/RegisteredPreferences.h"

#include "async/VirtualClock.h"

#include <QDBusConnection>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::await;
using palomet::test::FakeNotificationServer;

namespace {

// The sender travels inside the message, so the title "Alice" needs no stored conversation.
conversations::Message incoming(const std::string &id, const std::string &text)
{
    conversations::Message m;
    m.set_messageid(id);
    m.set_conversationid("c1");
    m.mutable_senderparticipant()->set_fullname("Alice");
    m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

// Builds the app's notification side by hand, without the real model: `notifications` posts
// through `delegate` and `center` to `server`, and the user's responses come back through
// `delegate` into `actions`, where the tests read them. The members are initialised in the order
// they are declared, not in the order of the initialiser list, so moving one can hand another an
// object that is not yet built.
struct Desktop
{
    explicit Desktop(QStringList capabilities = FakeNotificationServer::fullCapabilities())
        : server(std::move(capabilities)), clock(std::make_shared<VirtualClock>()),
          defaults(dir.filePath(QStringLiteral("prefs.ini"))),
          container(dir.filePath(QStringLiteral("data"))),
          center(QDBusConnection::sessionBus(), *container.directory()),
          activeState(ScenePhase::background), delegate(&center, &defaults),
          notifications(
              PMLocalNotifications::create(&delegate, &defaults, &container, &activeState, clock))
    {
        registerDefaults(defaults);
        delegate.registerNotificationCategories();
        delegate.setAppModel(&actions, &actions);
    }

    // The events are settled first because a signal still on the bus is not counted as pending
    // yet; checking at once could find zero too early. The assertion returns only from this
    // helper, so the calling test carries on after a failure.
    void waitForResponses()
    {
        palomet::test::settleEvents(50);
        ASSERT_TRUE(palomet::test::runUntil([&] { return delegate.pendingResponses() == 0; }));
    }

    // Declared first, so it is destroyed last and the files under it stay there for as long as the
    // members that use them.
    QTemporaryDir dir;
    FakeNotificationServer server;
    std::shared_ptr<VirtualClock> clock;
    Preferences defaults;
    XdgSharedGroupContainer container;
    // Given the container's directory, the same one the extension's center uses in the placeholder
    // test.
    FreedesktopNotificationCenter center;
    FixedActiveStateProvider activeState;
    PMNotificationDelegate delegate;
    std::shared_ptr<PMLocalNotifications> notifications;
    palomet::test::FakeNotificationModelView model;
    palomet::test::FakeNotificationActions actions;
};

} // namespace

TEST(NotificationsOverDBus, AMessageIsNotifiedAndItsReplyAndClickComeBack)
{
    Desktop d;
    ASSERT_TRUE(d.server.isRunning());
    await(
        d.notifications->notifyIncomingMessage(incoming("m1", "<3 & see you"), &d.model, &d.model));
    ASSERT_EQ(d.server.notifyCalls().size(), 1);
    const auto call = d.server.notifyCalls().first();
    EXPECT_EQ(call.summary, QStringLiteral("Alice"));
    // Under the default capabilities the body is treated as markup, so `<` and `&` in the message
    // have to be escaped to show up as typed.
    EXPECT_EQ(call.body, QStringLiteral("&lt;3 &amp; see you"));
    // A flat list that alternates key and label: "default" is the click on the notification
    // itself, and "inline-reply" is the reply field.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"),
                                         QStringLiteral("inline-reply"), QStringLiteral("Reply")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(),
              QStringLiteral("message-new-instant"));

    // The spaces around the reply are there to show that it is trimmed before it is sent.
    d.server.reply(call.id, QStringLiteral("  on my way  "));
    ASSERT_TRUE(palomet::test::runUntil([&] { return !d.actions.sent.isEmpty(); }));
    EXPECT_EQ(d.actions.sent, QStringList{QStringLiteral("c1: on my way")});
    d.server.invokeAction(call.id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&] { return !d.actions.selected.isEmpty(); }));
    EXPECT_EQ(d.actions.selected, QStringList{QStringLiteral("c1")});

    // Another process of the session pretends to be the server: nothing is sent. (The genuine
    // click after it marks when the spoof has been dealt with.)
    FakeNotificationServer::sendSpoofedSignal(QStringLiteral("NotificationReplied"),
                                              {uint(call.id), QStringLiteral("spoofed")});
    d.server.invokeAction(call.id, QStringLiteral("default"));
    // The second entry in `selected` belongs to the genuine click; the first came from the click
    // before the spoofed signal.
    ASSERT_TRUE(palomet::test::runUntil([&] { return d.actions.selected.size() == 2; }));
    // Waits for responses still being handled, so that a reply sent late would be seen by the
    // check below.
    d.waitForResponses();
    EXPECT_EQ(d.actions.sent.size(), 1);
}

TEST(NotificationsOverDBus, WithoutInlineReplyTheNotificationOnlyOpens)
{
    // Neither inline replies nor body markup is offered, which changes two things at once: the
    // reply action is left out and the text is sent unescaped.
    Desktop d({QStringLiteral("actions"), QStringLiteral("body")});
    await(d.notifications->notifyIncomingMessage(incoming("m1", "<3"), &d.model, &d.model));
    ASSERT_EQ(d.server.notifyCalls().size(), 1);
    const auto call = d.server.notifyCalls().first();
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    EXPECT_EQ(call.body, QStringLiteral("<3")); // a plain-text server shows the text as it is
    d.server.invokeAction(call.id, QStringLiteral("default"));
    ASSERT_TRUE(palomet::test::runUntil([&] { return !d.actions.selected.isEmpty(); }));
    EXPECT_EQ(d.actions.selected, QStringList{QStringLiteral("c1")});
}

// Covers both ends of a placeholder: being replaced by a real notification, and being closed after
// a delay when the refresh brings none. The app has to find a notification that another connection
// posted, using only what is in the shared directory.
TEST(NotificationsOverDBus, TheExtensionsPlaceholderIsReplacedOrRemoved)
{
    Desktop d;
    // The extension (its own process and connection) shows a placeholder for a wake-up push and
    // leaves its identifier in the shared suite.
    QDBusConnection extensionBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("extension"));
    // The center and the preferences are local to the lambda, so both are gone when it returns,
    // like an extension that has finished its work. What remains is the notification on the server
    // and the files in the shared directory.
    const auto postPlaceholder = [&](const QString &identifier) {
        FreedesktopNotificationCenter extension(extensionBus, *d.container.directory());
        NotificationRequest placeholder;
        placeholder.identifier = identifier;
        placeholder.content.title = QStringLiteral("New message");
        await(extension.add(placeholder));
        Preferences suite(*d.container.directory() + QStringLiteral("/settings.ini"));
        suite.setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID), identifier);
    };

    // A message that arrives takes the placeholder's place.
    postPlaceholder(QStringLiteral("tickle-1"));
    await(d.notifications->notifyIncomingMessage(incoming("m1", "hi"), &d.model, &d.model));
    ASSERT_EQ(d.server.notifyCalls().size(), 2);
    // The replacement names the id that the server gave to the extension's call, so the id was
    // carried over from one center to the other.
    EXPECT_EQ(d.server.notifyCalls()[1].replacesId, d.server.notifyCalls()[0].id);

    // A refresh on push takes it instead and removes it 5 s later.
    postPlaceholder(QStringLiteral("tickle-2"));
    // Read right after the second placeholder is posted, while it is still the last call.
    const uint placeholderId = d.server.notifyCalls().last().id;
    // The refresh itself does nothing, so the close that follows can only concern the placeholder.
    await(
        d.notifications->refreshConversationsAndNotify(true, []() -> QCoro::Task<> { co_return; }));
    d.clock->advance(std::chrono::seconds(4));
    // Gives a close that came too early the time to reach the server; without this the empty list
    // would prove nothing.
    palomet::test::settleEvents();
    EXPECT_TRUE(d.server.closeCalls().isEmpty());
    d.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(d.server.waitForCloseCount(1));
    // The list holds the second placeholder alone: the first was replaced by the message and never
    // closed.
    EXPECT_EQ(d.server.closeCalls(), QList<uint>{placeholderId});
    // Qt keeps a named connection until it is disconnected, and a later connectToBus() with the
    // same name would return the old one.
    QDBusConnection::disconnectFromBus(QStringLiteral("extension"));
}
