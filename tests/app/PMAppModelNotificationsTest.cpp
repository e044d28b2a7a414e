/*
 * Drives the app model through incoming messages, notification clicks and replies, pushes and link
 * previews, with fakes in place of the phone client, the notification center and the page source.
 * The fixture puts its fakes into the environment before a model is made, and keeps shares of them
 * so that a test can read afterwards what was added, sent or fetched. Stored state such as
 * credentials, the cached list or a push subscription must be written before the model is built
 * and started. Time is virtual: waits pass only when a test advances the clock or drives a task.
 */
#include "FakeNotificationCenter.h"
#include "ModelTestSupport.h"
#include "RecordingLinkCard.h"

#include "services/LinkMetadataFetcher.h"
#include "services/LinkPreviewPictures.h"
#include "services/PMPushConfiguration.h"
#include "services/RegisteredPreferences.h"
#include "transport/GMHTTPError.h"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using Screen = PMAppModel::Screen;

// The isMe mark matters for titles: in a chat of "Me" and "Alice", the notification must be named
// after Alice.
conversations::Participant person(const std::string &name, bool isMe = false)
{
    conversations::Participant p;
    p.set_firstname(name);
    p.set_isme(isMe);
    return p;
}

// The outgoing id is built from the conversation's id, "me-c1" for "c1", so a sent message shows
// which conversation its sender id was taken from.
conversations::Conversation conversation(const std::string &id, const std::string &name,
                                         std::vector<conversations::Participant> participants,
                                         std::int64_t timestamp = 10)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.set_defaultoutgoingid("me-" + id);
    c.set_lastmessagetimestamp(timestamp);
    for (auto &p : participants)
        *c.add_participants() = p;
    return c;
}

// Leaves the sender unset, which makes the model look for a name in the conversation list; a test
// that wants a named sender adds one.
conversations::Message incoming(const std::string &id, const std::string &conversationID,
                                const std::string &text)
{
    conversations::Message m;
    m.set_messageid(id);
    m.set_conversationid(conversationID);
    m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

// A desktop whose push service can deliver to the application.
class DesktopWithPushService final : public RemoteNotificationRegistration
{
public:
    // Completes at once and registers nothing; the yes from isPushDeliverySupported is what the
    // push test needs.
    QCoro::Task<void> requestAuthorizationAndRegister() override { co_return; }
    bool isPushDeliverySupported() const override { return true; }
};

// Gives the same title and picture for whatever address it is asked, and records each address. It
// ignores the cancellation token, so a cancelled prefetch shows only in addresses that are never
// asked for.
class FixedLinkSource final : public LinkMetadataSource
{
public:
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken) override
    {
        fetched << url.toString();
        LinkMetadata metadata;
        metadata.originalURL = url;
        metadata.url = url;
        metadata.title = QStringLiteral("Page title");
        // The length is given because the picture contains zero bytes, and without it QByteArray
        // would stop at the first one. The literal is split before "D" because D is a hex digit
        // and would otherwise be read as part of the escape before it.
        metadata.image =
            // A whole 1x1 GIF: pictures that do not decode are left out of previews.
            LinkImage{QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                 "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                 "\x01\x00\x00\x02\x02"
                                 "D\x01\x00;",
                                 43),
                      QStringLiteral("image/gif")};
        co_return metadata;
    }
    QStringList fetched;
};

class ModelNotificationsTest : public test::ModelTest
{
protected:
    // The hook is set in the constructor so that it is in place before any test makes a model. A
    // test that needs more wraps it instead of replacing it, or these fakes would be lost.
    ModelNotificationsTest()
    {
        adjustEnvironment = [this](PMAppEnvironment &env) {
            env.notificationCenter = center;
            env.linkMetadataSource = links;
            env.activeState = activeState; // the window is not in front
        };
    }

    // A started model with a logged-in client and a cached list: one chat with Alice, a group.
    PMAppModel &startReady()
    {
        // Order matters: credentials and cached list are written, and the client the factory will
        // hand out is arranged, before the model is made and started. "c1" has no name of its own
        // while "g1" is called "Family", which gives the tests one case with a subtitle and one
        // without.
        writeCredentials();
        seedCache(
            {conversation("c1", "", {person("Me", true), person("Alice")}, 20),
             conversation("g1", "Family", {person("Me", true), person("Alice"), person("Bob")})});
        client = factory->willMake();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        EXPECT_EQ(m.screen(), Screen::Ready);
        // Clicks and replies reach the model through this delegate, so it is connected before a
        // test calls respond.
        m.notificationDelegate()->setAppModel(&m, &m);
        return m;
    }

