// SimulatedPhone: the updates it pushes to the paired browser and the media it holds.
#include "SimulatedPhone.h"

#include "FakeService.h"
#include "PhoneCrypto.h"
#include "RequestChecks.h"

namespace palomet::fakes {

namespace {

QByteArray serialize(const google::protobuf::Message &m)
{
    return QByteArray::fromStdString(m.SerializeAsString());
}

QString str(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// ---- pushes ---------------------------------------------------------------------------------

QString SimulatedPhone::pushToBrowser(int browserId, rpc::RPCMessageData data,
                                      rpc::BugleRoute route)
{
    return deliverPlain(browserId, route, serialize(data));
}

// Sends `data` as given: the session id, the timestamp and any sealing are up to the caller, who
// can use seal() for the encrypted fields. Only the envelope around it is filled in, by
// deliverPlain().
QString SimulatedPhone::pushRpcData(const rpc::RPCMessageData &data, rpc::BugleRoute route)
{
    return pushToBrowser(requirePaired("push data"), data, route);
}

QByteArray SimulatedPhone::seal(const QByteArray &plaintext) const
{
    // Checked first because the two keys belong to the current pairing; without one there is
    // nothing valid to seal with.
    requirePaired("seal a payload");
    return phonecrypto::sealRequest(m_aesKey, m_hmacKey, plaintext);
}

// Wraps bytes that are already serialized in an envelope, hands it to the service for `browserId`
// and returns the fresh response id, so that a test can recognise the element. It neither checks
// the pairing nor encrypts; the push methods do that before they get here.
QString SimulatedPhone::deliverPlain(int browserId, rpc::BugleRoute route,
                                     const QByteArray &messageData)
{
    rpc::IncomingRPCMessage m;
    const QString responseId = newLowerUuid();
    // The service clock counts milliseconds and the envelope microseconds. At nowMs() 5000 the
    // start is 5000000 and the finish 5001200, which agrees with the 1200 reported as taken.
    const qint64 now = m_service->nowMs() * 1000;
    m.set_responseid(responseId.toStdString());
    m.set_bugleroute(route);
    m.set_startexecute(quint64(now));
    m.set_finishexecute(quint64(now + 1200));
    m.set_microsecondstaken(1200);
    m.set_messagetype(rpc::BUGLE_MESSAGE);
    *m.mutable_mobile() = m_device;
    // With no session for this id the browser field stays unset, and the envelope is delivered all
    // the same.
    if (const BrowserSession *s = m_service->sessions().find(browserId))
        *m.mutable_browser() = s->browserRecord;
    m.set_messagedata(messageData.toStdString());
    m.set_timestamp(std::to_string(now));
    m_service->deliver(browserId, m);
    return responseId;
}

// Shared path of the pushes that build an UpdateEvents: the event is serialized, sealed with the
// pairing's keys and carried in encrypteddata of a GET_UPDATES message. The pairing check has to
// precede the sealing, which reads those keys.
QString SimulatedPhone::pushUpdate(const events::UpdateEvents &update)
{
    const int browserId = requirePaired("push an update");
    rpc::RPCMessageData d;
    // Updates go to the session the client listens on; until one is known, a random id keeps the
    // field filled.
    d.set_sessionid((m_activeSession.isEmpty() ? newLowerUuid() : m_activeSession).toStdString());
    d.set_timestamp(m_service->nowMs() * 1000);
    d.set_action(rpc::GET_UPDATES);
    d.set_encrypteddata(
        phonecrypto::sealRequest(m_aesKey, m_hmacKey, serialize(update)).toStdString());
    return pushToBrowser(browserId, d, rpc::DataEvent);
}

QString SimulatedPhone::pushMessage(const conversations::Message &message)
{
    events::UpdateEvents u;
    *u.mutable_messageevent()->add_data() = message;
    return pushUpdate(u);
}

// Both checks run before the database is touched, so a call that fails on them leaves no stored
// message behind. The message is stored before it is pushed, so the update never announces
// something the database lacks. The returned copy is the one that was stored and pushed.
conversations::Message SimulatedPhone::receiveText(const QString &conversationId,
                                                   const QString &text, const QString &fromNumber,
                                                   const QList<conversations::MediaContent> &media)
{
    requirePaired("receive a text");
    if (!m_data.conversation(conversationId))
        throw PhoneError("no conversation " + conversationId.toStdString());
    const auto message = m_data.addIncomingText(conversationId, text, fromNumber, media);
    pushMessage(message);
    if (m_service->options().webPushOnIncoming) {
        // The notification names the conversation rather than the number; `fromNumber` serves only
        // if the lookup finds nothing.
        const conversations::Conversation *conversation = m_data.conversation(conversationId);
        const QString sender =
            conversation ? QString::fromStdString(conversation->name()) : fromNumber;
        m_service->sendWebPush(FakeService::webPushPayload(sender, text, conversationId));
    }
    return message;
}

QString SimulatedPhone::pushConversation(const conversations::Conversation &conversation)
{
    events::UpdateEvents u;
    *u.mutable_conversationevent()->add_data() = conversation;
    return pushUpdate(u);
}

QString SimulatedPhone::pushTyping(const QString &conversationId, const QString &number,
                                   bool started)
{
    events::UpdateEvents u;
    auto *t = u.mutable_typingevent()->mutable_data();
    t->set_conversationid(conversationId.toStdString());
    t->mutable_user()->set_number(number.toStdString());
    t->set_type(started ? events::STARTED_TYPING : events::STOPPED_TYPING);
    return pushUpdate(u);
}

QString SimulatedPhone::pushSettings(const settings::Settings &s)
{
    events::UpdateEvents u;
    *u.mutable_settingsevent() = s;
    return pushUpdate(u);
}

QString SimulatedPhone::pushUserAlert(events::AlertType type)
{
    events::UpdateEvents u;
    u.mutable_useralertevent()->set_alerttype(type);
    return pushUpdate(u);
}

QString SimulatedPhone::pushBrowserPresenceCheck()
{
    events::UpdateEvents u;
    // The event has no fields to set. Calling the mutable accessor is what marks it present;
    // without this line the update would serialize with no event in it.
    u.mutable_browserpresencecheckevent();
    return pushUpdate(u);
}

QString SimulatedPhone::pushAccountChange(const QString &account, bool enabled)
{
    events::UpdateEvents u;
    u.mutable_accountchange()->set_account(account.toStdString());
    u.mutable_accountchange()->set_enabled(enabled);
    return pushUpdate(u);
}

// Builds its message itself instead of using pushUpdate(), because the change travels in
// encrypteddata2 and encrypteddata must stay unset. The sealing keys and the session fallback are
// the same.
QString SimulatedPhone::pushAccountChangeContainer(const QString &account, bool enabled)
{
    const int browserId = requirePaired("push an account change");
    events::EncryptedData2Container c;
    c.mutable_accountchange()->set_account(account.toStdString());
    c.mutable_accountchange()->set_enabled(enabled);
    rpc::RPCMessageData d;
    d.set_sessionid((m_activeSession.isEmpty() ? newLowerUuid() : m_activeSession).toStdString());
    d.set_timestamp(m_service->nowMs() * 1000);
    d.set_action(rpc::GET_UPDATES);
    d.set_encrypteddata2(phonecrypto::sealRequest(m_aesKey, m_hmacKey, serialize(c)).toStdString());
    return pushToBrowser(browserId, d, rpc::DataEvent);
}

QString SimulatedPhone::pushGaiaLoggedOut()
{
    const int browserId = requirePaired("sign the browser out");
    rpc::RPCMessageData d;
    d.set_sessionid((m_activeSession.isEmpty() ? newLowerUuid() : m_activeSession).toStdString());
    d.set_timestamp(m_service->nowMs() * 1000);
    d.set_action(rpc::GET_UPDATES);
    // The explicit length keeps the second byte: built from the literal alone, the string would
    // end at the NUL and hold one byte. This field is sent unsealed.
    d.set_unencrypteddata(std::string("\x72\x00", 2));
    return pushToBrowser(browserId, d, rpc::DataEvent);
}

// ---- media ----------------------------------------------------------------------------------

conversations::MediaContent
SimulatedPhone::addMedia(const QByteArray &bytes, const QString &mimeType, const QString &fileName)
{
    // Each item gets its own key, which leaves the phone only inside the returned descriptor; the
    // media store receives just the ciphertext. Nothing is pushed here, so the caller passes the
    // descriptor on, for instance to receiveText().
    const QByteArray key = phonecrypto::randomBytes(32);
    const QString id = m_service->storeMedia(phonecrypto::encryptMedia(key, bytes), mimeType);
    conversations::MediaContent media;
    static const std::map<QString, conversations::MediaFormats> formats = {
        {"image/jpeg", conversations::IMAGE_JPEG}, {"image/png", conversations::IMAGE_PNG},
        {"image/gif", conversations::IMAGE_GIF},   {"video/mp4", conversations::VIDEO_MP4},
        {"audio/ogg", conversations::AUDIO_OGG},   {"application/pdf", conversations::APP_PDF}};
    const auto it = formats.find(mimeType);
    // A type outside the table still works: "image/webp" gets APP_UNSPECIFIED, while its MIME type
    // is passed on unchanged below.
    media.set_format(it != formats.end() ? it->second : conversations::APP_UNSPECIFIED);
    media.set_mediaid(id.toStdString());
    media.set_medianame(fileName.toStdString());
    // The size of the plain bytes, not of the ciphertext; checkSentMedia() holds the client to the
    // same meaning.
    media.set_size(bytes.size());
    media.set_decryptionkey(key.toStdString());
    media.set_mimetype(mimeType.toStdString());
    return media;
}

std::optional<QByteArray> SimulatedPhone::receivedMedia(const QString &mediaId) const
{
    const auto it = m_receivedMedia.find(mediaId);
    if (it == m_receivedMedia.end())
        return std::nullopt;
    return it->second;
}

// Plays the recipient of a sent message: fetches each attachment from the store, decrypts it with
// the key in the message and compares sizes. A problem is recorded in m_lastProblem instead of
// thrown, and the first one ends the check, so later attachments are not looked at while earlier
// ones stay available. Success does not clear an older problem.
void SimulatedPhone::checkSentMedia(const client::SendMessageRequest &request)
{
    for (const auto &info : request.messagepayload().messageinfo()) {
        if (!info.has_mediacontent())
            continue;
        const auto &media = info.mediacontent();
        const QString id = str(media.mediaid());
        const auto stored = m_service->storedMedia(id);
        if (!stored) {
            m_lastProblem = QStringLiteral("media '%1' was never uploaded").arg(id);
            return;
        }
        try {
            const QByteArray plain = phonecrypto::decryptMedia(
                QByteArray::fromStdString(media.decryptionkey()), stored->ciphertext);
            // If the message says 1000 and 998 bytes come out, the item is reported and not kept.
            if (plain.size() != media.size()) {
                m_lastProblem = QStringLiteral("media '%1' is %2 bytes, the message says %3")
                                    .arg(id)
                                    .arg(plain.size())
                                    .arg(media.size());
                return;
            }
            // Reached only after every check passed, so receivedMedia() returns nothing for a
            // rejected item. A repeated id replaces the earlier bytes.
            m_receivedMedia[id] = plain;
        } catch (const PhoneCryptoError &e) {
            m_lastProblem = QStringLiteral("media '%1' does not decrypt with the message's key: %2")
                                .arg(id, str(e.what()));
            return;
        }
    }
}

} // namespace palomet::fakes
