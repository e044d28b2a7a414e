// The push connector's rules without a bus: which calls it takes, what each push shows, how it
// stays bounded under bad input, where clicks go, and when it ends.
#include "PushConnector.h"
#include "ConnectorCall.h"
#include "ConnectorPeers.h"
#include "ExtensionTestSupport.h"
#include "LatestMessageFetcher.h"
#include "ManualClock.h"
#include "WebPushTestSupport.h"

#include "InMemoryKeyStore.h"
#include "NotificationCenter.h"
#include "UnifiedPush.h"
#include "WebPushKeyItems.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>

#include <sys/inotify.h>
#include <unistd.h>

namespace palomet::extension {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ManualClock;
using testing::TempContainer;

const QString kDistributor = QStringLiteral("org.unifiedpush.Distributor.fake");
const QString kDistributorOwner = QStringLiteral(":1.42");
const QString kToken = QStringLiteral("d7b5c0de-token");

// The desktop's notification server as the connector sees it; adds wait while held.
class RecordingCenter final : public NotificationCenter
{
public:
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_return NotificationAuthorizationStatus::Authorized;
    }
    QCoro::Task<bool> requestAuthorization() override { co_return true; }
    void setCategories(const QList<NotificationCategory> &list) override { categories = list; }
    QCoro::Task<> add(::palomet::NotificationRequest request) override
    {
        if (held) {
            Gate gate{this};
            co_await gate;
        }
        if (failing)
            throw NotificationError("No notification server is running");
        added << request;
    }
    QCoro::Task<QStringList> deliveredNotificationIdentifiers() override { co_return {}; }
    QCoro::Task<> removeDeliveredNotifications(QStringList) override { co_return; }

