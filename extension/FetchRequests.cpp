/*
 * Turns the session credentials into the two bodies of one fetch. The list request is serialized,
 * sealed, put into an RPC data record, serialized again and placed in an envelope; only the
 * envelope and the receive request are written as pblite. The same token authenticates both
 * bodies, while each has its own request identifier. The list request's identifier is returned
 * with them so that the caller can recognise the answer.
 */
#include "FetchRequests.h"

#include "NSEError.h"
#include "ReducedPBLite.h"

#include <QUuid>

#include <client.pb.h>
#include <rpc.pb.h>

namespace palomet::extension {

namespace {

constexpr std::int64_t kDefaultTTLMicros = 86400000000LL; // one day
constexpr std::int64_t kListCount = 5;

void setConfigVersion(authentication::ConfigVersion *version)
{
    version->set_year(2025);
    version->set_month(11);
    version->set_day(6);
    version->set_v1(4);
    version->set_v2(6);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

QString newLowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

FetchRequests buildFetchRequests(const NSEAuthData &auth)
{
    // Three separate calls, so the identifiers differ from one another.
    return buildFetchRequests(auth, newLowerUuid(), newLowerUuid(), newLowerUuid());
}

FetchRequests buildFetchRequests(const NSEAuthData &auth, const QString &requestID,
                                 const QString &rpcSessionID, const QString &listenRequestID)
{
    // Both credential checks come before any encryption. An empty token counts as a missing one.
    if (!auth.tachyonAuthToken || auth.tachyonAuthToken->isEmpty())
        throw NSEError(NSEError::noTachyonAuthToken);
    const std::optional<authentication::Device> mobile = auth.mobileDevice();
    if (!mobile)
        throw NSEError(NSEError::noMobileDeviceInfo);
    const std::string token = auth.tachyonAuthToken->toStdString();

    client::ListConversationsRequest list;
    list.set_count(kListCount);
    list.set_folder(client::ListConversationsRequest::INBOX);
    // Only the list request is encrypted; the identifiers and the action stay readable around it.
    const QByteArray sealed =
        auth.requestCrypto.encrypt(QByteArray::fromStdString(list.SerializeAsString()));

    rpc::OutgoingRPCData data;
    data.set_requestid(utf8(requestID));
    data.set_action(rpc::LIST_CONVERSATIONS);
    data.set_encryptedprotodata(sealed.toStdString());
    data.set_sessionid(utf8(rpcSessionID));

    rpc::OutgoingRPCMessage envelope;
    *envelope.mutable_mobile() = *mobile;
    auto *d = envelope.mutable_data();
    d->set_requestid(utf8(requestID));
    d->set_bugleroute(rpc::DataEvent);
    d->set_messagedata(data.SerializeAsString());
    // Calling the mutable accessor is enough to make the empty submessage present, though no field
    // in it is set.
    d->mutable_messagetypedata()->mutable_emptyarr();
    d->mutable_messagetypedata()->set_messagetype(rpc::BUGLE_MESSAGE);
    auto *a = envelope.mutable_auth();
    a->set_requestid(utf8(requestID));
    a->set_tachyonauthtoken(token);
    setConfigVersion(a->mutable_configversion());
    // A stored value is used as it is, even 0; only an absent one gives the default, 24 x 3600 x
    // 1,000,000 = 86,400,000,000 microseconds.
    envelope.set_ttl(auth.tachyonTTL.value_or(kDefaultTTLMicros));
    if (auth.destRegID)
        envelope.add_destregistrationids(
            utf8(auth.destRegID->toString(QUuid::WithoutBraces).toLower()));

    client::ReceiveMessagesRequest receive;
    auto *ra = receive.mutable_auth();
    ra->set_requestid(utf8(listenRequestID));
    // The network name depends on the same registration identifier that adds a destination to the
    // envelope above; without one, this is empty and the envelope names no destination.
    ra->set_network(auth.hasDestRegID() ? "GDitto" : "");
    ra->set_tachyonauthtoken(token);
    setConfigVersion(ra->mutable_configversion());
    receive.mutable_unknown()->mutable_unknown();

    return FetchRequests{requestID, pblite::Encoder::encodeBody(envelope),
                         pblite::Encoder::encodeBody(receive)};
}

} // namespace palomet::extension
