// The Secret Service key store against a real GNOME Keyring in a private D-Bus session
// (with-keyring.sh), and without any Secret Service at all; and the shipped program decrypting
// the worked example of RFC 8291 with the keys it finds there.
#include "ExtensionTestSupport.h"
#include "ProgramSupport.h"
#include "WebPushTestSupport.h"

#include "SecretServiceKeyStore.h"
#include "WebPushKeyItems.h"

#include <QCoro/QCoroTask>

#include <QDeadlineTimer>

namespace palomet {
namespace {

const QString kService = QStringLiteral("com.Corvane.PalometMessages.test");

KeyStoreRead readItem(KeyStore &store, const QString &service, const QString &account)
{
    return QCoro::waitFor(store.read(service, account));
}

KeyStoreWrite writeItem(KeyStore &store, const QString &service, const QString &account,
                        const QByteArray &data)
{
    return QCoro::waitFor(store.write(service, account, data));
}

TEST(SecretServiceKeyStore, StoresRawBytesAndTellsMissingApartFromUnreadable)
{
    SecretServiceKeyStore store;
    const KeyStoreRead missing = readItem(store, kService, "nothing here");
    EXPECT_EQ(missing.outcome, KeyStoreRead::Outcome::notFound) << missing.errorText.toStdString();
    EXPECT_EQ(missing.status, KeyStore::entryNotFound);

    QByteArray secret(32, '\0');
    for (int i = 0; i < secret.size(); ++i)
        secret[i] = char(255 - i * 7); // zeros, high bytes, nothing text-like
    secret[5] = '\0';
    const KeyStoreWrite written = writeItem(store, kService, "key", secret);
    ASSERT_TRUE(written.ok) << written.errorText.toStdString();
    KeyStoreRead found = readItem(store, kService, "key");
    ASSERT_TRUE(found.isFound()) << found.errorText.toStdString();
    EXPECT_EQ(found.data, secret);

    // Writing again replaces the value; other services and accounts are separate items.
    ASSERT_TRUE(writeItem(store, kService, "key", "second").ok);
    EXPECT_EQ(readItem(store, kService, "key").data, QByteArray("second"));
    EXPECT_EQ(readItem(store, kService + ".other", "key").outcome, KeyStoreRead::Outcome::notFound);
    EXPECT_EQ(readItem(store, kService, "KEY").outcome, KeyStoreRead::Outcome::notFound);
}

// Run with DBUS_SESSION_BUS_ADDRESS naming no bus: the keyring "could not be read", which must
// never pass for "no such item".
TEST(SecretServiceKeyStoreUnavailable, ReadsFailRatherThanFindNothing)
{
    SecretServiceKeyStore store;
    const KeyStoreRead read = readItem(store, kService, "key");
    EXPECT_EQ(read.outcome, KeyStoreRead::Outcome::failed);
    EXPECT_NE(read.status, KeyStore::entryNotFound);
    EXPECT_NE(read.status, KeyStore::ok);
    EXPECT_FALSE(writeItem(store, kService, "key", "x").ok);
}

TEST(ExtensionProgramWithKeyring, DecryptsTheRfc8291WorkedExample)
{
    using extension::testing::ProgramProcess;
    const extension::testing::Rfc8291Example example;
    SecretServiceKeyStore store;
    ASSERT_TRUE(writeItem(store, webpushkeys::service(), webpushkeys::privateKeyAccount(),
                          example.receiverPrivateKey)
                    .ok);
    ASSERT_TRUE(writeItem(store, webpushkeys::service(), webpushkeys::authSecretAccount(),
                          example.authSecret)
                    .ok);

    extension::testing::TempContainer t;
    ProgramProcess p(QStringLiteral(PALOMET_EXTENSION_PROGRAM), {}, t.dataHome());
    p.write(
        R"({"identifier":"wp","title":"Push","body":"Encrypted message","userInfo":{"wp-body":")" +
        example.body.toBase64() + "\"}}\n");
    p.closeInput();
    const auto run = p.finish([](const std::function<bool()> &done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto content = nlohmann::json::parse(run.out.toStdString());
    EXPECT_EQ(content["body"], "When I grow up, I want to be a watermelon");
    EXPECT_EQ(content["title"], "Push");
    EXPECT_EQ(content["categoryIdentifier"], "gm.message.incoming");
}

} // namespace
} // namespace palomet
