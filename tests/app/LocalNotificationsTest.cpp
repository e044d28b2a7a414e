/*
 * Follows a local notification from an incoming message to the request added to the notification
 * center, and a click or reply back to the application. A fixture wires the code under test to a
 * fake center, a fake model, a settable scene phase and a virtual clock, with real preference
 * files in a temporary folder. The preferences decide whether and how a message is shown; a second
 * settings file, shared with the extension process, passes on the identifier of a wake-up
 * placeholder, which is taken once. Most of the work is asynchronous, so the tests wait for it
 * before they read what the fakes recorded.
 */
#include "ActiveStateProvider.h"
#include "AppTestSupport.h"
#include "FakeNotificationCenter.h"
#include "LogCapture.h"
#include "NotificationFakes.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "services/LocalNotificationRules.h"
#include "services/PMLocalNotifications.h"
#include "services/PMNotificationDelegate.h"
#include "services/RegisteredPreferences.h"

#include "async/VirtualClock.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::await;
using palomet::test::LogCapture;

namespace {

conversations::Participant participant(const std::string &name, bool isMe = false)
{
    conversations::Participant p;
    p.set_fullname(name);
    p.set_isme(isMe);
    return p;
}

conversations::Conversation conversation(const std::string &id, const std::string &name,
                                         std::vector<conversations::Participant> participants)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    for (auto &p : participants)
        *c.add_participants() = p;
    return c;
}

