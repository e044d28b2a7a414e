// The Web Push keys in a real GNOME Keyring (a private D-Bus session, see with-keyring.sh), and
// with no Secret Service at all.
#include "services/PMWebPushKeys.h"

#include "SecretServiceKeyStore.h"
#include "WebPushKeyItems.h"

#include "AsyncTestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace palomet {
namespace {

// Runs the task to its end (the keyring answers over D-Bus, in real time); rethrows its error.
template <typename T> T finish(QCoro::Task<T> task)
{
    test::Outcome<T> out;
    test::start(std::move(task), out);
    if (!test::runUntil([&] { return out.done; }))
        throw std::runtime_error("the keyring did not answer");
    if (out.error)
        std::rethrow_exception(out.error);
    return std::move(*out.value);
}

TEST(WebPushKeysWithKeyring, TheFirstUseMakesBothItemsAndTheNextLaunchFindsThem)
{
    PMWebPushKeys keys(std::make_shared<SecretServiceKeyStore>());
    const WebPushKeyMaterial first = finish(keys.loadOrCreate());

    PMWebPushKeys nextLaunch(std::make_shared<SecretServiceKeyStore>());
    const WebPushKeyMaterial again = finish(nextLaunch.loadOrCreate());
    EXPECT_EQ(again.p256dhText(), first.p256dhText());
    EXPECT_EQ(again.authText(), first.authText());

    // Raw bytes under the names the notification extension reads.
    SecretServiceKeyStore store;
    const KeyStoreRead key =
        finish(store.read(webpushkeys::service(), webpushkeys::privateKeyAccount()));
    ASSERT_TRUE(key.isFound()) << key.errorText.toStdString();
    EXPECT_EQ(key.data, first.privateKey.rawRepresentation());
    const KeyStoreRead secret =
        finish(store.read(webpushkeys::service(), webpushkeys::authSecretAccount()));
    ASSERT_TRUE(secret.isFound());
    EXPECT_EQ(secret.data, first.authSecret);
    EXPECT_EQ(secret.data.size(), 16);
}

// Run with DBUS_SESSION_BUS_ADDRESS naming no bus.
TEST(WebPushKeysWithoutKeyring, AnUnreachableKeyringIsReportedAndNoKeyIsMade)
{
    PMWebPushKeys keys(std::make_shared<SecretServiceKeyStore>());
    try {
        (void)finish(keys.loadOrCreate());
        ADD_FAILURE() << "keys came out of a keyring that cannot be reached";
    } catch (const PMKeychainError &error) {
        EXPECT_EQ(error.kind(), PMKeychainError::Kind::readFailed) << error.what();
        EXPECT_EQ(error.account(), webpushkeys::privateKeyAccount());
    }
}

} // namespace
} // namespace palomet
