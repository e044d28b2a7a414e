// Equality and hashing over the binary form: presence, list order and unknown fields count.

#include "TestBytes.h"

#include "support/MessageCodec.h"
#include "support/MessageEquality.h"

#include "authentication.pb.h"
#include "client.pb.h"
#include "conversations.pb.h"
#include "rpc.pb.h"
#include "settings.pb.h"
#include "ukey.pb.h"
#include "util.pb.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace palomet::schema::test {
namespace {

// Looks each type up by name, so a single loop can cover many message types. Both sides of a pair
// are decoded into fresh messages of one type, and the two must compare unequal through each of
// the two entry points, the equal function and the MessageEqual functor.
TEST(Equality, UnequalPairs)
{
    struct Pair
    {
        const char *name;
        std::string typeA;
        std::string a;
        std::string b;
    };
    // Each pair decodes to two values of one type that must differ.
    const Pair pairs[] = {
        {"different unknown fields", "authentication.Device", B({8, 1, 152, 6, 5}),
         B({8, 1, 152, 6, 6})},
        {"unknown fields vs none", "authentication.Device", B({8, 1, 152, 6, 5}), B({8, 1})},
        {"reordered unknown fields", "authentication.Device", B({152, 6, 5, 160, 6, 1}),
         B({160, 6, 1, 152, 6, 5})},
        {"empty array with content", "util.EmptyArr", B({8, 1}), ""},
        {"absent vs present empty message", "authentication.PairedData", B({18, 0}), ""},
        {"absent vs present empty sender", "conversations.Message", B({202, 1, 0}), ""},
        {"list order", "authentication.ErrorResponse", B({26, 3, 10, 1, 'a', 26, 3, 10, 1, 'b'}),
         B({26, 3, 10, 1, 'b', 26, 3, 10, 1, 'a'})},
        {"commitment order", "ukey.Ukey2ClientInit", B({26, 2, 8, 100, 26, 3, 8, 200, 1}),
         B({26, 3, 8, 200, 1, 26, 2, 8, 100})},
        {"oneof member vs none", "authentication.AuthenticationContainer", B({34, 0}), ""},
        {"absent vs present empty action5", "client.UpdateConversationRequest", H("2a 00"), ""},
        {"optional zero vs absent", "rpc.StartAckMessage", H("08 00"), ""},
    };
    // The generated pool finds a type by its full name, package included, and knows just the types
    // whose generated code is linked into this binary. The generated factory in turn accepts
    // descriptors from this pool.
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    auto *factory = google::protobuf::MessageFactory::generated_factory();
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        const auto *descriptor = pool->FindMessageTypeByName(p.typeA);
        // A misspelled type name gives a null descriptor, which the next line would dereference.
        // The ASSERT leaves the whole test, so the pairs after a bad name are not run.
        ASSERT_NE(descriptor, nullptr);
        const auto &prototype = *factory->GetPrototype(descriptor);
        auto a = blank(prototype);
        auto b = blank(prototype);
        decodeInto(*a, p.a);
        decodeInto(*b, p.b);
        EXPECT_FALSE(equal(*a, *b));
        // The functor is what hashed containers call, so it has to agree with the free function on
        // each pair.
        EXPECT_FALSE(MessageEqual{}(*a, *b));
        // Each still equals a fresh decode of its own bytes, and hashes alike.
        auto again = blank(prototype);
        // Without this second decode, an equal that always returned false would pass the checks
        // above. Hashes are compared for equal values and not for a and b, because unequal values
        // may collide.
        decodeInto(*again, p.a);
        EXPECT_TRUE(equal(*a, *again));
        EXPECT_EQ(hash(*a), hash(*again));
    }
}

TEST(Equality, DifferentTypesWithTheSameBytesAreUnequal)
{
    // Both messages are empty and so encode to zero bytes, which means the bytes alone cannot tell
    // them apart and the type has to count. The next check shows that two empty messages of one
    // type are still equal.
    EXPECT_FALSE(equal(authentication::Device(), util::EmptyArr()));
    EXPECT_TRUE(equal(util::EmptyArr(), util::EmptyArr()));
}