// No sender is set here; tests that need one wrap the result in fromSender. An empty text adds no
// part at all, which is not the same as a part with empty text.
conversations::Message message(const std::string &id, const std::string &conversationID,
                               const std::string &text)
{
    conversations::Message m;
    m.set_messageid(id);
    m.set_conversationid(conversationID);
    if (!text.empty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

// The member order carries weight. Members are built in the order of their declaration, so the
// folder exists before the paths in it are used, and the center and preferences before the objects
// that receive pointers to them. Destruction runs backwards, so this handle on the notifications
// goes before what they point to. The phase starts as background, because a message is not
// notified by default while the application is in front.
struct World
{
    World()
        : clock(std::make_shared<VirtualClock>()),
          defaults(dir.filePath(QStringLiteral("prefs.ini"))),
          container(dir.filePath(QStringLiteral("data"))), activeState(ScenePhase::background),
          delegate(&center, &defaults), notifications(PMLocalNotifications::create(
                                            &delegate, &defaults, &container, &activeState, clock))
    {
        // The registered defaults answer for keys without a stored value. A test can therefore
        // remove a key to return to the normal setting.
        registerDefaults(defaults);
        delegate.registerNotificationCategories();
        // "c1" is one-to-one, "g1" a group with a name, "g2" a group without one. The user is not
        // listed in "g2", which still counts as a group because it has two other participants.
        model.conversations = {
            conversation("c1", "", {participant("Me", true), participant("Alice")}),
            conversation("g1", "Family",
                         {participant("Me", true), participant("Alice"), participant("Bob")}),
            conversation("g2", "", {participant("Alice"), participant("Bob")}),
        };
    }

    void notify(const conversations::Message &m)
    {
        // Waiting here lets a test check the center on its next line. The one fake model fills
        // both model parameters.
        await(notifications->notifyIncomingMessage(m, &model, &model));
    }
    // A second handle on the shared suite, as the extension process has.
    Preferences extensionSuite() const
    {
        // Each call opens the file anew. Where the handle is a temporary, it is gone at the end of
        // the statement, so what was set through it must be in the file by then. The container's
        // directory has to be available, as the result is dereferenced unchecked.
        return Preferences(*container.directory() + QStringLiteral("/settings.ini"));
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock;
    Preferences defaults;
    XdgSharedGroupContainer container;
    FixedActiveStateProvider activeState;
    FakeNotificationCenter center;
    PMNotificationDelegate delegate;
    std::shared_ptr<PMLocalNotifications> notifications;
    palomet::test::FakeNotificationModelView model;
};

conversations::Message fromSender(conversations::Message m, const std::string &name,
                                  bool isMe = false)
{
    *m.mutable_senderparticipant() = participant(name, isMe);
    return m;
}

} // namespace

// The limit is 1024. The insert that goes beyond it cuts the set to 512: of the identifiers 0 to
// 1024, those from 513 to 1024 remain. Identifiers that were cut off count as unseen again.
TEST(NotifiedMessageIDs, TheTrimKeepsTheNewestHalf)
{
    NotifiedMessageIDs ids;
    for (int i = 0; i < 1024; ++i)
        EXPECT_TRUE(ids.insert(QString::number(i)));
    EXPECT_EQ(ids.size(), 1024);
    // A repeated identifier is refused and must not set off the trim, although the set is full.
    EXPECT_FALSE(ids.insert(QStringLiteral("7")));
    EXPECT_TRUE(ids.insert(QStringLiteral("1024")));
    EXPECT_EQ(ids.size(), 512);
    EXPECT_FALSE(ids.contains(QStringLiteral("0")));
    EXPECT_FALSE(ids.contains(QStringLiteral("512")));
    EXPECT_TRUE(ids.contains(QStringLiteral("513")));
    EXPECT_TRUE(ids.contains(QStringLiteral("1024")));
}

// The body is chosen in steps. With previews on it is the first non-empty text, else the
// attachment's name or "Attachment", else "New message". With previews off nothing of the message
// appears, and the conversation's title is added only if it is known and differs from the
// notification's title.
TEST(LocalNotificationRules, BodyTextAndGroups)
{
    conversations::Message mediaOnly = message("m", "c", "");
    mediaOnly.add_messageinfo()->mutable_mediacontent();
    conversations::Message namedMedia = message("m", "c", "");
    // An empty text part, then a named attachment, then real text: the later text must win, with
    // its spaces untouched.
    namedMedia.add_messageinfo()->mutable_messagecontent()->set_content("");
    namedMedia.add_messageinfo()->mutable_mediacontent()->set_medianame("photo.jpg");
    namedMedia.add_messageinfo()->mutable_messagecontent()->set_content("  later text ");
    struct Case
    {
        const char *name;
        conversations::Message message;
        bool preview;
        // No value means that the conversation is unknown.
        std::optional<QString> conversationTitle;
        QString body;
    };
    const Case cases[] = {
        {"text as it is", message("m", "c", " hi <b> "), true, std::nullopt, " hi <b> "},
        {"text part before media", namedMedia, true, std::nullopt, "  later text "},
        {"nameless attachment", mediaOnly, true, std::nullopt, "Attachment"},
        {"empty text, no media", message("m", "c", ""), true, std::nullopt, "New message"},
        {"preview off, group name", message("m", "c", "hi"), false, QStringLiteral("Family"),
         "New message in Family"},
        {"preview off, title is the conversation", message("m", "c", "hi"), false,
         QStringLiteral("Alice"), "New message"},
        {"preview off, unknown conversation", message("m", "c", "hi"), false, std::nullopt,
         "New message"},
    };
    // The notification title is "Alice" throughout. With previews off, "Family" differs from it
    // and gives "New message in Family", while "Alice" would only repeat the title and is left
    // out.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notificationBodyText(c.message, c.preview, QStringLiteral("Alice"),
                                       c.conversationTitle),
                  c.body);
    }
    mediaOnly.mutable_messageinfo(0)->mutable_mediacontent()->set_medianame("a.pdf");
    EXPECT_EQ(notificationBodyText(mediaOnly, true, {}, {}), QStringLiteral("a.pdf"));

    // The user's own entry does not count. The first conversation has two participants but one
    // other person, so it is no group; the second has two others.
    const auto one = conversation("c", "", {participant("Me", true), participant("A")});
    const auto two =
        conversation("c", "", {participant("Me", true), participant("A"), participant("B")});
    EXPECT_FALSE(isGroupConversation(nullptr));
    EXPECT_FALSE(isGroupConversation(&one));
    EXPECT_TRUE(isGroupConversation(&two));
}

