// Update handling of LongPollConnection: decryption, answers to requests, de-duplication and
// the events reported for updates and pairing.
#include "LongPollConnection.h"
#include "RealtimeLog.h"
#include "async/Spawn.h"

#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMEvent.h"

#include "events.pb.h"

#include <openssl/evp.h>

namespace palomet {

namespace {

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

QByteArray bytes(const std::string &value)
{
    return QByteArray::fromStdString(value);
}

} // namespace

QCoro::Task<> LongPollConnection::handleDataEvent(rpc::IncomingRPCMessage incoming)
{
    // Acknowledged first, so that it is acknowledged even when everything after fails.
    m_sessionHandler->queueAck(QString::fromStdString(incoming.responseid()));

    auto message = schema::decode<rpc::RPCMessageData>(bytes(incoming.messagedata()));
    std::optional<QByteArray> decrypted;
    if (!message.encrypteddata().empty()) {
        decrypted = m_authData->requestCrypto().decrypt(bytes(message.encrypteddata()));
    } else if (!message.encrypteddata2().empty()) {
        decrypted = m_authData->requestCrypto().decrypt(bytes(message.encrypteddata2()));
        if (auto container = schema::tryDecode<events::EncryptedData2Container>(*decrypted)) {
            if (container->has_accountchange() &&
                container->accountchange().account().find('@') != std::string::npos)
                co_await report(GMEvent::accountChange(container->accountchange(), true));
        }
    } else if (!message.unencrypteddata().empty()) {
        decrypted = bytes(message.unencrypteddata());
    }

    SessionHandler::IncomingDataEvent event{std::move(incoming), std::move(message),
                                            std::move(decrypted)};
    if (m_sessionHandler->resolveWaiter(event))
        co_return;

    // Every data message that answers no request uses up one unit of the replay count.
    const std::int64_t skips = m_skipCount;
    if (skips > 0)
        m_skipCount = skips - 1;
    if (event.message.action() == rpc::GET_UPDATES)
        co_await dispatchUpdates(std::move(event), skips > 0);
}

QCoro::Task<> LongPollConnection::dispatchUpdates(SessionHandler::IncomingDataEvent event,
                                                  bool isOld)
{
    const auto &message = event.message;
    if (message.encrypteddata().empty() && message.encrypteddata2().empty() &&
        message.unencrypteddata() == std::string("\x72\x00", 2)) {
        co_await report(GMEvent::gaiaLoggedOut());
        co_return;
    }
    if (!event.decryptedData)
        co_return;
    if (!isOld)
        setNextDataReceiveCheck(kNoDataAfterUpdateSeconds);

    const QByteArray hash = sha256(*event.decryptedData);
    const auto update = schema::decode<events::UpdateEvents>(*event.decryptedData);

    switch (update.event_case()) {
    case events::UpdateEvents::kConversationEvent:
        for (const auto &conversation : update.conversationevent().data()) {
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
            co_await report(GMEvent::message(item, isOld));
        }
        break;
    case events::UpdateEvents::kTypingEvent:
        if (!isOld)
            co_await report(GMEvent::typing(update.typingevent().data()));
        break;
    case events::UpdateEvents::kSettingsEvent:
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

QCoro::Task<> LongPollConnection::handlePairEvent(rpc::IncomingRPCMessage incoming)
{
    const auto data = schema::decode<events::RPCPairData>(bytes(incoming.messagedata()));
    switch (data.event_case()) {
    case events::RPCPairData::kPaired: {
        const auto &paired = data.paired();
        if (paired.has_tokendata())
            m_authData->updateTachyon(bytes(paired.tokendata().tachyonauthtoken()),
                                      paired.tokendata().ttl(), m_clock->wallNow());
        m_authData->setMobile(paired.mobile());
        m_authData->setBrowser(paired.browser());
        qCInfo(lcRealtime) << "Pairing completed";
        co_await report(
            GMEvent::pairSuccessful(QString::fromStdString(paired.mobile().sourceid()), paired));
        if (auto onPaired = m_onPaired) {
            startSoon([onPaired, paired]() { return onPaired(paired); }, "pair callback");
        }
        break;
    }
    case events::RPCPairData::kRevoked:
        qCInfo(lcRealtime) << "Pairing revoked";
        co_await report(GMEvent::gaiaLoggedOut());
        break;
    case events::RPCPairData::EVENT_NOT_SET:
        break;
    }
}

QCoro::Task<> LongPollConnection::handleNoDataReceived()
{
    qCInfo(lcRealtime) << "No data received; asking the phone for updates";
    auto session = m_sessionHandler;
    co_await report(GMEvent::noDataReceived());
    GMSendMessageParams params;
    params.action = rpc::GET_UPDATES;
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
