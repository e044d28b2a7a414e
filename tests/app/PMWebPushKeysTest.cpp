/*
 * Tests loading and creating the Web Push key pair and auth secret held in a keyring. An in-memory
 * store stands in for the keyring: tests seed it, make its reads or writes fail, run the key tasks
 * on the event loop and then compare the returned material with the stored bytes and the number of
 * writes. The rule behind most cases is that new keys are made only when an item is absent or its
 * key unusable, never because the keyring could not be read. A second store that answers later
 * makes overlapping calls possible.
 */
#include "services/PMWebPushKeys.h"

#include "AsyncTestSupport.h"
#include "InMemoryKeyStore.h"
#include "WebPushKeyItems.h"
#include "async/Completion.h"
#include "async/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>

namespace palomet {
namespace {

// Turns a task into a plain call: it starts the task, runs the event loop until the outcome is
// done, then rethrows the task's exception or moves its value out. For a void task the last branch
// is compiled away, as there is no value to return.
template <typename T> T finish(QCoro::Task<T> task)
{
    test::Outcome<T> out;
    test::start(std::move(task), out);
    if (!test::runUntil([&] { return out.done; }))
        throw std::runtime_error("key task did not finish");
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

// Returns the keychain error the task ended with. Other exceptions pass through, and a task that
// succeeds leads to the runtime_error below, so either one fails the calling test.
template <typename T> PMKeychainError failureOf(QCoro::Task<T> task)
{
    try {
        (void)finish(std::move(task));
    } catch (const PMKeychainError &error) {
        return error;
    }
    throw std::runtime_error("the key task did not fail");
}

// A keyring that answers from the event loop, as the Secret Service does over D-Bus, so that
// two callers can be in the middle of the same step at once.
class AnsweringLaterKeyStore final : public KeyStore
{
public:
    explicit AnsweringLaterKeyStore(std::shared_ptr<InMemoryKeyStore> items)
        : m_items(std::move(items))
    {}

    // The arguments are taken by value because the coroutine suspends before using them;
    // references could outlive the caller's strings.
    QCoro::Task<KeyStoreRead> read(QString service, QString account) override
    {
        co_await later();
        co_return co_await m_items->read(service, account);
    }
    QCoro::Task<KeyStoreWrite> write(QString service, QString account, QByteArray data) override
    {
        co_await later();
        co_return co_await m_items->write(service, account, data);
    }

private:
    // Completes on a later turn of the event loop. The posted lambda shares ownership of the
    // completer, which keeps it alive until the loop runs it.
    static QCoro::Task<> later()
    {
        auto [completer, completion] = makeCompletion<void>();
        auto shared = std::make_shared<Completer<void>>(std::move(completer));
        postToEventLoop([shared] { shared->resolve(); });
        co_await completion;
    }

    std::shared_ptr<InMemoryKeyStore> m_items;
};

class WebPushKeysTest : public ::testing::Test
{
protected:
    QByteArray stored(const QString &account) const
    {
        return m_store->value(webpushkeys::service(), account);
    }
    // Seeds an item directly in the store. This does not add to writeCount(), so the counts in the
    // tests cover only what the key code wrote.
    void store(const QString &account, const QByteArray &bytes)
    {
        m_store->set(webpushkeys::service(), account, bytes);
    }

    const QString m_keyAccount = webpushkeys::privateKeyAccount();
    const QString m_authAccount = webpushkeys::authSecretAccount();
    // Shared with m_keys, which is why it must be declared first: the tests see and change the
    // very items the key code works on.
    std::shared_ptr<InMemoryKeyStore> m_store = std::make_shared<InMemoryKeyStore>();
    PMWebPushKeys m_keys{m_store};
};

TEST_F(WebPushKeysTest, AClearKeyringGetsBothItemsOnceAndReadsThemBackAfterwards)
{
    const WebPushKeyMaterial first = finish(m_keys.loadOrCreate());
    EXPECT_EQ(m_store->writeCount(), 2);
    EXPECT_EQ(stored(m_keyAccount), first.privateKey.rawRepresentation());
    EXPECT_EQ(stored(m_keyAccount).size(), 32);
    EXPECT_EQ(stored(m_authAccount), first.authSecret);
    EXPECT_EQ(first.authSecret.size(), 16);

    // The 65-byte point takes 87 characters without padding and the 16-byte secret 22. The first
    // six bits of 0x04 are 000001, which base64 writes as 'B'.
    const QString p256dh = first.p256dhText();
    EXPECT_EQ(p256dh.size(), 87);
    EXPECT_TRUE(p256dh.startsWith(QLatin1Char('B'))) << "0x04, the uncompressed-point prefix";
    for (const char c : {'=', '+', '/'})
        EXPECT_FALSE(p256dh.contains(QLatin1Char(c))) << c;
    EXPECT_EQ(first.authText().size(), 22);

    const WebPushKeyMaterial again = finish(m_keys.loadOrCreate());
    EXPECT_EQ(again.p256dhText(), p256dh);
    EXPECT_EQ(again.authText(), first.authText());
    EXPECT_EQ(m_store->writeCount(), 2) << "nothing is written once both items exist";
}

TEST_F(WebPushKeysTest, AStoredValueThatIsNotAKeyIsReplacedWhileAnyStoredSecretIsKept)
{
    // One byte short of the 32 a private key needs.
    store(m_keyAccount, QByteArray(31, '\x07'));
    const QByteArray oddSecret(20, '\x5a');
    store(m_authAccount, oddSecret);

    const WebPushKeyMaterial material = finish(m_keys.loadOrCreate());
    EXPECT_EQ(stored(m_keyAccount).size(), 32);
    EXPECT_EQ(stored(m_keyAccount), material.privateKey.rawRepresentation());
    EXPECT_EQ(material.authSecret, oddSecret) << "the secret's length is not checked";
    // 20 bytes are 160 bits, which take 27 characters without padding.
    EXPECT_EQ(material.authText().size(), 27);
    // Only the key was replaced; the odd secret was not written again.
    EXPECT_EQ(m_store->writeCount(), 1);

    // A scalar of the right length outside the curve's range is not a key either.
    store(m_keyAccount, QByteArray(32, '\xff'));
    const P256PrivateKey replaced = finish(m_keys.loadOrCreatePrivateKey());
    EXPECT_EQ(stored(m_keyAccount), replaced.rawRepresentation());
}

TEST_F(WebPushKeysTest, AKeyringThatCannotBeReadKeepsTheKeysAndReportsTheFailure)
{
    finish(m_keys.loadOrCreate());
    const QByteArray key = stored(m_keyAccount);
    const QByteArray secret = stored(m_authAccount);
    const int writes = m_store->writeCount();

    for (const QString &account : {m_keyAccount, m_authAccount}) {
        for (const KeyStore::Status status :
             {KeyStore::noBackendAvailable, KeyStore::accessDenied, KeyStore::otherError}) {
            m_store->failReads(account, status);
            const PMKeychainError error = failureOf(m_keys.loadOrCreate());
            EXPECT_EQ(error.kind(), PMKeychainError::Kind::readFailed) << account.toStdString();
            EXPECT_EQ(error.account(), account);
            EXPECT_EQ(error.status(), status);
            // Lifts the failure before the next round, so that only one account is failing at a
            // time and the reported account is unambiguous.
            m_store->failReads(account, KeyStore::ok);
        }
    }
    EXPECT_EQ(m_store->writeCount(), writes) << "a read error never leads to new keys";
    EXPECT_EQ(stored(m_keyAccount), key);
    EXPECT_EQ(stored(m_authAccount), secret);
}

TEST_F(WebPushKeysTest, ALockedKeyringThatHidesItsItemsAndRefusesWritesKeepsThem)
{
    // A locked Secret Service reads an existing item as not found and refuses the write.
    store(m_keyAccount, QByteArray(32, '\x01'));
    // From the key code's side the item looks absent, so it makes a new key and tries to save it.
    // The refused write must surface as saveFailed; returning the unsaved key would hand out one
    // that the keyring does not hold.
    m_store->failReads(m_keyAccount, KeyStore::entryNotFound);
    m_store->failWrites(m_keyAccount, KeyStore::accessDenied);

    const PMKeychainError error = failureOf(m_keys.loadOrCreatePrivateKey());
    EXPECT_EQ(error.kind(), PMKeychainError::Kind::saveFailed);
    EXPECT_EQ(error.account(), m_keyAccount);
    EXPECT_EQ(error.status(), KeyStore::accessDenied);
    EXPECT_STREQ(error.what(), "Failed to save Keychain item 'p256dh_private_key' (status 4).");
    // stored() looks past the simulated read failure and shows that the old bytes are still there.
    EXPECT_EQ(stored(m_keyAccount), QByteArray(32, '\x01'));

    m_store->failReads(m_authAccount, KeyStore::entryNotFound);
    m_store->failWrites(m_authAccount, KeyStore::accessDenied);
    EXPECT_EQ(failureOf(m_keys.loadOrCreateAuthSecret()).kind(), PMKeychainError::Kind::saveFailed);
    EXPECT_FALSE(m_store->contains(webpushkeys::service(), m_authAccount));
}

TEST_F(WebPushKeysTest, OverlappingCallsShareOneRunAndSoOneKey)
{
    PMWebPushKeys keys(std::make_shared<AnsweringLaterKeyStore>(m_store));
    test::Outcome<WebPushKeyMaterial> first;
    test::Outcome<WebPushKeyMaterial> second;
    // Both calls start before the loop runs, so the second arrives while the first waits for its
    // read. Run separately, each would find an empty keyring and create its own key; the two
    // writes, one per item, show a single run.
    test::start(keys.loadOrCreate(), first);
    test::start(keys.loadOrCreate(), second);
    ASSERT_TRUE(test::runUntil([&] { return first.done && second.done; }));
    ASSERT_TRUE(first.value && second.value);
    EXPECT_EQ(first.value->p256dhText(), second.value->p256dhText());
    EXPECT_EQ(first.value->authSecret, second.value->authSecret);
    EXPECT_EQ(m_store->writeCount(), 2);
    EXPECT_EQ(stored(m_keyAccount), first.value->privateKey.rawRepresentation());
}

TEST_F(WebPushKeysTest, SingleItemReadsAndWritesReportTheAccountAndStatus)
{
    // The store is still empty, so this is a plain absence, worded differently from the failed
    // read that follows.
    EXPECT_STREQ(failureOf(m_keys.keychainRead(m_authAccount)).what(),
                 "Keychain item 'auth_secret' not found (status 1).");
    m_store->failReads(m_authAccount, KeyStore::noBackendAvailable);
    EXPECT_STREQ(failureOf(m_keys.keychainRead(m_authAccount)).what(),
                 "Failed to read Keychain item 'auth_secret' (status 5): simulated key store "
                 "failure.");
    m_store->failReads(m_authAccount, KeyStore::ok);

    // Three bytes are accepted and come back unchanged: single-item access does not check what an
    // item contains.
    finish(m_keys.keychainWrite(m_authAccount, QByteArray("abc")));
    EXPECT_EQ(finish(m_keys.keychainRead(m_authAccount)), QByteArray("abc"));
    EXPECT_STREQ(PMKeychainError::randomGenerationFailed(-1).what(),
                 "Random byte generation failed (status -1).");
}

} // namespace
} // namespace palomet