TEST(LocalNotificationRules, TheWakeUpIdentifierIsTakenOnce)
{
    World w;
    EXPECT_FALSE(takeLastTickleNotificationID(nullptr));
    // This read finds nothing, but it makes sure that the suite has been read before the other
    // handle writes. The take further down must then notice a change made behind its back and not
    // answer from what it read here.
    EXPECT_FALSE(w.notifications->takeLastTickleNotificationID());
    {
        // The inner block closes the extension's handle before the value is taken.
        Preferences extension = w.extensionSuite();
        extension.setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                           QStringLiteral("tickle-1"));
    }
    // Written by another process after this one first read the suite.
    EXPECT_EQ(w.notifications->takeLastTickleNotificationID(), QStringLiteral("tickle-1"));
    EXPECT_FALSE(w.notifications->takeLastTickleNotificationID());
    // A new handle reads the file itself, so this proves that the removal reached the disk and not
    // just the memory of one handle.
    EXPECT_FALSE(
        w.extensionSuite().contains(QLatin1String(SharedSuiteKeys::lastTickleNotificationID)));
    w.extensionSuite().setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                                QString());
    // A stored empty string is still a value: the result holds an empty string. Had the code
    // treated it as absent, the result would hold nothing and the comparison would fail.
    EXPECT_EQ(w.notifications->takeLastTickleNotificationID(), QString());
}

// Each case closes one gate in a fresh world whose other gates are open, so the gate named is the
// one that stops the message.
TEST(PMLocalNotifications, EachGateStopsANotification)
{
    struct Case
    {
        const char *name;
        std::function<void(World &)> setUp;
        conversations::Message message;
        // Whether the identifier is remembered although nothing was shown. A remembered message is
        // not notified later, while one that was stopped without a record may still be.
        bool recorded;
    };
    // Of these gates, permission is the one that comes after the identifier is recorded. The
    // others leave no trace, so a message that arrives again under other conditions can still be
    // shown.
    const Case cases[] = {
        {"notifications off",
         [](World &w) {
             w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsEnabled), false);
         },
         message("m1", "c1", "hi"), false},
        {"web push delivers them", [](World &w) { w.model.webPush = true; },
         message("m1", "c1", "hi"), false},
        {"sent by the user", [](World &) {}, fromSender(message("m1", "c1", "hi"), "Me", true),
         false},
        {"application in front", [](World &w) { w.activeState.setPhase(ScenePhase::active); },
         message("m1", "c1", "hi"), false},
        {"no identifier", [](World &) {}, message("", "c1", "hi"), false},
        {"permission refused",
         [](World &w) { w.center.setStatus(NotificationAuthorizationStatus::Denied); },
         message("m1", "c1", "hi"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.setUp(w);
        w.notify(c.message);
        EXPECT_TRUE(w.center.added.isEmpty());
        EXPECT_EQ(w.notifications->notifiedMessageIDs().contains(
                      QString::fromStdString(c.message.messageid())),
                  c.recorded);
        EXPECT_EQ(w.model.titleLookups, 0); // no name is looked up for a stopped message
    }
}

// The first attempt is stopped without a record, so the second one goes through. The third has
// another text but the same identifier and is dropped: identifiers decide, not contents.
TEST(PMLocalNotifications, StoppedInFrontThenNotifiedInTheBackgroundOnce)
{
    World w;
    w.activeState.setPhase(ScenePhase::active);
    w.notify(message("m1", "c1", "hi"));
    EXPECT_TRUE(w.center.added.isEmpty());
    // Inactive does not count as being in front; only the active phase holds a notification back.
    w.activeState.setPhase(ScenePhase::inactive);
    w.notify(message("m1", "c1", "hi"));
    w.notify(message("m1", "c1", "hi again"));
    ASSERT_EQ(w.center.added.size(), 1);

    // Permission never decided: asked once, then the answer stands.
    World asking;
    // A second world is used because the first has already settled its permission and recorded
    // "m1".
    asking.center.setStatus(NotificationAuthorizationStatus::NotDetermined);
    asking.notify(message("a", "c1", "1"));
    asking.notify(message("b", "c1", "2"));
    // Both messages were added, yet the question was put once: the answer to the first request
    // serves the second message too.
    EXPECT_EQ(asking.center.authorizationRequests, 1);
    EXPECT_EQ(asking.center.added.size(), 2);
}

