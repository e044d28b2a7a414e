// Google-account pairing against the simulated phone, with the client's side of the UKEY2
// handshake written out by hand: sign-in, init, the emoji, the user's choice, the request keys.
#include "GaiaPairingServer.h"
#include "HandClient.h"
#include "PairingEmojiList.h"

#include <config.pb.h>
#include <ukey.pb.h>

#include <gtest/gtest.h>

using namespace palomet::fakes;
using namespace palomet::fakes::testing;

namespace {

// Keeps the full length, including zero bytes, which binary protobuf fields may contain.
QByteArray bytes(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// One pairing attempt with its own service, phone and client. Call signIn(), init() and finish()
// in that order: signIn() obtains the token and opens the stream, init() builds both handshake
// messages and derives the secret, and finish() sends the message that init() prepared. The fields
// carry the state between the steps, and the tests read them to derive the request keys.
struct GaiaRun
{
    FakeService service;
    HandClient client{service};
    std::unique_ptr<StreamReader> stream;
    phonecrypto::P256KeyPair ukeyKey;
    // The payloads are kept exactly as sent or received, because the key derivation runs over
    // these bytes. ikm is the SHA-256 of the ECDH shared secret, from which both the emoji and the
    // later keys are derived.
    QByteArray initPayload, finishPayload, serverInitBytes, ikm;
    // Shared by the init and the finish container, which ties the two requests to one attempt.
    QString attemptId = lowerUuid();
    // Set once by init() and repeated unchanged in the finish container.
    qint64 startMs = 0;
    authentication::GaiaPairingResponseContainer serverInit;

    authentication::GaiaPairingRequestContainer container(const QByteArray &data, bool init)
    {
        authentication::GaiaPairingRequestContainer c;
        c.set_pairingattemptid(attemptId.toStdString());
        auto *b = c.mutable_browserdetails();
        b->set_useragent("Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/141.0.0.0 Safari/537.36");
        b->set_browsertype(authentication::OTHER);
        b->set_os("Test Desktop");
        b->set_devicetype(authentication::TABLET);
        c.set_starttimestamp(startMs);
        c.set_data(data.toStdString());
        // Versions are proposed only in the first message. The phone's choice comes back in
        // serverInit, and the emoji list and the key derivation go by that.
        if (init) {
            c.set_proposedverificationcodeversion(1);
            c.set_proposedkeyderivationversion(1);
        }
        return c;
    }

    // Fetches the web config, registers the browser with the account's cookies, and takes the
    // token and the device identities from the reply. It returns void because gtest's ASSERT
    // macros require that.
    void signIn()
    {
        client.gaia = true;
        client.cookies = {{"SAPISID", "fake-sapisid-value"}, {"SID", "fake-sid-value"}};
        const Headers cfg = {
            {"sec-ch-ua", R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")"},
            {"x-goog-api-key", service.options().apiKey},
            {"sec-ch-ua-mobile", "?1"},
            {"user-agent", "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like "
                           "Gecko) Chrome/141.0.0.0 Safari/537.36"},
            {"sec-ch-ua-platform", "\"Android\""},
            {"accept", "*/*"},
            {"sec-fetch-site", "same-origin"},
            {"sec-fetch-mode", "cors"},
            {"sec-fetch-dest", "empty"},
            {"referer", service.origin() + "/"},
            {"accept-language", "en-US,en;q=0.9"}};
        const HttpResult c =
            client.send("GET", QUrl(service.messagesWebBaseUrl().toString() + "/web/config"),
                        cfg + client.cookieHeaders(client.cookies));
        ASSERT_EQ(c.status, 200) << c.body.toStdString();
        config::Config config;
        config.ParseFromArray(c.body.constData(), int(c.body.size()));

        authentication::SignInGaiaRequest r;
        *r.mutable_authmessage() = client.auth("GDitto", false);
        r.mutable_inner()->mutable_deviceid()->set_unknownint1(3);
        // The device id is the one from the config with its dashes removed: "12ab-34cd" would be
        // sent as "messages-web-12ab34cd".
        r.mutable_inner()->mutable_deviceid()->set_deviceid(
            "messages-web-" +
            QString::fromStdString(config.deviceinfo().deviceid()).remove('-').toStdString());
        // Only the public half of the refresh key is sent, in DER form.
        r.mutable_inner()->mutable_somedata()->set_somedata(
            client.refreshKey.publicKeyDer().toStdString());
        r.set_network("GDitto");
        const HttpResult s =
            client.post(client.rpcUrl(Host::Google, "Registration/SignInGaia"),
                        client.headers("application/json+protobuf"), pblite::encodeText(r));
        ASSERT_EQ(s.status, 200) << s.body.toStdString();
        authentication::SignInGaiaResponse reply;
        pblite::decodeText(s.body, &reply);
        client.token = bytes(reply.tokendata().tachyonauthtoken());
        client.ttl = reply.tokendata().ttl();
        client.browser = reply.devicedata().devicewrapper().device();
        // The reply's one device serves for both sides: the mobile identity is a copy of the
        // browser's with its source id in lower case.
        client.mobile = client.browser;
        client.mobile.set_sourceid(
            QString::fromStdString(client.mobile.sourceid()).toLower().toStdString());
        // Picks the destination id out of the listed items by unknownint4 being 1, in lower case;
        // if several match, the last one wins. The assertion after the loop catches a reply with
        // none.
        for (const auto &item : reply.devicedata().unknownitems2()) {
            if (item.unknownint4() == 1)
                client.destRegId = QString::fromStdString(item.destorsourceuuid()).toLower();
        }
        ASSERT_FALSE(client.destRegId.isEmpty());
        // Opened last, once the token and the devices from the reply are in place. The wait makes
        // sure the service has the stream before init() expects an answer on it.
        stream = client.openStream();
        ASSERT_TRUE(FakeService::waitUntil([&] { return service.openStreamCount() == 1; }));
    }

    // Sends the init step and works out the emoji the phone will show.
    QString init()
    {
        // An uncompressed P-256 point has 65 bytes: a 0x04 marker, 32 bytes of x from offset 1 and
        // 32 bytes of y from offset 33.
        const QByteArray point = ukeyKey.publicPoint();
        ukey::Ukey2ClientFinished finished;
        finished.mutable_public_key()->set_type(ukey::EC_P256);
        auto *k = finished.mutable_public_key()->mutable_ec_p256_public_key();
        // The extra zero byte in front makes 33 bytes and keeps the number positive when it is
        // read as a signed big-endian integer, even if the top bit of x is set. The same goes for
        // y.
        k->set_x((QByteArray(1, '\0') + point.mid(1, 32)).toStdString());
        k->set_y((QByteArray(1, '\0') + point.mid(33, 32)).toStdString());
        ukey::Ukey2Message finish;
        finish.set_message_type(ukey::Ukey2Message::CLIENT_FINISH);
        finish.set_message_data(finished.SerializeAsString());
        // The finish message is serialised before the init message exists, because init has to
        // carry its hash. From here on its bytes must not change.
        finishPayload = bytes(finish.SerializeAsString());
        ukey::Ukey2ClientInit ci;
        ci.set_version(1);
        ci.set_random(phonecrypto::randomBytes(32).toStdString());
        auto *commitment = ci.add_cipher_commitments();
        commitment->set_handshake_cipher(ukey::P256_SHA512);
        // Commits the client to its public key before it has seen the phone's: the SHA-512 covers
        // the whole finish message, which holds that key.
        commitment->set_commitment(phonecrypto::sha512(finishPayload).toStdString());
        ci.set_next_protocol("AES_256_CBC-HMAC_SHA256");
        ukey::Ukey2Message init;
        init.set_message_type(ukey::Ukey2Message::CLIENT_INIT);
        init.set_message_data(ci.SerializeAsString());
        initPayload = bytes(init.SerializeAsString());

        startMs = service.nowMs();
        const auto c = container(initPayload, true);
        HandClient::RpcOptions o;
        // Sent in the clear, as the two sides share no keys until the handshake is through.
        o.encrypt = false;
        o.ttl = 300000000;
        o.messageType = rpc::GAIA_2;
        QString id;
        const HttpResult r = client.sendRpc(rpc::CREATE_GAIA_PAIRING_CLIENT_INIT, &c, o, &id);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        const auto answer = client.waitForAnswer(*stream, id);
        // An empty string tells the caller that no answer came; the tests assert on it before
        // going on.
        if (!answer)
            return {};
        serverInit.ParseFromArray(answer->constData(), int(answer->size()));
        // Taken as received and not serialised again: a different encoding of the same fields
        // would change the derived keys.
        serverInitBytes = bytes(serverInit.data());
        ukey::Ukey2Message m;
        ukey::Ukey2ServerInit si;
        m.ParseFromString(serverInit.data());
        si.ParseFromString(m.message_data());
        // Undoes the padding described above: 33 bytes with a leading zero become 32, and any
        // other length passes through unchanged.
        auto coord = [](const std::string &c) {
            const QByteArray b = bytes(c);
            return b.size() == 33 && b[0] == '\0' ? b.mid(1) : b;
        };
        // Puts the phone's key back into the 65-byte uncompressed form, marker first, for the key
        // agreement.
        const QByteArray serverPoint = QByteArray(1, '\x04') +
                                       coord(si.public_key().ec_p256_public_key().x()) +
                                       coord(si.public_key().ec_p256_public_key().y());
        ikm = phonecrypto::sha256(ukeyKey.sharedSecret(serverPoint));
        // Both messages go into the derivation, the client's first. If either side saw different
        // bytes, or joined them in another order, the emoji would not match.
        const QByteArray authKey =
            phonecrypto::hkdfSha256(ikm, "UKEY2 v1 auth", initPayload + serverInitBytes);
        // Reads the first four bytes as a big-endian number: 00 00 01 02 gives 258, which in a
        // list of 100 would select index 58. The cast to quint8 comes first so that a byte such as
        // 0xFF counts as 255 and not as a negative char.
        const quint32 n = (quint32(quint8(authKey[0])) << 24) |
                          (quint32(quint8(authKey[1])) << 16) | (quint32(quint8(authKey[2])) << 8) |
                          quint32(quint8(authKey[3]));
        const QStringList list =
            PairingEmojiList::forVersion(serverInit.confirmedverificationcodeversion());
        // The check for an empty list also prevents a modulo by zero when there is no list for the
        // confirmed version.
        return list.isEmpty() ? QString() : list[qsizetype(n % quint32(list.size()))];
    }

    // Sends whatever finishPayload holds, so init() must have run. It returns the request id
    // without waiting, because the verdict may depend on a choice the test has yet to make.
    QString finish()
    {
        const auto c = container(finishPayload, false);
        HandClient::RpcOptions o;
        o.encrypt = false;
        o.ttl = 300000000;
        QString id;
        const HttpResult r = client.sendRpc(rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED, &c, o, &id);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return id;
    }
};

} // namespace

TEST(FakeGaia, UserChoiceDecidesThePhonesVerdict)
{
    struct Case
    {
        GaiaChoice choice;
        int errorType;
        authentication::GaiaPairingErrorCode code;
    } cases[] = {
        {GaiaChoice::Right, 0, authentication::NONE},
        {GaiaChoice::Wrong, 1, authentication::WRONG_VERIFICATION_CODE_SELECTED},
        {GaiaChoice::Timeout, 1, authentication::VERIFICATION_TIMED_OUT},
        {GaiaChoice::Cancel, 1, authentication::USER_CANCELED_VERIFICATION},
    };
    for (const Case &c : cases) {
        // A new run for each case, so that a phone paired by one choice cannot affect the next.
        GaiaRun run;
        run.service.phone().data().seedSample();
        // Set before the handshake: the phone then makes this choice by itself when the finish
        // message arrives.
        run.service.phone().setGaiaChoice(c.choice);
        run.signIn();
        const QString emoji = run.init();
        ASSERT_FALSE(emoji.isEmpty());
        const QString id = run.finish();
        // Both sides worked out the emoji separately, so equality shows that they agree on the
        // secret and on the exact messages.
        EXPECT_EQ(run.service.phone().expectedEmoji(), emoji);
        const auto answer = run.client.waitForAnswer(*run.stream, id);
        ASSERT_TRUE(answer);
        authentication::GaiaPairingResponseContainer verdict;
        verdict.ParseFromArray(answer->constData(), int(answer->size()));
        EXPECT_EQ(verdict.finisherrortype(), c.errorType);
        EXPECT_EQ(verdict.finisherrorcode(), c.code);
        // Only the right choice pairs the phone; the other three end the attempt with an error
        // code of their own.
        EXPECT_EQ(run.service.phone().isPaired(), c.choice == GaiaChoice::Right);
        if (c.choice != GaiaChoice::Right)
            continue;

        // The phone now speaks with the keys both sides derive from the handshake.
        const QByteArray next = phonecrypto::hkdfSha256(run.ikm, "UKEY2 v1 next",
                                                        run.initPayload + run.serverInitBytes);
        // Derived with the key info from the service's options and the version the phone
        // confirmed. The first key of the pair is for AES, the second for the HMAC.
        const auto keys =
            GaiaPairingServer::deriveRequestKeys(next, run.service.options().encryptionKeyInfo,
                                                 run.serverInit.confirmedkeyderivationversion());
        // Replaces the keys the client held until now, so the request below goes out under the
        // derived ones.
        run.client.aesKey = keys.first;
        run.client.hmacKey = keys.second;
        client::GetConversationRequest get;
        get.set_conversationid("100");
        QString rpcId;
        ASSERT_EQ(run.client.sendRpc(rpc::GET_CONVERSATION, &get, {}, &rpcId).status, 200);
        const auto reply = run.client.waitForAnswer(*run.stream, rpcId);
        ASSERT_TRUE(reply);
        client::GetConversationResponse conversation;
        conversation.ParseFromArray(reply->constData(), int(reply->size()));
        // A readable name proves the keys in both directions: the phone understood the request,
        // and the client could decrypt the answer.
        EXPECT_EQ(conversation.conversation().name(), "Alice");
        // Reports each request the service rejected during the run, even if the checks above
        // passed.
        for (const auto &r : run.service.log().rejected())
            ADD_FAILURE() << r.summary().toStdString();
    }
}

TEST(FakeGaia, HeldVerificationWaitsForTheTestAndChecksTheCommitment)
{
    GaiaRun run;
    // The second argument holds the verification: the phone waits for chooseOnPhone() instead of
    // choosing by itself.
    run.service.phone().setGaiaChoice(GaiaChoice::Right, true);
    run.signIn();
    ASSERT_FALSE(run.init().isEmpty());

    // A finish message that is not the committed one is refused.
    const QByteArray committed = run.finishPayload;
    // Flips the lowest bit of the last byte, so 0x41 would become 0x40. The length stays the same,
    // and only the hash can tell the two messages apart.
    run.finishPayload = committed.left(committed.size() - 1) + char(committed.back() ^ 1);
    HandClient::RpcOptions o;
    o.encrypt = false;
    o.ttl = 300000000;
    const auto forged = run.container(run.finishPayload, false);
    // Sent directly because finish() expects a 200.
    const HttpResult refused =
        run.client.sendRpc(rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED, &forged, o);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains("commitment"));