    // Plays the user's answer to a notification and returns once the delegate has no response
    // pending, so the caller can check results straight away. The text is given only for a reply;
    // a plain click passes none.
    void respond(PMAppModel &m, const QString &action, std::optional<QString> text,
                 const QString &conversationID)
    {
        NotificationResponse response;
        response.actionIdentifier = action;
        response.userText = std::move(text);
        response.content.conversationID = conversationID;
        center->respond(response);
        // The handling may wait for the client in virtual time.
        for (int step = 0; step < 100; ++step) {
            // Events are settled before the clock moves, so a response that needs no waiting costs
            // no virtual time. At most 100 steps of 100 ms are tried, ten virtual seconds, and
            // after that the test is marked as failed instead of hanging.
            test::settleEvents(2);
            if (m.notificationDelegate()->pendingResponses() == 0)
                return;
            advance(100ms);
        }
        ADD_FAILURE() << "the response was not handled";
    }

    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    std::shared_ptr<FixedLinkSource> links = std::make_shared<FixedLinkSource>();
    std::shared_ptr<FixedActiveStateProvider> activeState =
        std::make_shared<FixedActiveStateProvider>(ScenePhase::background);
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(ModelNotificationsTest, AMessageIsNotifiedWithItsConversationFromTheList)
{
    PMAppModel &m = startReady();
    ASSERT_EQ(center->categories.size(), 1); // registered when the model was made

    // In a group the title is the sender and the subtitle the group's name: "Bob" over "Family".
    conversations::Message fromBob = incoming("m1", "g1", "Dinner at 8");
    *fromBob.mutable_senderparticipant() = person("Bob");
    drive(m.notifyIncomingMessage(fromBob));
    drive(m.notifyIncomingMessage(incoming("m2", "c1", "hi")));
    // An assertion that ends the test, since the lines below index both entries.
    ASSERT_EQ(center->added.size(), 2);
    EXPECT_EQ(center->added[0].content.title, QStringLiteral("Bob"));
    EXPECT_EQ(center->added[0].content.subtitle, QStringLiteral("Family"));
    EXPECT_EQ(center->added[0].content.body, QStringLiteral("Dinner at 8"));
    // No sender on the message: the conversation's other participant names it.
    EXPECT_EQ(center->added[1].content.title, QStringLiteral("Alice"));
    // "c1" has an empty name in the list, so there is nothing to put in a subtitle.
    EXPECT_EQ(center->added[1].content.subtitle, QString());

    // The Web Push switch alone silences nothing: this desktop has no push service, so no push
    // would bring the message instead.
    m.setWebPushEnabled(true);
    drive(m.notifyIncomingMessage(incoming("m3", "c1", "hi")));
    EXPECT_EQ(center->added.size(), 3);
}

TEST_F(ModelNotificationsTest, PushesReplaceLocalNotificationsOnlyOnceTheyReachThisInstallation)
{
    // The fixture's hook is copied first and captured by value. Calling adjustEnvironment from
    // inside its own replacement would call itself without end.
    const auto base = adjustEnvironment;
    adjustEnvironment = [base](PMAppEnvironment &env) {
        base(env);
        env.remoteNotifications = std::make_shared<DesktopWithPushService>();
    };
    PMPushConfiguration subscription;
    subscription.enabled = true;
    subscription.endpointURL = QStringLiteral("https://relay.example/webpush/user-7");
    subscription.p256dh = QStringLiteral("BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygp"
                                         "KissLS4vMDEyMzQ1Njc4OTo7PD0-P0A");
    subscription.auth = QStringLiteral("oKGio6SlpqeoqaqrrK2urw");
    // Saved before startReady, so the subscription is already in the preferences when the model is
    // made.
    subscription.save(*defaults);
    PMAppModel &m = startReady();
    // An enabled subscription on a desktop with a push service is still not enough; until
    // registration has gone through, local notifications must go on or the message would be
    // missed.
    ASSERT_FALSE(m.webPushDeliversNotifications());
    drive(m.notifyIncomingMessage(incoming("m1", "c1", "hi")));
    EXPECT_EQ(center->added.size(), 1) << "switched on but not registered: no push will come";

    // Registration is only scheduled here, and the virtual second lets it run. From then on the
    // model leaves notifying to the push.
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(1s);
    ASSERT_TRUE(m.webPushDeliversNotifications());
    drive(m.notifyIncomingMessage(incoming("m2", "c1", "hi")));
    // The one entry is still "m1" from before registration; "m2" added none.
    EXPECT_EQ(center->added.size(), 1) << "the push brings this one";
}

TEST_F(ModelNotificationsTest, MessageEventsAreNotifiedOnceAndLogoutForgetsThem)
{
    PMAppModel &m = startReady();
    // Counts dispatched message events so the test can wait for all three. Without that, a single
    // notification might only mean that the others had not been handled yet.
    int messageEvents = 0;
    QObject::connect(&m, &PMAppModel::eventDispatched, &m, [&](int kind, quint64) {
        if (kind == int(GMEvent::Kind::message))
            ++messageEvents;
    });
    client->raise(GMEvent::message(incoming("m1", "c1", "new"), false));
    client->raise(GMEvent::message(incoming("m1", "c1", "again"), false));
    client->raise(GMEvent::message(incoming("m0", "c1", "an old one edited"), true));
    ASSERT_TRUE(test::runUntil([&] { return messageEvents == 3; }));
    // Three events give one notification: the second "m1" has an id already notified, and "m0" is
    // flagged as old.
    ASSERT_EQ(center->added.size(), 1);
    EXPECT_EQ(center->added.first().identifier, QStringLiteral("m1"));

    drive(m.logout());
    // The remembered ids belong to the session, so logging out must leave none behind.
    EXPECT_EQ(m.localNotifications().notifiedMessageIDs().size(), 0);
}

TEST_F(ModelNotificationsTest, AClickOpensTheConversationAndAReplyGoesOutThroughTheClient)
{
    PMAppModel &m = startReady();
    // The default action is a click on the notification itself: it both selects the conversation
    // and stores it as the last one.
    respond(m, NotificationResponse::DefaultActionIdentifier, std::nullopt, QStringLiteral("g1"));
    EXPECT_EQ(m.selectedConversationID(), QStringLiteral("g1"));
    EXPECT_EQ(defaults->stringValue(QLatin1String(PreferenceKeys::lastSelectedConversationID)),
              QStringLiteral("g1"));

    // The reply goes to "c1" although the click before left "g1" selected, so the target has to
    // come from the notification and not from the selection. The text is trimmed to "on my way".
    respond(m, QStringLiteral("gm.message.reply"), QStringLiteral("  on my way \n"),
            QStringLiteral("c1"));
    ASSERT_EQ(client->sentRequests.size(), 1u);
    // This reference is used only up to the next reply, as another send may add to the container
    // it points into.
    const client::SendMessageRequest &request = client->sentRequests.front();
    EXPECT_EQ(request.conversationid(), "c1");
    // The temporary id is "tmp_" and exactly twelve digits, and the same value must stand in the
    // request and in both fields of its payload.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tmp_\\d{12}$"))
                    .match(QString::fromStdString(request.tmpid()))
                    .hasMatch());
    EXPECT_EQ(request.messagepayload().tmpid(), request.tmpid());
    EXPECT_EQ(request.messagepayload().tmpid2(), request.tmpid());
    // Taken from the default outgoing id of "c1" in the cached list; "me-g1" here would mean the
    // selected conversation had been used.
    EXPECT_EQ(request.messagepayload().participantid(), "me-c1");
    ASSERT_EQ(request.messagepayload().messageinfo_size(), 1);
    EXPECT_EQ(request.messagepayload().messageinfo(0).messagecontent().content(), "on my way");
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Quick reply failed")), 0);