TEST(PMLocalNotifications, ContentOfEachKindOfMessage)
{
    struct Case
    {
        const char *name;
        std::function<void(World &)> setUp;
        conversations::Message message;
        QString title;
        QString subtitle;
        QString body;
        bool sound;
    };
    // The title is the sender. A group adds a subtitle: its name, or "Group message" if it has
    // none or if the name would repeat the title, as with a sender called "Family" in the group
    // "Family". One-to-one and unknown conversations get no subtitle.
    const Case cases[] = {
        {"one-to-one", [](World &) {}, fromSender(message("m1", "c1", "Hello"), "Alice"), "Alice",
         "", "Hello", true},
        {"named group", [](World &) {}, fromSender(message("m1", "g1", "Hi all"), "Bob"), "Bob",
         "Family", "Hi all", true},
        {"group whose name is the sender's", [](World &) {},
         fromSender(message("m1", "g1", "x"), "Family"), "Family", "Group message", "x", true},
        {"group without a name", [](World &) {}, fromSender(message("m1", "g2", "x"), "Bob"), "Bob",
         "Group message", "x", true},
        {"unknown conversation, preview off",
         [](World &w) {
             w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsPreview), false);
         },
         fromSender(message("m1", "zz", "secret"), "Carol"), "Carol", "", "New message", true},
        {"preview off in a group",
         [](World &w) {
             w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsPreview), false);
         },
         fromSender(message("m1", "g1", "secret"), "Bob"), "Bob", "Family", "New message in Family",
         true},
        {"sound off",
         [](World &w) {
             w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsSound), false);
         },
         fromSender(message("m1", "c1", "Hello"), "Alice"), "Alice", "", "Hello", false},
        {"in front with notifications while active",
         [](World &w) {
             // The phase that stops a message in the gate test is let through here by the
             // preference set next.
             w.activeState.setPhase(ScenePhase::active);
             w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsWhenActive), true);
         },
         fromSender(message("m1", "c1", "Hello"), "Alice"), "Alice", "", "Hello", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.setUp(w);
        w.notify(c.message);
        // This check ends the test on failure, since the next line takes the first element and
        // needs the list not to be empty.
        ASSERT_EQ(w.center.added.size(), 1);
        const NotificationRequest &request = w.center.added.first();
        // No wake-up identifier is waiting in the shared suite, so the request is named after the
        // message.
        EXPECT_EQ(request.identifier, QStringLiteral("m1"));
        EXPECT_EQ(request.content.title, c.title);
        EXPECT_EQ(request.content.subtitle, c.subtitle);
        EXPECT_EQ(request.content.body, c.body);
        EXPECT_EQ(request.content.sound, c.sound);
        EXPECT_EQ(request.content.categoryIdentifier, QStringLiteral("gm.message.incoming"));
        // The conversation is stored twice on purpose: a click falls back to the thread identifier
        // when the response has no conversation identifier.
        EXPECT_EQ(request.content.threadIdentifier,
                  QString::fromStdString(c.message.conversationid()));
        EXPECT_EQ(request.content.conversationID,
                  QString::fromStdString(c.message.conversationid()));
    }
}

TEST(PMLocalNotifications, TheWakeUpPlaceholderIsReplacedOnceAndFailuresAreDropped)
{
    World w;
    w.extensionSuite().setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                                QStringLiteral("tickle-9"));
    // The first notification takes over the placeholder's identifier, so it replaces the
    // placeholder instead of standing beside it. Taking removes the identifier, and the second
    // notification is therefore named after its own message.
    w.notify(message("m1", "c1", "one"));
    w.notify(message("m2", "c1", "two"));
    ASSERT_EQ(w.center.added.size(), 2);
    EXPECT_EQ(w.center.added[0].identifier, QStringLiteral("tickle-9"));
    EXPECT_EQ(w.center.added[1].identifier, QStringLiteral("m2"));

    w.center.setFailAdds(true);
    // The failure of the center does not reach the caller. The identifier stays recorded, so the
    // same message is not tried a second time.
    w.notify(message("m3", "c1", "three"));
    EXPECT_TRUE(w.notifications->notifiedMessageIDs().contains(QStringLiteral("m3")));
}

