// What a UnifiedPush distributor (or anyone on the session bus) can hand the push connector: a
// call's arguments, read into a ConnectorCall, and then the whole intake of the connector (the
// checks, Web Push decryption of any body, the payload rules, the notification it would show).
//
// Input: byte 0 picks the interface (bit 0: version 1 or 2, bit 1: another one), the member
// (bits 2-3) and the caller (bit 4: the distributor or a stranger); the rest is a list of
// arguments, each a type byte (0 text, 1 bytes, 2 number, 3 dictionary) and a length byte before
// its content; a dictionary holds entries of a key (length and text) and a typed value. Seeds:
// calls whose bodies are records for the harness's fixed keys.
//
// With bit 5 of byte 0 the input is instead what the notification server reports of a shown
// notification, which the connector hands to the application as an action: the action's key
// (bits 2-3: a click, a reply, a dismissal, or the first argument), the typed text and the
// conversation from the arguments.
#include "ConnectorCall.h"
#include "ConnectorPeers.h"
#include "ExtensionClock.h"
#include "LatestMessageFetcher.h"
#include "PushConnector.h"

#include "InMemoryKeyStore.h"
#include "NotificationCenter.h"
#include "P256PrivateKey.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"
#include "WebPushKeyItems.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace palomet;
using namespace palomet::extension;

const QString kDistributor = QStringLiteral("org.unifiedpush.Distributor.fuzz");
const QString kOwner = QStringLiteral(":1.1");

// The harness's fixed keys: the seeds' records are encrypted to them.
const QByteArray kPrivateKey =
    QByteArray::fromHex("2b1c97d47a3e9b2a8f4c7d5e6a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b");
const QByteArray kAuth = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

class SilentCenter final : public NotificationCenter
{
public:
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_return NotificationAuthorizationStatus::Authorized;
    }
    QCoro::Task<bool> requestAuthorization() override { co_return true; }
    void setCategories(const QList<NotificationCategory> &) override {}
    QCoro::Task<> add(::palomet::NotificationRequest request) override
    {
        // What is shown is text for the user, made of what the push said.
        if (request.identifier.isEmpty() || request.content.categoryIdentifier.isEmpty())
            std::abort();
        co_return;
    }
    QCoro::Task<QStringList> deliveredNotificationIdentifiers() override { co_return {}; }
    QCoro::Task<> removeDeliveredNotifications(QStringList) override { co_return; }
};

class QuietPeers final : public ConnectorPeers
{
public:
    bool ownsName(const QString &sender, const QString &name) override
    {
        return name == kDistributor && sender == kOwner;
    }
    void announceEndpointChanged() override {}
    void announceUnregistered() override {}
    QCoro::Task<bool> pushReceived() override { co_return true; }
    QCoro::Task<Application> application(std::optional<QString>) override
    {
        co_return Application::absent;
    }
    QCoro::Task<Handover> openConversation(const QString &, const QString &) override
    {
        co_return Handover::taken;
    }
    QCoro::Task<Handover> reply(const QString &, const QString &) override
    {
        co_return Handover::notTaken;
    }
};

// The fetch of a wake-up never ends here: later wake-ups share it.
class NeverFetcher final : public LatestMessageFetcher
{
public:
    void fetchLatestMessage(Done) override {}
};

// Timers that never fire: the harness has no time.
class StillClock final : public ExtensionClock
{
public:
    QDateTime wallNow() const override { return QDateTime::fromSecsSinceEpoch(1'700'000'000); }
    std::unique_ptr<Timer> start(std::chrono::milliseconds, std::function<void()>) override
    {
        return std::make_unique<Timer>();
    }
};

struct Harness
{
    Harness()
    {
        keys.set(webpushkeys::service(), webpushkeys::privateKeyAccount(), kPrivateKey);
        keys.set(webpushkeys::service(), webpushkeys::authSecretAccount(), kAuth);
        group.suite()->setValue(QLatin1String(unifiedpush::tokenKey), QStringLiteral("tok"));
        group.suite()->setValue(QLatin1String(unifiedpush::distributorKey), kDistributor);
        PushConnectorTimes times;
        times.maxQueued = 4;
        connector = std::make_unique<PushConnector>(keys, group, preferences, center, fetcher,
                                                    peers, std::make_shared<StillClock>(), times);
    }

    QTemporaryDir dir;
    InMemoryKeyStore keys;
    XdgSharedGroupContainer group{dir.path()};
    Preferences preferences{dir.filePath(QStringLiteral("Palomet.ini"))};
    SilentCenter center;
    NeverFetcher fetcher;
    QuietPeers peers;
    std::unique_ptr<PushConnector> connector;
};

class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    int byte() { return atEnd() ? -1 : m_data[m_at++]; }
    QByteArray take(int length)
    {
        const std::size_t n =
            std::min<std::size_t>(std::size_t(std::max(length, 0)), m_size - m_at);
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    // A length byte; 255 stands for a long run (up to 5000 bytes, for bodies past the limit).
    int length()
    {
        const int b = byte();
        if (b != 255)
            return std::max(b, 0);
        const int high = std::max(byte(), 0);
        const int low = std::max(byte(), 0);
        return std::min(high * 256 + low, 5000);
    }
    QVariant value(int depth)
    {
        switch (byte()) {
        case 0:
            return QString::fromUtf8(take(length()));
        case 1:
            return take(length());
        case 2:
            return qlonglong(byte());
        case 3: {
            if (depth > 1)
                return QVariant();
            QVariantMap map;
            const int entries = std::max(byte(), 0) % 8;
            for (int i = 0; i < entries && !atEnd(); ++i) {
                const QString key = QString::fromUtf8(take(length()));
                map.insert(key, value(depth + 1));
            }
            return map;
        }
        default:
            return QVariant();
        }
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_push_connector";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Harness harness;
    if (size == 0)
        return 0;
    Reader reader(data + 1, size - 1);
    const int head = data[0];
    const QString interface = (head & 2)
                                  ? QStringLiteral("org.example.Other")
                                  : QLatin1String((head & 1) ? unifiedpush::connector2Interface
                                                             : unifiedpush::connector1Interface);
    static const char *members[] = {"Message", "NewEndpoint", "Unregistered", "Register"};
    const QString member = QLatin1String(members[(head >> 2) & 3]);
    QVariantList arguments;
    while (!reader.atEnd() && arguments.size() < 4)
        arguments << reader.value(0);

    if (head & 32) {
        static const char *keys[] = {"default", "gm.message.reply", "dismiss"};
        ::palomet::NotificationResponse response;
        const int key = (head >> 2) & 3;
        response.actionIdentifier =
            key < 3 ? QLatin1String(keys[key]) : arguments.value(0).toString();
        if (arguments.value(1).isValid())
            response.userText = arguments.value(1).toString();
        if (arguments.value(2).isValid())
            response.content.conversationID = arguments.value(2).toString();
        response.content.threadIdentifier = arguments.value(3).toString();
        Q_EMIT harness.center.responseReceived(response);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return 0;
    }
    const auto call = ConnectorCall::fromArguments(interface, member, arguments);
    if (!call)
        return 0;
    if (call->kind == ConnectorCall::Kind::NewEndpoint)
        (void)unifiedpush::isAcceptableEndpoint(call->endpoint);
    harness.connector->handle((head & 16) ? QStringLiteral(":1.2") : kOwner, *call);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // The failure text of a registration is outside input too (a distributor's reason).
    if (call->kind == ConnectorCall::Kind::Unregistered) {
        const QString text = unifiedpush::registrationFailureText(call->token);
        if (text.size() > 220)
            std::abort();
    }
    return 0;
}
