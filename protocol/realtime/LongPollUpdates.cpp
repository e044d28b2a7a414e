// Update handling of LongPollConnection: decryption, answers to requests, de-duplication and
// the events reported for updates and pairing.
#include "LongPollConnection.h"

#include "CryptoThreadState.h"
#include "RealtimeLog.h"
#include "async/Spawn.h"

#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMEvent.h"

#include "events.pb.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>

namespace palomet {

namespace {

// Hashes in one call into an uninitialized array of 32 bytes. Any other outcome than a full digest
// throws, so unwritten bytes are never returned.
QByteArray sha256(const QByteArray &data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

// Makes a deep copy, so the result does not depend on the protobuf message it came from.
QByteArray bytes(const std::string &value)
{
    return QByteArray::fromStdString(value);
}

// Data from this size on is decoded, decrypted and hashed on a worker thread: megabytes take
// longer than a frame on the window's thread.
constexpr std::size_t kOpenOnWorkerFrom = 256 * 1024;

// A data event's bytes, decoded and decrypted, and its update prepared when it carries one.
// Touches nothing but its arguments.
struct OpenedDataEvent
{
    rpc::RPCMessageData message;
    // Has no value when the message carries none of the three payload fields.
    std::optional<QByteArray> decrypted;
    // Filled only for a payload that came in encrypteddata2.
    std::optional<events::EncryptedData2Container> container;
    std::optional<LongPollConnection::PreparedUpdate> update;
    // What decoding or decrypting threw: the payload is dropped.
    std::exception_ptr failure;
};

// Opens the first payload field that is not empty, in the order encrypteddata, encrypteddata2,
// unencrypteddata. Exceptions are stored instead of thrown, so the caller handles them alike
// whether this ran inline or on a worker.
OpenedDataEvent openDataEvent(const std::string &messageData, const AESCTRHelper &crypto)
{
    OpenedDataEvent out;
    const auto sealed = [](const std::string &value) {
        // Wraps the string without copying it; the view is valid because out.message outlives the
        // decrypt call.
        return QByteArray::fromRawData(value.data(), qsizetype(value.size()));
    };
    try {
        out.message = schema::decode<rpc::RPCMessageData>(
            QByteArrayView(messageData.data(), qsizetype(messageData.size())));
        if (!out.message.encrypteddata().empty()) {
            out.decrypted = crypto.decrypt(sealed(out.message.encrypteddata()));
        } else if (!out.message.encrypteddata2().empty()) {
            out.decrypted = crypto.decrypt(sealed(out.message.encrypteddata2()));
            out.container = schema::tryDecode<events::EncryptedData2Container>(*out.decrypted);
        } else if (!out.message.unencrypteddata().empty()) {
            out.decrypted = bytes(out.message.unencrypteddata());
        }
    } catch (...) {
        out.failure = std::current_exception();
        return out;
    }
    // Stands outside the try block because prepareUpdate() keeps its own error. A payload that is
    // no valid update therefore does not set failure, and can still be offered to a waiting
    // request first.
    if (out.message.action() == rpc::GET_UPDATES && out.decrypted)
        out.update = LongPollConnection::prepareUpdate(*out.decrypted);
    return out;
}

} // namespace

// Hashes the whole decrypted payload and decodes it. An exception is kept in error, which
// dispatchUpdates() rethrows before it uses the other fields.
LongPollConnection::PreparedUpdate LongPollConnection::prepareUpdate(const QByteArray &decrypted)
{
    PreparedUpdate prepared;
    try {
        prepared.hash = sha256(decrypted);
        prepared.update = schema::decode<events::UpdateEvents>(decrypted);
    } catch (...) {
        prepared.error = std::current_exception();
    }
    return prepared;
}

// Takes one data message through a fixed order: acknowledge, open, report an account change, offer
// it to a waiting request, and only then treat it as an update.
QCoro::Task<> LongPollConnection::handleDataEvent(rpc::IncomingRPCMessage incoming)
{
    // Acknowledged first, so that it is acknowledged even when everything after fails.
    m_sessionHandler->queueAck(QString::fromStdString(incoming.responseid()));

    OpenedDataEvent opened;
    // A message of 262143 bytes is opened right here, one of 262144 on a worker.
    if (incoming.messagedata().size() < kOpenOnWorkerFrom) {
        opened = openDataEvent(incoming.messagedata(), m_authData->requestCrypto());
    } else {
        // The stream reader awaits this element before it takes the next, so the events keep
        // their order while the window goes on. The result comes back behind a pointer: the
        // future hands out copies. The future is made in a statement of its own: GCC destroys
        // the captures of a lambda made inside a co_await expression twice.
        auto data = std::make_shared<std::string>(std::move(*incoming.mutable_messagedata()));
        // Copied here, so the worker uses its own copy and does not touch m_authData.
        const AESCTRHelper crypto = m_authData->requestCrypto();
        QFuture<std::shared_ptr<OpenedDataEvent>> opening = QtConcurrent::run([data, crypto]() {
            const CryptoThreadStateRelease release;
            return std::make_shared<OpenedDataEvent>(openDataEvent(*data, crypto));
        });
        const std::shared_ptr<OpenedDataEvent> result = co_await opening;
        opened = std::move(*result);
        // The worker is done with it.
        *incoming.mutable_messagedata() = std::move(*data);
    }
    // Leaves before the replay count is touched, so a payload that cannot be opened uses up no
    // unit of it.
    if (opened.failure)
        std::rethrow_exception(opened.failure);
    if (opened.container && opened.container->has_accountchange() &&
        opened.container->accountchange().account().find('@') != std::string::npos)
        co_await report(GMEvent::accountChange(opened.container->accountchange(), true));

    // The container and the prepared update stay behind in opened; only the message and the
    // decrypted bytes move into the event.
    SessionHandler::IncomingDataEvent event{std::move(incoming), std::move(opened.message),
                                            std::move(opened.decrypted)};
    // An answer to a request ends here, without being dispatched as an update or counted as
    // replayed.
    if (m_sessionHandler->resolveWaiter(event))
        co_return;

    // Every data message that answers no request uses up one unit of the replay count.
    const std::int64_t skips = m_skipCount;
    // The value from before the decrement decides what is old: with a count of 2, this message and
    // the next are old and the third is new.
    if (skips > 0)
        m_skipCount = skips - 1;
    if (event.message.action() == rpc::GET_UPDATES)
        co_await dispatchUpdates(std::move(event), skips > 0, std::move(opened.update));
}

// The parameters are taken by value, so the coroutine owns them and the references below stay
// valid across each co_await.
QCoro::Task<> LongPollConnection::dispatchUpdates(SessionHandler::IncomingDataEvent event,
                                                  bool isOld,
                                                  std::optional<PreparedUpdate> prepared)
{
    const auto &message = event.message;
    // The length is given explicitly because the second byte is zero; built from the bare literal,
    // the string would end before it. This payload is tested before any decoding, as it is handled
    // by its exact bytes.
    if (message.encrypteddata().empty() && message.encrypteddata2().empty() &&
        message.unencrypteddata() == std::string("\x72\x00", 2)) {
        co_await report(GMEvent::gaiaLoggedOut());
        co_return;
    }
    if (!event.decryptedData)
        co_return;
    // Replayed updates leave the check alone. For a new one it is set before a decoding error is
    // rethrown.
    if (!isOld)
        setNextDataReceiveCheck(kNoDataAfterUpdateSeconds);

    // Covers a caller that passed no prepared update.
    if (!prepared)
        prepared = prepareUpdate(*event.decryptedData);
    if (prepared->error)
        std::rethrow_exception(prepared->error);
    const QByteArray &hash = prepared->hash;
    const events::UpdateEvents &update = prepared->update;

    switch (update.event_case()) {
    case events::UpdateEvents::kConversationEvent:
        for (const auto &conversation : update.conversationevent().data()) {
            // The hash covers the whole payload, so its items share it and differ by their
            // identifier. The break leaves the loop, so the first duplicate also ends the handling
            // of the items after it. Old conversations go through deduplicate() too, although they
            // are not reported.
            if (deduplicate(conversation.conversationid(), hash))
                break;
            if (!isOld)
                co_await report(GMEvent::conversation(conversation));
        }
        break;
    case events::UpdateEvents::kMessageEvent:
        for (const auto &item : update.messageevent().data()) {
            if (deduplicate(item.messageid(), hash))
                break;
            // Unlike conversations, old messages are reported as well, marked by the flag.
            co_await report(GMEvent::message(item, isOld));
        }
        break;
    case events::UpdateEvents::kTypingEvent:
        if (!isOld)
            co_await report(GMEvent::typing(update.typingevent().data()));
        break;
    case events::UpdateEvents::kSettingsEvent:
        // Settings, like account changes below, are reported whether old or not.
        co_await report(GMEvent::settings(update.settingsevent()));
        break;
    case events::UpdateEvents::kUserAlertEvent:
        if (!isOld)
            co_await report(GMEvent::userAlert(update.useralertevent()));
        break;
    case events::UpdateEvents::kAccountChange:
        co_await report(GMEvent::accountChange(update.accountchange(), false));
        break;
    case events::UpdateEvents::kBrowserPresenceCheckEvent:
    case events::UpdateEvents::EVENT_NOT_SET:
        break;
    }
}

// Stores the token and both devices in m_authData before reporting, so that whoever handles the
// event finds them already in place.
QCoro::Task<> LongPollConnection::handlePairEvent(rpc::IncomingRPCMessage incoming)
{
    const auto data = schema::decode<events::RPCPairData>(bytes(incoming.messagedata()));
    switch (data.event_case()) {
    case events::RPCPairData::kPaired: {
        const auto &paired = data.paired();
        // Without token data the current token is kept.
        if (paired.has_tokendata())
            m_authData->updateTachyon(bytes(paired.tokendata().tachyonauthtoken()),
                                      paired.tokendata().ttl(), m_clock->wallNow());
        m_authData->setMobile(paired.mobile());
        m_authData->setBrowser(paired.browser());
        qCInfo(lcRealtime) << "Pairing completed";
        co_await report(
            GMEvent::pairSuccessful(QString::fromStdString(paired.mobile().sourceid()), paired));
        if (auto onPaired = m_onPaired) {
            // The lambda holds its own copies of the callback and the pairing data, since the
            // decoded message is gone once this coroutine ends.
            startSoon([onPaired, paired]() { return onPaired(paired); }, "pair callback");
        }
        break;
    }
    case events::RPCPairData::kRevoked:
        qCInfo(lcRealtime) << "Pairing revoked";
        // The same event as dispatchUpdates() reports for its two-byte payload.
        co_await report(GMEvent::gaiaLoggedOut());
        break;
    case events::RPCPairData::EVENT_NOT_SET:
        break;
    }
}

// Reports the silence first and then sends a GET_UPDATES request.
QCoro::Task<> LongPollConnection::handleNoDataReceived()
{
    qCInfo(lcRealtime) << "No data received; asking the phone for updates";
    // Held in a local, so the request below uses the same handler even if the member changes
    // during the await.
    auto session = m_sessionHandler;
    co_await report(GMEvent::noDataReceived());
    GMSendMessageParams params;
    params.action = rpc::GET_UPDATES;
    // The request carries the session's own identifier instead of a separate one.
    params.requestID = session->sessionID();
    params.omitTTL = true;
    params.messageType = rpc::BUGLE_MESSAGE;
    try {
        co_await session->sendMessage(std::move(params));
    } catch (const std::exception &error) {
        qCInfo(lcRealtime) << "Update request failed error=" << error.what();
    }
}

} // namespace palomet