    void release()
    {
        held = false;
        for (auto waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }
    void respond(const NotificationResponse &response) { Q_EMIT responseReceived(response); }
    void close(const QString &identifier) { Q_EMIT notificationClosed(identifier); }

    QList<::palomet::NotificationRequest> added;
    QList<NotificationCategory> categories;
    bool held = false;
    bool failing = false;

private:
    struct Gate
    {
        RecordingCenter *center;
        bool await_ready() const noexcept { return !center->held; }
        void await_suspend(std::coroutine_handle<> h) { center->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_waiters;
};

class ScriptedFetcher final : public LatestMessageFetcher
{
public:
    void fetchLatestMessage(Done done) override
    {
        ++calls;
        m_done = std::move(done);
    }
    void complete(std::optional<FetchedMessage> message)
    {
        ASSERT_TRUE(m_done) << "no fetch under way";
        std::exchange(m_done, nullptr)(std::move(message), nullptr);
    }
    int calls = 0;

private:
    Done m_done;
};

class RecordingPeers final : public ConnectorPeers
{
public:
    bool ownsName(const QString &sender, const QString &name) override
    {
        return owners.value(name) == sender && !sender.isEmpty();
    }
    void announceEndpointChanged() override { ++endpointAnnouncements; }
    void announceUnregistered() override { ++unregisteredAnnouncements; }
    QCoro::Task<bool> pushReceived() override
    {
        ++refreshes;
        co_return true;
    }
    QCoro::Task<Application> application(std::optional<QString> owner) override
    {
        askedAbout << owner;
        if (owner && owner->isEmpty())
            co_return Application::absent;
        co_return owner ? applications.value(*owner, Application::gone) : running;
    }
    QCoro::Task<Handover> openConversation(const QString &conversationID,
                                           const QString &token) override
    {
        opened << conversationID + QLatin1Char('|') + token;
        co_return Handover::taken;
    }
    QCoro::Task<Handover> reply(const QString &conversationID, const QString &text) override
    {
        replies << conversationID + QLatin1Char('|') + text;
        if (replyHeld) {
            Gate gate{this};
            co_await gate;
        }
        co_return replyAnswer;
    }
    // Answers the replies held so far.
    void answerReplies()
    {
        replyHeld = false;
        for (auto waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

    QHash<QString, QString> owners{{kDistributor, kDistributorOwner}};
    int endpointAnnouncements = 0;
    int unregisteredAnnouncements = 0;
    int refreshes = 0;
    // Who answers for the application now, and what each unique name that owned its name is.
    Application running = Application::absent;
    QHash<QString, Application> applications;
    QList<std::optional<QString>> askedAbout;
    // How the application answers a reply, and only when answerReplies() says.
    Handover replyAnswer = Handover::taken;
    bool replyHeld = false;
    QStringList opened;
    QStringList replies;

private:
    struct Gate
    {
        RecordingPeers *peers;
        bool await_ready() const noexcept { return !peers->replyHeld; }
        void await_suspend(std::coroutine_handle<> h) { peers->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_waiters;
};

ConnectorCall message(const QByteArray &body, const QString &id = QString(),
                      const QString &token = kToken)
{
    ConnectorCall call;
    call.kind = ConnectorCall::Kind::Message;
    call.token = token;
    call.message = body;
    call.id = id;
    return call;
}

class PushConnectorTest : public ::testing::Test
{
protected:
    PushConnectorTest()
        : m_key(P256PrivateKey::generate()), m_auth(QByteArray(16, '\x2a')),
          m_appPreferences(m_prefsDir.filePath(QStringLiteral("Palomet.ini")))
    {
        m_keys.set(webpushkeys::service(), webpushkeys::privateKeyAccount(),
                   m_key.rawRepresentation());
        m_keys.set(webpushkeys::service(), webpushkeys::authSecretAccount(), m_auth);
        m_group.suite().setValue(QLatin1String(unifiedpush::tokenKey), kToken);
        m_group.suite().setValue(QLatin1String(unifiedpush::distributorKey), kDistributor);
        PushConnectorTimes times;
        times.idleExit = 10s;
        times.linger = 300s;
        times.refreshDelay = 250ms;
        times.maxQueued = 8;
        m_connector = std::make_unique<PushConnector>(m_keys, m_group.container(), m_appPreferences,
                                                      m_center, m_fetcher, m_peers, m_clock, times);
        QObject::connect(m_connector.get(), &PushConnector::finished, [this] { ++m_finished; });
    }

    QByteArray push(const QByteArray &payload)
    {
        return testing::encryptWebPush(payload + '\x02', m_key.publicKey(), m_auth);
    }
    QByteArray pushFrom(const char *sender, const char *text, const char *conversation)
    {
        return push(
            QStringLiteral(R"({"sender":"%1","text":"%2","conversationId":"%3"})")
                .arg(QLatin1String(sender), QLatin1String(text), QLatin1String(conversation))
                .toUtf8());
    }
    void deliver(const ConnectorCall &call, const QString &sender = kDistributorOwner)
    {
        m_connector->handle(sender, call);
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    P256PrivateKey m_key;
    QByteArray m_auth;
    InMemoryKeyStore m_keys;
    TempContainer m_group;
    QTemporaryDir m_prefsDir;
    Preferences m_appPreferences;
    RecordingCenter m_center;
    ScriptedFetcher m_fetcher;
    RecordingPeers m_peers;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::unique_ptr<PushConnector> m_connector;
    int m_finished = 0;
    LogCapture m_log;
};

TEST(ConnectorCallTest, ReadsBothVersionsOfTheConventionAndRefusesAnythingElse)
{
    const QString v1 = QLatin1String(unifiedpush::connector1Interface);
    const QString v2 = QLatin1String(unifiedpush::connector2Interface);
    const QByteArray body("\x01\x02record", 8);

    auto m1 = ConnectorCall::fromArguments(v1, QStringLiteral("Message"),
                                           {kToken, body, QStringLiteral("id-1")});
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->kind, ConnectorCall::Kind::Message);
    EXPECT_EQ(m1->version, 1);
    EXPECT_EQ(m1->message, body);
    EXPECT_EQ(m1->id, QStringLiteral("id-1"));

    // Version 2's body as bytes, and as text where a distributor sends one; the id is optional.
    auto m2 = ConnectorCall::fromArguments(
        v2, QStringLiteral("Message"),
        {QVariantMap{{QStringLiteral("token"), kToken}, {QStringLiteral("message"), body}}});
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->version, 2);
    EXPECT_EQ(m2->message, body);
    EXPECT_TRUE(m2->id.isEmpty());
    auto text = ConnectorCall::fromArguments(
        v2, QStringLiteral("Message"),
        {QVariantMap{{QStringLiteral("token"), kToken},
                     {QStringLiteral("message"), QStringLiteral("plain")},
                     {QStringLiteral("id"), QStringLiteral("m-9")}}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->message, QByteArray("plain"));
    EXPECT_EQ(text->id, QStringLiteral("m-9"));

    auto endpoint = ConnectorCall::fromArguments(
        v2, QStringLiteral("NewEndpoint"),
        {QVariantMap{{QStringLiteral("token"), kToken},
                     {QStringLiteral("endpoint"), QStringLiteral("https://push.example/1")}}});
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->endpoint, QStringLiteral("https://push.example/1"));
    auto gone = ConnectorCall::fromArguments(v1, QStringLiteral("Unregistered"), {kToken});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, ConnectorCall::Kind::Unregistered);

    struct Refused
    {
        const char *name;
        QString interface;
        QString member;
        QVariantList args;
    };
    const Refused refused[] = {
        {"another interface",
         QStringLiteral("org.example.Other"),
         QStringLiteral("Message"),
         {kToken, body, QString()}},
        {"another member", v1, QStringLiteral("Register"), {kToken}},
        {"v1 message without id", v1, QStringLiteral("Message"), {kToken, body}},
        {"v1 token of the wrong type", v1, QStringLiteral("Message"), {42, body, QString()}},
        {"v1 body of the wrong type", v1, QStringLiteral("Message"), {kToken, 7, QString()}},
        {"v1 endpoint missing", v1, QStringLiteral("NewEndpoint"), {kToken}},
        {"v1 extra argument", v1, QStringLiteral("Unregistered"), {kToken, kToken}},
        {"v2 without a dictionary", v2, QStringLiteral("Message"), {kToken}},
        {"v2 without a token",
         v2,
         QStringLiteral("Message"),
         {QVariantMap{{QStringLiteral("message"), body}}}},
        {"v2 without a message",
         v2,
         QStringLiteral("Message"),
         {QVariantMap{{QStringLiteral("token"), kToken}}}},
        {"v2 message of the wrong type",
         v2,
         QStringLiteral("Message"),
         {QVariantMap{{QStringLiteral("token"), kToken}, {QStringLiteral("message"), 5}}}},
        {"v2 endpoint missing",
         v2,
         QStringLiteral("NewEndpoint"),
         {QVariantMap{{QStringLiteral("token"), kToken}}}},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(ConnectorCall::fromArguments(r.interface, r.member, r.args));
    }
}

TEST_F(PushConnectorTest, APushShowsTheNotificationTheApplicationWouldShowAndTellsItOnce)
{
    m_group.suite().setValue(QStringLiteral("contactNameCache"),
                             QVariantMap{{QStringLiteral("+15550000100"), QStringLiteral("Bob")}});
    deliver(message(pushFrom("+1 555 000 0100", "See you at 6", "c-100"), QStringLiteral("m1")));

    ASSERT_EQ(m_center.added.size(), 1);
    const ::palomet::NotificationRequest &shown = m_center.added.at(0);
    EXPECT_EQ(shown.identifier, QStringLiteral("push-m1"));
    EXPECT_EQ(shown.content.title, QStringLiteral("Bob")) << "named from the contact cache";
    EXPECT_EQ(shown.content.body, QStringLiteral("See you at 6"));
    EXPECT_EQ(shown.content.threadIdentifier, QStringLiteral("c-100"));
    EXPECT_EQ(shown.content.conversationID, QStringLiteral("c-100"));
    EXPECT_EQ(shown.content.categoryIdentifier, QStringLiteral("gm.message.incoming"));
    EXPECT_TRUE(shown.content.sound);
    ASSERT_EQ(m_center.categories.size(), 1);
    EXPECT_EQ(m_center.categories.at(0).textInput->identifier, QStringLiteral("gm.message.reply"));

    // The running application heard of it before it showed; two more close behind are told
    // once, at the end of the burst.
    EXPECT_EQ(m_peers.refreshes, 1);
    deliver(message(pushFrom("Ann", "two", "c-1"), QStringLiteral("m2")));
    deliver(message(pushFrom("Ann", "three", "c-1")));
    EXPECT_EQ(m_peers.refreshes, 1);
    m_clock->advance(250ms);
    EXPECT_EQ(m_peers.refreshes, 2);
    m_clock->advance(250ms);
    EXPECT_EQ(m_peers.refreshes, 2);
    ASSERT_EQ(m_center.added.size(), 3);
    EXPECT_TRUE(m_center.added.at(2).identifier.startsWith(QLatin1String("push-")));
    EXPECT_NE(m_center.added.at(2).identifier, QStringLiteral("push-"));

    // The application's switches apply: no preview, no sound, and off altogether.
    m_appPreferences.setValue(QStringLiteral("gm_pref_notifications_preview"), false);
    m_appPreferences.setValue(QStringLiteral("gm_pref_notifications_sound"), false);
    deliver(message(pushFrom("Ann", "secret", "c-1")));
    ASSERT_EQ(m_center.added.size(), 4);
    EXPECT_EQ(m_center.added.at(3).content.body, QStringLiteral("New message"));
    EXPECT_FALSE(m_center.added.at(3).content.sound);
    m_appPreferences.setValue(QStringLiteral("gm_pref_notifications_enabled"), false);
    deliver(message(pushFrom("Ann", "muted", "c-1")));
    EXPECT_EQ(m_center.added.size(), 4);
    for (const QString &line : m_log.lines()) {
        for (const char *secret : {"See you", "two", "three", "secret", "muted", "Bob"})
            EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }
}

TEST_F(PushConnectorTest, CallsFromAnyoneButTheDistributorOrForAnotherTokenAreIgnored)
{
    struct Case
    {
        const char *name;
        QString sender;
        ConnectorCall call;
        const char *line;
    };
    const QByteArray good = pushFrom("Ann", "hi", "c-1");
    const Case cases[] = {
        {"another bus name", QStringLiteral(":1.99"), message(good), "does not own"},
        {"no sender", QString(), message(good), "does not own"},
        {"another token", kDistributorOwner, message(good, {}, QStringLiteral("other")),
         "not this installation's token"},
        {"an empty token", kDistributorOwner, message(good, {}, QString()),
         "not this installation's token"},
        {"an empty body", kDistributorOwner, message(QByteArray()), "has 0 bytes"},
        {"a body over 4096 bytes", kDistributorOwner, message(QByteArray(4097, 'x')),
         "has 4097 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Past the interval of the suite's last read: each is judged by a read of its own.
        m_clock->advance(250ms);
        const qsizetype before = m_log.lines().size();
        deliver(c.call, c.sender);
        ASSERT_EQ(m_log.lines().size(), before + 1) << m_log.all().toStdString();
        EXPECT_TRUE(m_log.lines().constLast().contains(QLatin1String(c.line)))
            << m_log.lines().constLast().toStdString();
    }
    EXPECT_TRUE(m_center.added.isEmpty());
    // A new distributor the application moved to is read from the suite when it calls.
    m_peers.owners.insert(QStringLiteral("org.unifiedpush.Distributor.other"),
                          QStringLiteral(":1.7"));
    m_group.suite().setValue(QLatin1String(unifiedpush::distributorKey),
                             QStringLiteral("org.unifiedpush.Distributor.other"));
    deliver(message(good), QStringLiteral(":1.7"));
    EXPECT_EQ(m_center.added.size(), 1);
}

// How often the suite's file is read for the checks: each read takes the writers' lock file,
// whose creation inotify sees (its removal too: inotify merges an event with an unread one just
// like it).
class SuiteReads
{
public:
    explicit SuiteReads(const QString &suiteFile)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_lockName(QFileInfo(suiteFile).fileName().toUtf8() + ".lock")
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(suiteFile).absolutePath()),
                                      IN_CREATE | IN_DELETE),
                  0);
    }
    ~SuiteReads() { ::close(m_fd); }
    int count()
    {
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if ((event->mask & IN_CREATE) && event->len > 0 &&
                    QByteArray(event->name) == m_lockName)
                    ++m_count;
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QByteArray m_lockName;
    int m_count = 0;
};

TEST_F(PushConnectorTest, AFloodOfCallsFromOthersReadsTheSuiteOncePerInterval)
{
    const QByteArray good = pushFrom("Ann", "hi", "c-1");
    m_clock->advance(1s);
    SuiteReads reads(m_group.suite().filePath());
    for (int i = 0; i < 200; ++i)
        m_connector->handle(QStringLiteral(":1.99"), message(good));
    settle();
    EXPECT_EQ(reads.count(), 1) << "one read for the whole flood";
    EXPECT_FALSE(m_connector->isIdle()) << "calls wait for the next read";
    m_clock->advance(250ms);
    EXPECT_EQ(reads.count(), 2) << "those that waited are judged by one more read";
    m_clock->advance(1s);
    EXPECT_EQ(reads.count(), 2);
    EXPECT_TRUE(m_center.added.isEmpty());

    // The application moves to another distributor (another process writes the suite) while
    // the flood goes on: the new one's call waits for the next read, and is taken then.
    for (int i = 0; i < 5; ++i)
        m_connector->handle(QStringLiteral(":1.99"), message(good));
    m_peers.owners.insert(QStringLiteral("org.unifiedpush.Distributor.other"),
                          QStringLiteral(":1.7"));
    // Written past this process's settings objects, which share what they read.
    const QString suiteFile = m_group.suite().filePath();
    QByteArray written = PrivateFiles::read(suiteFile, 1 << 20).value_or(QByteArray());
    ASSERT_TRUE(written.contains(kDistributor.toUtf8()));
    written.replace(kDistributor.toUtf8(), "org.unifiedpush.Distributor.other");
    PrivateFiles::writeAtomically(suiteFile, written);
    const int before = reads.count();
    m_connector->handle(QStringLiteral(":1.7"), message(good));
    // An Unregistered is judged as it comes, never later: the confirmation of a distributor that
    // was left could otherwise end a registration made with it again meanwhile.
    ConnectorCall unregistered;
    unregistered.kind = ConnectorCall::Kind::Unregistered;
    unregistered.token = kToken;
    m_connector->handle(QStringLiteral(":1.7"), unregistered);
    settle();
    EXPECT_EQ(reads.count(), before);
    EXPECT_TRUE(m_center.added.isEmpty());
    m_clock->advance(250ms);
    EXPECT_EQ(m_center.added.size(), 1) << m_log.all().toStdString();
    EXPECT_EQ(m_peers.unregisteredAnnouncements, 0);
}

TEST_F(PushConnectorTest, UndecryptableAndUnreadablePushesShowNothingAndAnEmptyObjectFetches)
{
    QByteArray flipped = pushFrom("Ann", "hi", "c-1");
    flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 0x10);
    const QByteArray otherKey =
        testing::encryptWebPush("{}\x02", P256PrivateKey::generate().publicKey(), m_auth);
    for (const QByteArray &body : {QByteArray(20, 'x'), flipped, otherKey}) {
        const qsizetype before = m_log.lines().size();
        deliver(message(body));
        ASSERT_EQ(m_log.lines().size(), before + 1);
        EXPECT_TRUE(m_log.lines().constLast().startsWith(
            QLatin1String("[NSE] Web Push decryption failed:")));
    }
    // Control bytes only: nothing printable to show.
    deliver(message(push(QByteArray("\x01\x05\x1f", 3))));
    EXPECT_TRUE(m_log.lines().constLast().contains(QLatin1String("nothing to show")));
    EXPECT_TRUE(m_center.added.isEmpty());
    EXPECT_EQ(m_fetcher.calls, 0);

    // An object that names no sender and no text: the newest message is fetched; a second such
    // push while the fetch runs shares it.
    deliver(message(push("{\"kind\":\"tickle\"}"), QStringLiteral("w1")));
    deliver(message(push("{}"), QStringLiteral("w2")));
    EXPECT_EQ(m_fetcher.calls, 1);
    EXPECT_FALSE(m_connector->isIdle());
    EXPECT_EQ(m_group.suite().stringValue(QStringLiteral("lastTickleNotificationID")),
              QStringLiteral("push-w1"));
    FetchedMessage fetched;
    fetched.senderName = QStringLiteral("Dana");
    fetched.messageText = QStringLiteral("Are you there?");
    fetched.conversationID = QStringLiteral("c-400");
    m_fetcher.complete(fetched);
    settle();
    ASSERT_EQ(m_center.added.size(), 1);
    EXPECT_EQ(m_center.added.at(0).identifier, QStringLiteral("push-w1"));
    EXPECT_EQ(m_center.added.at(0).content.title, QStringLiteral("Dana"));
    EXPECT_EQ(m_center.added.at(0).content.body, QStringLiteral("Are you there?"));
    EXPECT_EQ(m_center.added.at(0).content.conversationID, QStringLiteral("c-400"));
    EXPECT_TRUE(m_connector->isIdle());

    // A notification server that refuses: one line, and the connector goes on.
    m_center.failing = true;
    deliver(message(pushFrom("Ann", "hi", "c-1")));
    EXPECT_TRUE(
        m_log.lines().constLast().startsWith(QLatin1String("[NSE] Notification not shown")));
    EXPECT_TRUE(m_connector->isIdle());
}

TEST_F(PushConnectorTest, AFloodStaysBoundedAndEachDecryptedPushNotifiesAtMostOnce)
{
    // The notification server is slow: pushes wait in a bounded queue, the rest are dropped
    // with a line each.
    m_center.held = true;
    const QByteArray body = pushFrom("Ann", "flood", "c-1");
    for (int i = 0; i < 1000; ++i)
        m_connector->handle(kDistributorOwner, message(body, QStringLiteral("f%1").arg(i)));
    settle();
    const qsizetype dropped =
        std::count_if(m_log.lines().cbegin(), m_log.lines().cend(),
                      [](const QString &line) { return line.startsWith("[NSE] Push dropped"); });
    // One is being shown, eight wait, the rest are dropped.
    EXPECT_EQ(dropped, 1000 - 1 - 8);
    EXPECT_EQ(m_log.lines().size(), dropped);
    m_center.release();
    settle();
    EXPECT_EQ(m_center.added.size(), 9);
    QSet<QString> identifiers;
    for (const auto &request : m_center.added)
        identifiers.insert(request.identifier);
    EXPECT_EQ(identifiers.size(), 9);
    EXPECT_TRUE(m_connector->isIdle());
    m_clock->advance(250ms);
    EXPECT_EQ(m_peers.refreshes, 2) << "at the start of the flood and at its end";
}

TEST_F(PushConnectorTest, ClicksAndRepliesGoToTheApplicationUnlessItRunsAndAnswersThemItself)
{
    NotificationResponse click;
    click.actionIdentifier = NotificationResponse::DefaultActionIdentifier;
    click.content.conversationID = QStringLiteral("c-100");
    click.activationToken = QStringLiteral("token-1");
    m_center.respond(click);
    settle();
    EXPECT_EQ(m_peers.opened, QStringList{QStringLiteral("c-100|token-1")});

    NotificationResponse reply;
    reply.actionIdentifier = QStringLiteral("gm.message.reply");
    reply.content.threadIdentifier = QStringLiteral("c-7");
    reply.userText = QStringLiteral("  on my way ");
    m_center.respond(reply);
    reply.userText = QStringLiteral("   ");
    m_center.respond(reply);
    settle();
    EXPECT_EQ(m_peers.replies, QStringList{QStringLiteral("c-7|on my way")});

    // A running application shares the table of shown notifications and answers itself.
    m_peers.running = ConnectorPeers::Application::palomet;
    m_center.respond(click);
    reply.userText = QStringLiteral("again");
    m_center.respond(reply);
    settle();
    EXPECT_EQ(m_peers.opened.size(), 1);
    EXPECT_EQ(m_peers.replies.size(), 1);
}

// The center says who owned the application's name when a response came: that owner answers it,
// even when another owns the name by the time the connector asks (Palomet that took it just
// after, or gave it up at its end just after). A program that is not Palomet gets nothing, and a
// reply is said not to be sent.
TEST_F(PushConnectorTest, WhoOwnedTheApplicationsNameWhenAResponseCameAnswersIt)
{
    using Application = ConnectorPeers::Application;
    m_peers.running = Application::palomet;
    m_peers.applications = {{QStringLiteral(":1.7"), Application::palomet},
                            {QStringLiteral(":1.8"), Application::stranger}};
    NotificationResponse reply;
    reply.actionIdentifier = QStringLiteral("gm.message.reply");
    reply.content.conversationID = QStringLiteral("c-9");
    reply.userText = QStringLiteral("On my way");
    NotificationResponse click;
    click.actionIdentifier = NotificationResponse::DefaultActionIdentifier;
    click.content.conversationID = QStringLiteral("c-9");

    // Nobody did: the connector hands both over, although Palomet runs now.
    reply.applicationOwner = click.applicationOwner = QString();
    m_center.respond(reply);
    m_center.respond(click);
    settle();
    EXPECT_EQ(m_peers.replies, QStringList{QStringLiteral("c-9|On my way")});
    EXPECT_EQ(m_peers.opened, QStringList{QStringLiteral("c-9|")});

    // Palomet did (it has ended since, or still runs): it answers them itself.
    m_peers.running = Application::absent;
    for (const QString &owner : {QStringLiteral(":1.7"), QStringLiteral(":1.6")}) {
        reply.applicationOwner = click.applicationOwner = owner;
        m_center.respond(reply);
        m_center.respond(click);
    }
    settle();
    EXPECT_EQ(m_peers.replies.size(), 1);
    EXPECT_EQ(m_peers.opened.size(), 1);
    EXPECT_TRUE(m_center.added.isEmpty());

    // Another program did: nothing goes to it, and the reply is said not to be sent.
    reply.applicationOwner = click.applicationOwner = QStringLiteral(":1.8");
    m_center.respond(reply);
    m_center.respond(click);
    settle();
    EXPECT_EQ(m_peers.replies.size(), 1);
    EXPECT_EQ(m_peers.opened.size(), 1);
    ASSERT_EQ(m_center.added.size(), 1);
    EXPECT_EQ(m_center.added.at(0).identifier, QStringLiteral("reply-not-sent:c-9"));
    EXPECT_EQ(m_center.added.at(0).content.body,
              QStringLiteral("Your reply could not be sent: another program holds Palomet's name "
                             "on the session bus."));

    // Palomet did not run, and the program the bus found in its place is another: said too.
    m_peers.replyAnswer = ConnectorPeers::Handover::stranger;
    reply.applicationOwner = QString();
    m_center.respond(reply);
    settle();
    EXPECT_EQ(m_peers.replies.size(), 2);
    ASSERT_EQ(m_center.added.size(), 2);
    EXPECT_EQ(m_center.added.at(1).content.body, m_center.added.at(0).content.body);
    EXPECT_TRUE(m_connector->isIdle());
}

// The connector keeps its bus name until the application has answered: the bus may be starting
// Palomet for the reply, and a Palomet that finds no connector behind the call refuses it. A
// reply the application does not take is said in place of its notification.
TEST_F(PushConnectorTest, AReplyKeepsTheConnectorUntilAnsweredAndOneNotTakenIsSaid)
{
    deliver(message(pushFrom("Ann", "Lunch?", "c-9"), QStringLiteral("m1")));
    ASSERT_EQ(m_center.added.size(), 1);
    m_center.close(QStringLiteral("push-m1"));

    m_peers.replyHeld = true;
    m_peers.replyAnswer = ConnectorPeers::Handover::notTaken;
    NotificationResponse reply;
    reply.actionIdentifier = QStringLiteral("gm.message.reply");
    reply.content.conversationID = QStringLiteral("c-9");
    reply.userText = QStringLiteral("On my way");
    m_center.respond(reply);
    settle();
    ASSERT_EQ(m_peers.replies, QStringList{QStringLiteral("c-9|On my way")});
    m_clock->advance(10min);
    EXPECT_EQ(m_finished, 0) << "the call is not answered yet";
    EXPECT_FALSE(m_connector->isIdle());

    m_peers.answerReplies();
    settle();
    ASSERT_EQ(m_center.added.size(), 2);
    const ::palomet::NotificationRequest &said = m_center.added.at(1);
    // The notification Palomet shows for a reply it could not send, which either replaces.
    EXPECT_EQ(said.identifier, QStringLiteral("reply-not-sent:c-9"));
    EXPECT_EQ(said.content.title, QStringLiteral("Reply not sent"));
    EXPECT_EQ(said.content.body,
              QStringLiteral("Your reply could not be sent: Palomet did not take it."));
    EXPECT_EQ(said.content.conversationID, QStringLiteral("c-9"));
    EXPECT_EQ(said.content.categoryIdentifier, QStringLiteral("gm.message.incoming"))
        << "it can be answered again";
    EXPECT_FALSE(said.content.sound);
    for (const QString &line : m_log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("On my way"))) << line.toStdString();

    // A reply taken says nothing more.
    m_peers.replyAnswer = ConnectorPeers::Handover::taken;
    m_center.respond(reply);
    settle();
    EXPECT_EQ(m_peers.replies.size(), 2);
    EXPECT_EQ(m_center.added.size(), 2);
    EXPECT_TRUE(m_connector->isIdle());
}

TEST_F(PushConnectorTest, TheEndpointIsKeptForTheApplicationAndItsEndAnnounced)
{
    ConnectorCall endpoint;
    endpoint.kind = ConnectorCall::Kind::NewEndpoint;
    endpoint.token = kToken;
    for (const QString &bad : {QStringLiteral("ftp://push.example/1"), QStringLiteral("not a url"),
                               QStringLiteral("https://push.example/") + QString(1000, 'a')}) {
        endpoint.endpoint = bad;
        deliver(endpoint);
    }
    EXPECT_EQ(m_peers.endpointAnnouncements, 0);
    EXPECT_FALSE(m_group.suite().contains(QLatin1String(unifiedpush::endpointKey)));

    endpoint.endpoint = QStringLiteral("https://push.example/up/1");
    deliver(endpoint);
    EXPECT_EQ(m_peers.endpointAnnouncements, 1);
    EXPECT_EQ(m_group.suite().stringValue(QLatin1String(unifiedpush::endpointKey)),
              endpoint.endpoint);
    // From someone else: ignored.
    endpoint.endpoint = QStringLiteral("https://evil.example/1");
    deliver(endpoint, QStringLiteral(":1.66"));
    EXPECT_EQ(m_group.suite().stringValue(QLatin1String(unifiedpush::endpointKey)),
              QStringLiteral("https://push.example/up/1"));

    ConnectorCall gone;
    gone.kind = ConnectorCall::Kind::Unregistered;
    gone.token = kToken;
    deliver(gone);
    EXPECT_EQ(m_peers.unregisteredAnnouncements, 1);
    EXPECT_FALSE(m_group.suite().contains(QLatin1String(unifiedpush::endpointKey)));
}

TEST_F(PushConnectorTest, EndsWhenIdleAndStaysWhileItsNotificationsMayStillBeClicked)
{
    // Started for nothing: ends after the idle time.
    m_clock->advance(9s);
    EXPECT_EQ(m_finished, 0);
    m_clock->advance(1s);
    EXPECT_EQ(m_finished, 1);

    // A shown notification keeps it until closed, then the idle time runs again.
    deliver(message(pushFrom("Ann", "hi", "c-1"), QStringLiteral("a")));
    m_clock->advance(60s);
    EXPECT_EQ(m_finished, 1);
    m_center.close(QStringLiteral("push-a"));
    m_clock->advance(10s);
    EXPECT_EQ(m_finished, 2);

    // One left open: at most the linger time after it was shown.
    deliver(message(pushFrom("Ann", "hi", "c-1"), QStringLiteral("b")));
    m_clock->advance(299s);
    EXPECT_EQ(m_finished, 2);
    m_clock->advance(1s);
    EXPECT_EQ(m_finished, 3);

    // A server in do-not-disturb closes it at once, before the add has returned: the idle time
    // again, not the linger time.
    m_center.close(QStringLiteral("push-b"));
    m_center.held = true;
    deliver(message(pushFrom("Ann", "hi", "c-1"), QStringLiteral("c")));
    m_center.close(QStringLiteral("push-c"));
    m_center.release();
    settle();
    ASSERT_EQ(m_center.added.size(), 3);
    m_clock->advance(10s);
    EXPECT_EQ(m_finished, 4);
}

// With the program's own times: the user reads a notification when back at the desk. A reply
// typed into it and a click on it an hour later still reach Palomet (nobody else hears them while
// it does not run); the connector ends once the notification is closed, or at the limit for a
// server that never says so.
TEST_F(PushConnectorTest, ANotificationReadAnHourLaterStillReachesPalomet)
{
    m_connector = std::make_unique<PushConnector>(m_keys, m_group.container(), m_appPreferences,
                                                  m_center, m_fetcher, m_peers, m_clock);
    QObject::connect(m_connector.get(), &PushConnector::finished, [this] { ++m_finished; });
    deliver(message(pushFrom("Ann", "Lunch?", "c-9"), QStringLiteral("a")));
    ASSERT_EQ(m_center.added.size(), 1);

    m_clock->advance(1h);
    EXPECT_EQ(m_finished, 0);
    NotificationResponse reply;
    reply.actionIdentifier = QLatin1String(PushConnector::kReplyActionIdentifier);
    reply.content.conversationID = QStringLiteral("c-9");
    reply.userText = QStringLiteral("Sorry, just saw this");
    m_center.respond(reply);
    NotificationResponse click;
    click.actionIdentifier = NotificationResponse::DefaultActionIdentifier;
    click.content.conversationID = QStringLiteral("c-9");
    m_center.respond(click);
    settle();
    EXPECT_EQ(m_peers.replies, QStringList{QStringLiteral("c-9|Sorry, just saw this")});
    EXPECT_EQ(m_peers.opened, QStringList{QStringLiteral("c-9|")});

    // Closed by the server after the click: the idle time, and it ends.
    m_center.close(QStringLiteral("push-a"));
    m_clock->advance(9s);
    EXPECT_EQ(m_finished, 0);
    m_clock->advance(1s);
    EXPECT_EQ(m_finished, 1);

    // Never said to be closed: it stays a day after the last one shown, not longer.
    deliver(message(pushFrom("Ann", "Still on?", "c-9"), QStringLiteral("b")));
    m_clock->advance(12h);
    deliver(message(pushFrom("Ann", "Tomorrow then", "c-9"), QStringLiteral("c")));
    m_clock->advance(23h);
    EXPECT_EQ(m_finished, 1);
    m_clock->advance(1h);
    EXPECT_EQ(m_finished, 2);
}

} // namespace
} // namespace palomet::extension