    // The phone refuses: one log line with the status, nothing else changes.
    client::SendMessageResponse refused;
    // The number in the status is what reaches the log, as "status=3".
    refused.set_status(client::SendMessageResponse::FAILURE_3);
    client->answer(ClientOp::sendMessage, refused);
    respond(m, QStringLiteral("gm.message.reply"), QStringLiteral("again"), QStringLiteral("c1"));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Quick reply failed conv=c1: Send failed (status=3)")))
        << log.dump().toStdString();
    // A failed quick reply is reported in the log only; no error message is raised in the model.
    EXPECT_FALSE(m.hasErrorMessage());

    // An expired session ends in pairing.
    client->fail(ClientOp::sendMessage, GMHTTPError::httpError(401, {}));
    respond(m, QStringLiteral("gm.message.reply"), QStringLiteral("last"), QStringLiteral("c1"));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    // The three sends are the accepted one, the refused one and the one that met the 401.
    EXPECT_EQ(client->count(ClientOp::sendMessage), 3);

    // Without a client the reply is only logged.
    respond(m, QStringLiteral("gm.message.reply"), QStringLiteral("lost"), QStringLiteral("c1"));
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("sendMessage(inConversation:) \u2014 no client, cannot "
                                            "send quick reply")));
}

TEST_F(ModelNotificationsTest, APushRefreshesTheListAndThePlaceholderGoesFiveSecondsLater)
{
    PMAppModel &m = startReady();
    // The reply shares no conversation with the cached list, so the check on size below shows that
    // the list is replaced and not merged.
    client::ListConversationsResponse fresh;
    *fresh.add_conversations() = conversation("new", "New chat", {person("Carol")}, 99);
    client->answer(ClientOp::listConversations, fresh);
    // The placeholder's id is passed through the group's shared preferences; the model has to find
    // it there to know which delivered notification to take away.
    Preferences *suite = group->suite();
    suite->setValue(QLatin1String(SharedSuiteKeys::lastTickleNotificationID),
                    QStringLiteral("tickle-1"));
    NotificationRequest placeholder;
    placeholder.identifier = QStringLiteral("tickle-1");
    // Puts the placeholder among the delivered notifications without the model having added it, as
    // happens when something outside the model shows it.
    center->deliverExternally(placeholder);

    // Start-up may already have asked for the list, so the refresh is measured as one call more
    // than this.
    const int listed = client->count(ClientOp::listConversations);
    // The refresh finishes while the placeholder is still shown; its removal comes later on a
    // delay of its own.
    drive(m.refreshConversationsAndNotify(), 1s);
    EXPECT_EQ(client->count(ClientOp::listConversations), listed + 1);
    ASSERT_EQ(m.conversations().size(), 1u);
    EXPECT_EQ(m.conversations().front().conversationid(), "new");
    EXPECT_EQ(center->delivered.size(), 1);
    // Four seconds on it must still be there, and the fifth takes it away, so a delay that is
    // clearly shorter or longer fails one of the two checks.
    advance(4s);
    EXPECT_EQ(center->delivered.size(), 1);
    advance(1s);
    EXPECT_TRUE(center->delivered.isEmpty());
}