TEST(PMLocalNotifications, RefreshOnPushRemovesThePlaceholderFiveSecondsLater)
{
    World w;
    LogCapture log;
    int refreshes = 0;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine. It is
    // therefore kept in a named variable that outlives each call.
    const auto refresh = [&]() -> QCoro::Task<> {
        ++refreshes;
        co_return;
    };

    // The first argument says whether there is a client. Without one the refresh is not run, and
    // an error in the log is all that happens.
    await(w.notifications->refreshConversationsAndNotify(false, refresh));
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("refreshConversationsAndNotify: no client, aborting")));

    // Notifications off: the list is refreshed, the identifier left for a later taker.
    w.extensionSuite().setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                                QStringLiteral("tickle-1"));
    w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsEnabled), false);
    await(w.notifications->refreshConversationsAndNotify(true, refresh));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(
        w.extensionSuite().contains(QLatin1String(SharedSuiteKeys::lastTickleNotificationID)));

    // On: the extension's notification goes 5 s after the refresh.
    w.defaults.remove(QLatin1String(PreferenceKeys::notificationsEnabled));
    // The placeholder is put among the delivered notifications as if another process had posted
    // it, so it does not pass through the code under test on its way in.
    NotificationRequest placeholder;
    placeholder.identifier = QStringLiteral("tickle-1");
    w.center.deliverExternally(placeholder);
    // The call returns after the refresh and does not sit out the five seconds. The removal is
    // left to the virtual clock, which stands still until the test moves it.
    await(w.notifications->refreshConversationsAndNotify(true, refresh));
    EXPECT_EQ(refreshes, 2);
    // The identifier is taken at once and not when the placeholder goes, so a message that arrives
    // in between can't use it as well.
    EXPECT_FALSE(
        w.extensionSuite().contains(QLatin1String(SharedSuiteKeys::lastTickleNotificationID)));
    // 4900 ms and the 100 ms below make exactly 5000. Events are settled in between so that a
    // removal that came too early would have had its chance to show up.
    w.clock->advance(std::chrono::milliseconds(4900));
    palomet::test::settleEvents();
    EXPECT_EQ(w.center.delivered.size(), 1);
    w.clock->advance(std::chrono::milliseconds(100));
    // The timer is due now, but the removal still needs turns of the event loop, so the test runs
    // the loop until the list is empty.
    ASSERT_TRUE(palomet::test::runUntil([&] { return w.center.delivered.isEmpty(); }));
    EXPECT_EQ(w.center.removals, QList<QStringList>{QStringList{QStringLiteral("tickle-1")}});

    // A placeholder the user already dismissed: nothing to remove, nothing reported.
    log.clear();
    w.extensionSuite().setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                                QStringLiteral("tickle-2"));
    // "tickle-2" was put into the suite but never delivered. The number of removals must stay at
    // one, the removal of "tickle-1".
    await(w.notifications->refreshConversationsAndNotify(true, refresh));
    w.clock->advance(std::chrono::seconds(5));
    palomet::test::settleEvents();
    EXPECT_EQ(w.center.removals.size(), 1);
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