    // The refusal did not end the attempt: the committed message is still accepted under the same
    // attempt id.
    run.finishPayload = committed;
    const QString id = run.finish();
    // The phone must have reached the point of waiting before a choice is made for it.
    ASSERT_TRUE(
        FakeService::waitUntil([&] { return run.service.phone().isGaiaVerificationPending(); }));
    // Nothing may be answered while the choice is open, so this wait is meant to run out.
    EXPECT_FALSE(run.client.waitForAnswer(*run.stream, id, 200));
    // Deliberately differs from the Right set at the start, so the verdict can only come from this
    // call.
    run.service.phone().chooseOnPhone(GaiaChoice::Wrong);
    const auto answer = run.client.waitForAnswer(*run.stream, id);
    ASSERT_TRUE(answer);
    authentication::GaiaPairingResponseContainer verdict;
    verdict.ParseFromArray(answer->constData(), int(answer->size()));
    EXPECT_EQ(verdict.finisherrorcode(), authentication::WRONG_VERIFICATION_CODE_SELECTED);

    // Sign-in without the account's cookies is refused.
    HandClient stranger(run.service);
    authentication::SignInGaiaRequest r;
    // This client shares the service with the signed-in one but never ran signIn(), so it has no
    // account cookies to send.
    const HttpResult anonymous =
        stranger.post(stranger.rpcUrl(Host::Google, "Registration/SignInGaia"),
                      stranger.headers("application/json+protobuf"), pblite::encodeText(r));
    EXPECT_EQ(anonymous.status, 401);
}