TEST_F(ModelNotificationsTest, APushWithoutAClientIsOnlyLogged)
{
    // Made without credentials and never started, so there is no client to refresh through and the
    // call must end with a log line.
    PMAppModel &m = makeModel();
    drive(m.refreshConversationsAndNotify());
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("refreshConversationsAndNotify: no client, aborting")));
}

TEST_F(ModelNotificationsTest, LinkPreviewsReachTheViewAndThePrefetchEndsWithTheSession)
{
    PMAppModel &m = startReady();
    // Each answer goes to the card that asked, and to no other: not to one that asked for
    // another address, nor to one that withdrew or is gone by the time the answer comes.
    const QString story = QStringLiteral("https://example.com/story");
    const QString mail = QStringLiteral("mailto:ada@example.com");
    // Four cards cover the cases: one that gets a preview, one with an address that has none, one
    // that withdraws and one destroyed early.
    test::RecordingLinkCard card;
    test::RecordingLinkCard other;
    test::RecordingLinkCard withdrawn;
    // Held by pointer so that it can be destroyed while its request is still open. An answer
    // delivered to it afterwards would touch freed memory.
    auto gone = std::make_unique<test::RecordingLinkCard>();
    m.requestLinkMetadata(story, &card);
    m.requestLinkMetadata(mail, &other);
    // The value returned by the request is what identifies it for withdrawal. The first card asked
    // for the same address and must still get its answer.
    m.withdrawLinkMetadataRequest(m.requestLinkMetadata(story, &withdrawn));
    m.requestLinkMetadata(story, gone.get());
    gone.reset();
    ASSERT_TRUE(
        test::runUntil([&] { return !card.answers.isEmpty() && !other.answers.isEmpty(); }));
    // Gives a late or repeated answer the chance to arrive; without it the checks for exactly one
    // answer, and for none, could pass too early.
    test::settleEvents();
    ASSERT_EQ(card.answers.size(), 1);
    ASSERT_EQ(other.answers.size(), 1);
    EXPECT_TRUE(withdrawn.answers.isEmpty());
    EXPECT_EQ(other.answers.first().url, mail);
    // A mail address is still answered, only without metadata, so the card that asked is not left
    // waiting.
    EXPECT_FALSE(other.answers.first().metadata);
    EXPECT_EQ(card.answers.first().url, story);
    ASSERT_TRUE(card.answers.first().metadata);
    // Kept as a copy because this map is also what is handed back later to let go of the picture.
    const QVariantMap ready = *card.answers.first().metadata;
    EXPECT_EQ(ready.value(QStringLiteral("title")).toString(), QStringLiteral("Page title"));
    EXPECT_EQ(ready.value(QStringLiteral("host")).toString(), QStringLiteral("example.com"));
    // The picture goes to the view by a short address that serves the page's bytes.
    const QUrl picture = ready.value(QStringLiteral("imageSource")).toUrl();
    EXPECT_TRUE(picture.toString().startsWith(QStringLiteral("image://palomet-linkpreview/")))
        << picture.toString().toStdString();
    EXPECT_LT(picture.toString().size(), 120);
    EXPECT_TRUE(QImage::fromData(LinkPreviewPictures::heldBytes(picture)).size() == QSize(1, 1));
    // The source gave no icon, and the key is then left out altogether rather than present with an
    // empty value.
    EXPECT_FALSE(ready.contains(QStringLiteral("iconSource")));
    // Held while some card holds it: each preview given out is handed back once, and the last
    // one lets the bytes go; a card made later is given them again.
    const QVariantMap again = m.knownLinkMetadata(story);
    // Asking again gives the same address and counts as a second hold, so two maps are now out for
    // one picture.
    EXPECT_EQ(again.value(QStringLiteral("imageSource")).toUrl(), picture);
    // The first return leaves one hold and the bytes stay; the second removes the last and they
    // go.
    m.letGoOfLinkMetadata(ready);
    EXPECT_FALSE(LinkPreviewPictures::heldBytes(picture).isEmpty());
    m.letGoOfLinkMetadata(again);
    EXPECT_TRUE(LinkPreviewPictures::heldBytes(picture).isEmpty());
    // The preview is still known after its bytes were let go, and asking for it brings them back
    // under the same address. This hold is not returned, which the last check of the test relies
    // on.
    EXPECT_EQ(m.knownLinkMetadata(story).value(QStringLiteral("imageSource")).toUrl(), picture);
    EXPECT_FALSE(LinkPreviewPictures::heldBytes(picture).isEmpty());

    // Three addresses, so that the prefetch still has work left when the session ends.
    MessageList messages;
    for (int i = 0; i < 3; ++i)
        messages.push_back(
            incoming("m" + std::to_string(i), "c1", "https://example.com/" + std::to_string(i)));
    m.prefetchLinkPreviews(messages);
    // The count includes the earlier fetch for the story, so at most one of the three new
    // addresses has been fetched at this point.
    ASSERT_TRUE(test::runUntil([&] { return links->fetched.size() == 2; }));
    EXPECT_TRUE(m.tasks().linkPrefetch.isRunning());
    drive(m.invalidateSession(QStringLiteral("Session expired. Pair your phone again.")));
    EXPECT_FALSE(m.tasks().linkPrefetch.isRunning());
    // A prefetch that had only been marked as stopped would go on to the next address in this
    // second, and the count would rise above two.
    advance(1s);
    EXPECT_EQ(links->fetched.size(), 2);
    // Nothing the view was given outlives the session.
    EXPECT_TRUE(LinkPreviewPictures::heldBytes(picture).isEmpty());
}

} // namespace
} // namespace palomet
