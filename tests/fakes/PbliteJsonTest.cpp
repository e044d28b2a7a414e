// The fake's own JSON-array codec: the shapes of the format and the canonical check that lets
// the service refuse bodies a correct client would never write.
#include "PbliteJson.h"

#include <authentication.pb.h>
#include <client.pb.h>
#include <rpc.pb.h>

#include <gtest/gtest.h>

using namespace palomet::fakes;

// Field numbers fix the positions: the "a" of field 1 opens the array, and 19 nulls push the "b"
// of field 21 to index 20.
TEST(PbliteJson, WritesFieldsAtTheirIndexWithoutTrailingNulls)
{
    rpc::IncomingRPCMessage m;
    m.set_responseid("a");
    m.set_timestamp("b");
    EXPECT_EQ(pblite::encodeText(m), QByteArray(R"(["a",null,null,null,null,null,null,null,null,)"
                                                R"(null,null,null,null,null,null,null,null,null,)"
                                                R"(null,null,"b"])"));
    // Touching the submessage is enough to make it present, so it becomes an empty array, while an
    // unset one disappears with the trailing nulls.
    rpc::LongPollingPayload heartbeat;
    heartbeat.mutable_heartbeat();
    EXPECT_EQ(pblite::encodeText(heartbeat), "[null,null,[]]");
    EXPECT_EQ(pblite::encodeText(rpc::LongPollingPayload()), "[]");

    // The value is 2^53 + 1, which a double would round to 9007199254740992, so a detour through
    // floating point shows up in the last digit.
    authentication::TokenData big;
    big.set_ttl(9007199254740993LL); // beyond 2^53: still a number with all its digits
    EXPECT_EQ(pblite::encodeText(big), "[null,9007199254740993]");

    rpc::OutgoingRPCMessage envelope;
    envelope.add_destregistrationids("x");
    envelope.add_destregistrationids("y");
    EXPECT_EQ(pblite::encodeText(envelope),
              R"([null,null,null,null,null,null,null,null,["eA==","eQ=="]])");
    // Each repeated element is base64 on its own ("x" is byte 0x78, hence "eA=="), and decoding
    // must undo that per element.
    rpc::OutgoingRPCMessage back;
    pblite::decodeText(pblite::encodeText(envelope), &back);
    EXPECT_EQ(back.destregistrationids(1), "y");
}

TEST(PbliteJson, CanonicalDecodingRefusesWhatAClientWouldNotWrite)
{
    struct Case
    {
        const char *body;
        const char *why;
    } cases[] = {
        {R"([null,5,null])", "trailing null"},
        {R"([null,"5"])", "integer as text"},
        {R"([null,5,null,1,null,null,7])", "element the type lacks"},
        {R"(["x"])", "string for a message field"},
        {R"({"a":1})", "object"},
        {R"([null,5)", "not JSON"},
    };
    for (const Case &c : cases) {
        client::ListConversationsRequest r;
        EXPECT_THROW(pblite::decodeCanonical(c.body, &r), pblite::PbliteError) << c.why;
    }
    // The accepted counterpart to the cases above: the empty array at index 4 still counts as a
    // present cursor.
    client::ListConversationsRequest ok;
    pblite::decodeCanonical(R"([null,5,null,1,[]])", &ok);
    EXPECT_EQ(ok.count(), 5);
    EXPECT_TRUE(ok.has_cursor());

    // Lenient readings are still readings, just not canonical ones.
    client::ListConversationsRequest lenient;
    pblite::decodeText(R"([null,"+7"])", &lenient);
    EXPECT_EQ(lenient.count(), 7);

    // Two members of one oneof.
    authentication::AuthenticationContainer c;
    // This throws from the lenient decodeText, so the oneof rule does not depend on the canonical
    // check.
    EXPECT_THROW(pblite::decodeText(R"([null,null,null,[],[]])", &c), pblite::PbliteError);
    QByteArray raw;
    // Three characters are not a multiple of four; the next input has a space, which is outside
    // the alphabet.
    EXPECT_FALSE(pblite::decodeBase64Strict("eA=", &raw));
    EXPECT_FALSE(pblite::decodeBase64Strict("e A==", &raw));
    EXPECT_TRUE(pblite::decodeBase64Strict("eA==", &raw));
}
