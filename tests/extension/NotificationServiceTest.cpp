/*
 * Drives a NotificationService inside the test process and checks the content it hands to its
 * callback, its log and the identifier it leaves in the shared suite. The fixture gives it a fresh
 * key pair, an in-memory key store, a temporary container and a fetcher whose answer the test
 * supplies. receive() starts a request and runs the event loop once; a wake-up then stays pending
 * until the test calls complete() or lets the time expire. Contents pile up in m_delivered, so a
 * test with several rounds clears it between them.
 */
#include "ExtensionTestSupport.h"
#include "WebPushTestSupport.h"

#include "LatestMessageFetcher.h"
#include "NSEError.h"
#include "NotificationService.h"

#include "InMemoryKeyStore.h"
#include "WebPushKeyItems.h"

#include <coroutine>
#include <vector>

namespace palomet::extension {
namespace {

using testing::LogCapture;
using testing::TempContainer;
using ojson = nlohmann::ordered_json;

// A fetch that ends when the test says so.
class ScriptedFetcher final : public LatestMessageFetcher
{
public:
    void fetchLatestMessage(Done done) override
    {
        ++calls;
        m_done = std::move(done);
    }
    void complete(std::optional<FetchedMessage> message, std::exception_ptr error = nullptr)
    {
        ASSERT_TRUE(m_done) << "no fetch under way";
        // Emptying m_done before the call lets the callback start another fetch without its new
        // callback being wiped, and makes a second complete() for the same fetch fail at the check
        // above.
        std::exchange(m_done, nullptr)(std::move(message), error);
    }
    int calls = 0;

private:
    Done m_done;
};

// A key store whose reads wait until the test opens the gate.
class GatedKeyStore final : public KeyStore
{
public:
    explicit GatedKeyStore(KeyStore &inner) : m_inner(inner) {}
    // The strings come by value because a coroutine keeps such parameters in its own frame: they
    // are still needed after the wait at the gate, when the caller's own strings may be gone.
    QCoro::Task<KeyStoreRead> read(QString service, QString account) override
    {
        GateAwaiter gate{this};
        co_await gate;
        KeyStoreRead result = co_await m_inner.read(service, account);
        co_return result;
    }
    QCoro::Task<KeyStoreWrite> write(QString service, QString account, QByteArray data) override
    {
        KeyStoreWrite result = co_await m_inner.write(service, account, data);
        co_return result;
    }
    // Lets every read through, from now on.
    void open()
    {
        // Set first, so that a read arriving from now on finds await_ready() true and does not
        // join a list that has already been worked off.
        m_open = true;
        // Taking the list out means each handle is resumed once, even if open() is called again.
        // The resumes are queued, so no read goes on before the test next runs the event loop.
        for (auto handle : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

private:
    struct GateAwaiter
    {
        GatedKeyStore *store;
        bool await_ready() const noexcept { return store->m_open; }
        void await_suspend(std::coroutine_handle<> h) { store->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    KeyStore &m_inner;
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

class NotificationServiceTest : public ::testing::Test
{
protected:
    NotificationServiceTest()
        : m_key(P256PrivateKey::generate()), m_auth(QByteArray(16, '\x07')),
          m_service(m_keys, m_group.container(), m_fetcher)
    {
        m_keys.set(webpushkeys::service(), webpushkeys::privateKeyAccount(),
                   m_key.rawRepresentation());
        m_keys.set(webpushkeys::service(), webpushkeys::authSecretAccount(), m_auth);
    }

    NotificationRequest request(ojson userInfo, QString title = "Push title")
    {
        NotificationRequest r;
        r.identifier = "push-1";
        r.content.title = title;
        r.content.body = "Push body";
        r.content.userInfo = std::move(userInfo);
        return r;
    }
    // Encrypts for the fixture's own key and auth secret, the pair the key store holds. The 0x02
    // byte marks the plaintext as that of the last record in the aes128gcm coding (RFC 8188).
    QString webPushBody(const QByteArray &payload)
    {
        return QString::fromLatin1(
            testing::encryptWebPush(payload + '\x02', m_key.publicKey(), m_auth).toBase64());
    }
    // A callback may also come after this returns, from complete() or the expiry, and still lands
    // in m_delivered.
    void receive(const NotificationRequest &r)
    {
        m_service.didReceive(r, [this](const NotificationContent &c) { m_delivered.append(c); });
        QCoreApplication::processEvents();
    }
    QVariant tickleId() { return m_group.suite().value("lastTickleNotificationID"); }

    // Members are built in the order they are declared, whatever the initializer list says: the
    // keys, container and fetcher must stand above m_service, whose constructor takes them.
    P256PrivateKey m_key;
    QByteArray m_auth;
    InMemoryKeyStore m_keys;
    TempContainer m_group;
    ScriptedFetcher m_fetcher;
    NotificationService m_service;
    QList<NotificationContent> m_delivered;
};

// A push counts as a wake-up when wp-body gives no usable bytes: absent, empty, not base64 or not
// a string. A body in another coding, here aesgcm, is neither fetched for nor decrypted; the
// push's own text is shown.
TEST_F(NotificationServiceTest, WhichPushesAreWakeUps)
{
    const QString body = webPushBody("x");
    struct Case
    {
        const char *name;
        ojson userInfo;
        bool wakeUp;
    } cases[] = {
        {"no wp-body", ojson::object(), true},
        {"empty wp-body", {{"wp-body", ""}}, true},
        {"wp-body not base64", {{"wp-body", "not base64!"}}, true},
        {"wp-body a number", {{"wp-body", 12}}, true},
        {"another coding", {{"wp-body", body.toStdString()}, {"wp-encoding", "aesgcm"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_delivered.clear();
        m_group.suite().remove("lastTickleNotificationID");
        const int fetchesBefore = m_fetcher.calls;
        receive(request(c.userInfo));
        if (c.wakeUp) {
            EXPECT_TRUE(m_delivered.isEmpty());
            EXPECT_EQ(m_fetcher.calls, fetchesBefore + 1);
            EXPECT_EQ(tickleId(), "push-1");
            m_fetcher.complete(std::nullopt);
        } else {
            EXPECT_EQ(m_fetcher.calls, fetchesBefore);
            EXPECT_FALSE(tickleId().isValid());
            // The test does not reset this count between cases, so zero here also says that the
            // four wake-ups before read no key.
            EXPECT_EQ(m_keys.readCount(), 0);
        }
        ASSERT_EQ(m_delivered.size(), 1);
        const NotificationContent &out = m_delivered[0];
        EXPECT_EQ(out.title, "Push title");
        EXPECT_EQ(out.body, "Push body");
        EXPECT_EQ(out.categoryIdentifier, "gm.message.incoming");
        EXPECT_EQ(out.sound, "alert.m4a");
        EXPECT_EQ(out.userInfo.contains("tickle"), c.wakeUp);
    }
}

TEST_F(NotificationServiceTest, DecryptsWebPushWithDefaultOrNamedCoding)
{
    const QString body = webPushBody(R"({"sender":"Ann","text":"Hi","conversationId":"42"})");
    // The null stands for leaving wp-encoding out. The number 5 shows that a value that is not a
    // string is treated like a missing one, not like a foreign coding.
    for (const ojson &coding : {ojson(), ojson("aes128gcm"), ojson(5)}) {
        m_delivered.clear();
        ojson userInfo = {{"wp-body", body.toStdString()}};
        if (!coding.is_null())
            userInfo["wp-encoding"] = coding;
        receive(request(userInfo));
        ASSERT_EQ(m_delivered.size(), 1) << coding.dump();
        EXPECT_EQ(m_delivered[0].title, "Ann");
        EXPECT_EQ(m_delivered[0].body, "Hi");
        EXPECT_EQ(m_delivered[0].threadIdentifier, "42");
        EXPECT_EQ(m_delivered[0].userInfo["conversationID"], "42");
        EXPECT_FALSE(m_delivered[0].userInfo.contains("tickle"));
    }
    EXPECT_EQ(m_fetcher.calls, 0);
}

TEST_F(NotificationServiceTest, FailedDecryptionShowsThePushAsItCame)
{
    m_keys.failReads(webpushkeys::authSecretAccount(), KeyStore::entryNotFound);
    LogCapture log;
    receive(request({{"wp-body", "QUJD"}})); // 3 bytes: too short, but the keys come first
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].title, "Push title");
    EXPECT_EQ(m_delivered[0].body, "Push body");
    EXPECT_EQ(m_delivered[0].categoryIdentifier, "gm.message.incoming");
    // The whole log is compared: a complaint about the body's length would mean it was looked at
    // before the keys.
    EXPECT_EQ(log.lines(),
              QStringList{"[NSE] Web Push decryption failed: Keyring read failed for "
                          "'auth_secret' (status 1). Ensure the Secret Service keyring is "
                          "unlocked and Palomet has subscribed to Web Push."});
}

// The subtitle carries the conversation's name just for a group whose name differs from the
// sender's: with sender Alice, the group Climbers gives "Climbers", while a group called Alice
// gives an empty subtitle.
TEST_F(NotificationServiceTest, FetchedMessageBecomesTheContent)
{
    struct Case
    {
        const char *name;
        bool group;
        std::optional<QString> conversationName;
        QString subtitle;
    } cases[] = {
        {"group with its own name", true, "Climbers", "Climbers"},
        {"group named like the sender", true, "Alice", ""},
        {"group without name", true, std::nullopt, ""},
        {"one-to-one with a name", false, "Alice's chat", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_delivered.clear();
        LogCapture log;
        receive(request({{"keep", 1}}));
        const QString text = QString(60, QChar('w')) + " the end";
        m_fetcher.complete(FetchedMessage{"Alice", text, "300", c.group, c.conversationName});
        ASSERT_EQ(m_delivered.size(), 1);
        const NotificationContent &out = m_delivered[0];
        EXPECT_EQ(out.title, "Alice");
        EXPECT_EQ(out.body, text); // whole, however long
        EXPECT_EQ(out.subtitle, c.subtitle);
        EXPECT_EQ(out.threadIdentifier, "300");
        // An ordered_json object compares its members in order, so the request's own members must
        // stay first, then tickle, then conversationID. The outer parentheses keep the macro from
        // splitting at the commas.
        EXPECT_EQ(out.userInfo, (ojson{{"keep", 1}, {"tickle", true}, {"conversationID", "300"}}));
        EXPECT_FALSE(tickleId().isValid());
        EXPECT_EQ(log.lines(), QStringList{"[NSE] Fetched real content"});
    }
}

TEST_F(NotificationServiceTest, FailedFetchShowsThePlaceholder)
{
    LogCapture log;
    receive(request(ojson::object()));
    m_fetcher.complete(std::nullopt, std::make_exception_ptr(NSEError(NSEError::longPollTimedOut)));
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].title, "Push title");
    EXPECT_EQ(m_delivered[0].body, "Push body");
    EXPECT_EQ(m_delivered[0].userInfo, (ojson{{"tickle", true}}));
    EXPECT_EQ(tickleId(), "push-1"); // for the application to replace
    EXPECT_EQ(log.lines(), (QStringList{"[NSE] Fetch failed, showing placeholder",
                                        "[NSE] Fetch error: Long-poll timed out"}));
}

TEST_F(NotificationServiceTest, DeliversOnceWhateverFinishesFirst)
{
    {
        SCOPED_TRACE("expiry during the fetch, then the fetch's message");
        receive(request(ojson::object()));
        m_service.serviceExtensionTimeWillExpire();
        ASSERT_EQ(m_delivered.size(), 1);
        EXPECT_EQ(m_delivered[0].body, "Push body");
        EXPECT_EQ(m_delivered[0].userInfo, (ojson{{"tickle", true}}));
        // The placeholder is already out, so this answer must neither be delivered nor clear the
        // stored identifier, and the second expiry must add nothing.
        m_fetcher.complete(FetchedMessage{"Alice", "late", "300", false, std::nullopt});
        m_service.serviceExtensionTimeWillExpire();
        EXPECT_EQ(m_delivered.size(), 1);
        // The placeholder is what shows, so the application still gets to replace it.
        EXPECT_EQ(tickleId(), "push-1");
    }
    {
        SCOPED_TRACE("the fetch first, then the expiry");
        m_delivered.clear();
        receive(request(ojson::object()));
        m_fetcher.complete(std::nullopt);
        m_service.serviceExtensionTimeWillExpire();
        EXPECT_EQ(m_delivered.size(), 1);
    }
    {
        SCOPED_TRACE("expiry while the keyring is being read");
        m_delivered.clear();
        // The fixture's service reads from the ungated store, so this round needs its own. The
        // gate is declared before that service and so outlives it.
        GatedKeyStore gated(m_keys);
        NotificationService service(gated, m_group.container(), m_fetcher);
        NotificationRequest r = request({{"wp-body", webPushBody("decrypted").toStdString()}});
        service.didReceive(r, [this](const NotificationContent &c) { m_delivered.append(c); });
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_delivered.isEmpty());
        service.serviceExtensionTimeWillExpire();
        gated.open();
        // The first round resumes the queued read, the second runs what its continuation may have
        // queued. Checked earlier, a count of one could miss a late second delivery.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(m_delivered.size(), 1);
        EXPECT_EQ(m_delivered[0].body, "Push body");
    }
}

TEST_F(NotificationServiceTest, PhoneNumberTitlesAreResolvedWithoutLoggingTheMapping)
{
    m_group.suite().setValue("contactNameCache", QVariantMap{{"+15551234567", "Dana"}});
    LogCapture log;
    // The foreign coding keeps the push's own title, so the lookup is tested without keys or a
    // fetch. The title has to match the cached +15551234567 although it is written differently.
    receive(request({{"wp-body", "QUJD"}, {"wp-encoding", "aesgcm"}}, "(555) 123-4567"));
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].title, "Dana");
    EXPECT_EQ(log.lines(), QStringList{"[NSE] Resolved title from the contact-name cache"});
}

} // namespace
} // namespace palomet::extension