TEST(PMNotificationDelegate, CategoryPresentationAndPermission)
{
    World w;
    // The category was registered by the constructor of the fixture.
    ASSERT_EQ(w.center.categories.size(), 1);
    const NotificationCategory &category = w.center.categories.first();
    EXPECT_EQ(category.identifier, QStringLiteral("gm.message.incoming"));
    ASSERT_TRUE(category.textInput);
    EXPECT_EQ(category.textInput->identifier, QStringLiteral("gm.message.reply"));
    EXPECT_EQ(category.textInput->title, QStringLiteral("Reply"));
    EXPECT_EQ(category.textInput->buttonTitle, QStringLiteral("Send"));
    EXPECT_EQ(category.textInput->placeholder, QStringLiteral("Message\u2026"));

    NotificationContent withSound;
    withSound.sound = true;
    // With the default preferences a notification is not presented while the application runs in
    // front. Once allowed, the first two options are on and the third follows the sound flag of
    // the content.
    EXPECT_TRUE(w.delegate.willPresent(withSound).isNone());
    w.defaults.setValue(QLatin1String(PreferenceKeys::notificationsWhenActive), true);
    EXPECT_EQ(w.delegate.willPresent(withSound), (PresentationOptions{true, true, true}));
    EXPECT_EQ(w.delegate.willPresent(NotificationContent()),
              (PresentationOptions{true, true, false}));

    w.center.setStatus(NotificationAuthorizationStatus::Denied);
    // A refusal is final for the code: it answers no and does not ask again.
    EXPECT_FALSE(await(w.delegate.requestAuthorizationIfNeeded()));
    EXPECT_EQ(w.center.authorizationRequests, 0);
    w.center.setStatus(NotificationAuthorizationStatus::NotDetermined);
    w.center.setGrantOnRequest(false);
    // The first call asks and is refused, the second finds the decision made. Both return false,
    // so only the count of requests tells them apart.
    EXPECT_FALSE(await(w.delegate.requestAuthorizationIfNeeded()));
    EXPECT_FALSE(await(w.delegate.requestAuthorizationIfNeeded()));
    EXPECT_EQ(w.center.authorizationRequests, 1);
}

TEST(PMNotificationDelegate, ClicksOpenAndRepliesSendWhereTheyBelong)
{
    World w;
    LogCapture log;
    // Sends one response through the center and waits until it is no longer pending. Responses
    // held for the model do not count as pending, or this would never finish before the model is
    // linked. A failed check in here leaves the lambda, not the test.
    const auto respond = [&](const QString &action, std::optional<QString> text,
                             std::optional<QString> conversationID, const QString &thread) {
        NotificationResponse response;
        response.actionIdentifier = action;
        response.userText = std::move(text);
        response.content.conversationID = std::move(conversationID);
        response.content.threadIdentifier = thread;
        w.center.respond(response);
        ASSERT_TRUE(palomet::test::runUntil([&] { return w.delegate.pendingResponses() == 0; }));
    };
    const QString click = NotificationResponse::DefaultActionIdentifier;
    const QString reply = QStringLiteral("gm.message.reply");

    // Before the model is linked (it is still starting): the click brings the application
    // forward at once; the conversation it opens and the reply wait for the model, in their order.
    QSignalSpy activations(&w.delegate, &PMNotificationDelegate::activationRequested);
    respond(click, std::nullopt, QStringLiteral("c0"), {});
    respond(reply, QStringLiteral(" hi "), QStringLiteral("c1"), {});
    // An empty conversation identifier with an empty thread names no destination. Waiting for the
    // model would not help, so this reply is logged and not held.
    respond(reply, QStringLiteral("hi"), QString(), {});
    // The click asked for activation; the replies did not, since answering from a notification
    // needs no window.
    EXPECT_EQ(activations.size(), 1);
    EXPECT_EQ(w.delegate.heldResponses(), 2);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("PMNotificationDelegate: quick reply ignored")),
              1)
        << "one without a conversation has nowhere to go";

    // Owned through a pointer so that the test can destroy it later while the delegate still
    // exists.
    auto actions = std::make_unique<palomet::test::FakeNotificationActions>();
    w.delegate.setAppModel(actions.get(), actions.get());
    ASSERT_TRUE(palomet::test::runUntil([&] { return w.delegate.pendingResponses() == 0; }));
    EXPECT_EQ(w.delegate.heldResponses(), 0);
    EXPECT_EQ(actions->selected, QStringList{QStringLiteral("c0")});
    // The fake notes each send as conversation, colon, text. The spaces around " hi " are gone.
    EXPECT_EQ(actions->sent, QStringList{QStringLiteral("c1: hi")});
    EXPECT_EQ(activations.size(), 1) << "a held click does not come forward twice";
    actions->selected.clear();
    actions->sent.clear();
    log.clear();

    // Four cases: the conversation identifier wins over the thread, the thread serves if there is
    // no identifier, a click with neither selects nothing, and neither does a dismissal.
    respond(click, std::nullopt, QStringLiteral("c1"), QStringLiteral("thread"));
    respond(click, std::nullopt, std::nullopt, QStringLiteral("from-thread"));
    respond(click, std::nullopt, std::nullopt, QString());
    respond(NotificationResponse::DismissActionIdentifier, std::nullopt, QStringLiteral("c1"), {});
    EXPECT_EQ(actions->selected,
              (QStringList{QStringLiteral("c1"), QStringLiteral("from-thread")}));

    log.clear();
    // The text is trimmed before it is sent. Replies that are blank or have no text are dropped
    // without a log entry, unlike one with text but no conversation.
    respond(reply, QStringLiteral("  on my way \n"), QStringLiteral("c1"), {});
    respond(reply, QStringLiteral(" \n "), QStringLiteral("c1"), {});
    respond(reply, std::nullopt, QStringLiteral("c1"), {});
    EXPECT_EQ(actions->sent, QStringList{QStringLiteral("c1: on my way")});
    EXPECT_TRUE(log.records().isEmpty());
    respond(reply, QStringLiteral("hi"), std::nullopt, QString());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("PMNotificationDelegate: quick reply ignored")),
              1);

    // The model went away.
    actions.reset();
    // The delegate received plain pointers to an object that is now destroyed. It has to have
    // noticed, and the reply ends in the log like one without a destination.
    respond(reply, QStringLiteral("hi"), QStringLiteral("c1"), {});
    EXPECT_EQ(log.countStartingWith(QStringLiteral("PMNotificationDelegate: quick reply ignored")),
              2);
}