TEST(Equality, UnorderedSetKeepsOneOfEachValue)
{
    // Generated messages come with neither a std::hash specialization nor operator==, so the set
    // needs both functors spelled out.
    std::unordered_set<authentication::Device, MessageHash, MessageEqual> devices;
    authentication::Device a;
    a.set_userid(1);
    a.set_sourceid("s");
    authentication::Device sameAsA = a;
    // Serialized protobuf fields can be joined end to end, so appending field 99 to the encoding
    // of a gives a message with the same known fields plus one unknown field.
    authentication::Device withUnknown = decode<authentication::Device>(encode(a) + B({152, 6, 5}));

    devices.insert(a);
    devices.insert(sameAsA);
    devices.insert(withUnknown);
    // Of the three inserts, sameAsA is dropped as a duplicate of a, while withUnknown is kept
    // because its extra field makes it a different value.
    EXPECT_EQ(devices.size(), 2u);
    // The lookup key is a separately decoded object, so it can be found just by its value and not
    // by its address.
    EXPECT_EQ(devices.count(decode<authentication::Device>(encode(a))), 1u);
}

// Copies are deep: a change through one never shows through another.
TEST(Equality, CopiesAreIndependentValues)
{
    conversations::Conversation conversation;
    conversation.set_name("n");
    conversations::Conversation copy = conversation;
    EXPECT_TRUE(equal(copy, conversation));
    copy.set_name("m");
    EXPECT_EQ(conversation.name(), "n");
    EXPECT_FALSE(equal(copy, conversation));

    settings::Settings first;
    settings::Settings second = first;
    EXPECT_TRUE(equal(first, second));
    second.set_bool1(true);
    EXPECT_FALSE(first.bool1());
    EXPECT_FALSE(equal(first, second));

    client::SendReactionRequest reaction;
    reaction.set_action(client::SendReactionRequest::ADD);
    client::SendReactionRequest changed = reaction;
    changed.set_action(client::SendReactionRequest::REMOVE);
    EXPECT_EQ(reaction.action(), client::SendReactionRequest::ADD);
    EXPECT_FALSE(equal(reaction, changed));

    authentication::AuthenticationContainer container;
    container.mutable_authmessage()->set_requestid("r");
    authentication::AuthenticationContainer containerCopy = container;
    // The change goes through a pointer into the submessage. If the copy shared that submessage
    // with the original, container would read "q" as well.
    containerCopy.mutable_authmessage()->set_requestid("q");
    EXPECT_EQ(container.authmessage().requestid(), "r");

    rpc::LongPollingPayload payload;
    payload.mutable_heartbeat();
    rpc::LongPollingPayload payloadCopy = payload;
    // Tag 2a is field 5, length-delimited, and 00 gives it an empty body. It is decoded into the
    // copy, and the checks then look at the original, which must still have its heartbeat and must
    // not have gained startread.
    decodeInto(payloadCopy, H("2a 00"));
    EXPECT_TRUE(payload.has_heartbeat());
    EXPECT_FALSE(payload.has_startread());
}

TEST(Equality, ValuesDecodedFromTheSameBytesAreEqual)
{
    authentication::RegisterRefreshRequest request;
    request.set_signature("sig");
    // The int64_t operand is needed because shifting a plain int by 33 is undefined. The value,
    // 42949672960, does not fit in 32 bits, so reading it back below also shows that nothing was
    // truncated.
    request.set_unixtimestamp(int64_t{5} << 33);
    request.mutable_parameters()->mutable_emptyarr();
    // Appends field 5 as a varint holding 1 after the fields set above, so the compared values
    // carry more than the setters wrote.
    const std::string bytes = encode(request) + B({40, 1});
    const auto first = decode<authentication::RegisterRefreshRequest>(bytes);
    const auto second = decode<authentication::RegisterRefreshRequest>(bytes);
    EXPECT_TRUE(equal(first, second));
    EXPECT_EQ(hash(first), hash(second));
    EXPECT_EQ(second.unixtimestamp(), int64_t{5} << 33);

    // The copy is needed because first is const, and it lets the test check that changing the copy
    // leaves first with its old signature.
    authentication::RegisterRefreshRequest changed = first;
    changed.set_signature("other");
    EXPECT_EQ(first.signature(), "sig");
    EXPECT_FALSE(equal(first, changed));
}

} // namespace
} // namespace palomet::schema::test