// The application ends: a reply is not sent any more (its send would be cut off with the event
// loop) but kept for the next start, also one that was still waiting for the model; a click has
// nothing left to show.
TEST(PMNotificationDelegate, WhileTheApplicationEndsRepliesAreKeptAndClicksDoNothing)
{
    World w;
    QSignalSpy activations(&w.delegate, &PMNotificationDelegate::activationRequested);
    // Unlike the helper of the test before, this one does not wait. The held count checked right
    // after the first reply must therefore be correct as soon as the center has passed the
    // response on.
    const auto respond = [&](const QString &action, std::optional<QString> text) {
        NotificationResponse response;
        response.actionIdentifier = action;
        response.userText = std::move(text);
        response.content.conversationID = QStringLiteral("c1");
        w.center.respond(response);
    };
    const QString reply = QStringLiteral("gm.message.reply");
    respond(reply, QStringLiteral("before the start"));
    ASSERT_EQ(w.delegate.heldResponses(), 1);

    palomet::test::FakeNotificationActions keeper;
    // From here on the held reply and later ones go to the keeper. The earlier reply comes first
    // in the kept list, so the order of writing survives.
    w.delegate.endResponses(&keeper, &keeper);
    respond(reply, QStringLiteral(" while it ends "));
    // A blank reply is not worth keeping: it leaves no entry, just as it would not have been sent.
    respond(reply, QStringLiteral("  "));
    respond(NotificationResponse::DefaultActionIdentifier, std::nullopt);
    ASSERT_TRUE(palomet::test::runUntil([&] { return w.delegate.pendingResponses() == 0; }));
    EXPECT_EQ(keeper.kept, (QStringList{QStringLiteral("c1: before the start"),
                                        QStringLiteral("c1: while it ends")}));
    // Keeping and sending are separate calls on the same object, so this shows that the replies
    // went to the first and not to both.
    EXPECT_TRUE(keeper.sent.isEmpty());
    EXPECT_TRUE(keeper.selected.isEmpty());
    // The click neither selected a conversation nor asked for the application to come forward.
    EXPECT_TRUE(activations.isEmpty());
    EXPECT_EQ(w.delegate.heldResponses(), 0);
}
