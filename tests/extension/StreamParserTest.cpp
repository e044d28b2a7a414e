/*
 * Feeds hand-built pieces of a long-poll stream to a StreamParser and checks which list answer,
 * error or dead state comes out. element() seals a list response under the shared keys and frames
 * it as pblite text, while parser() holds the same keys and session id, so a default element is
 * one it accepts. The tests put such elements behind the "[[" opening and read the outcome through
 * firstId(), response(), error(), isFinished() and isDead().
 */
#include "ExtensionTestSupport.h"

#include "StreamParser.h"

#include "CryptoError.h"
#include "PbliteJson.h"
#include "PhoneCrypto.h"

#include <rpc.pb.h>

namespace palomet::extension {
namespace {

const QByteArray kAes(32, 'a');
const QByteArray kHmac(32, 'h');
const QString kOurs = QStringLiteral("11111111-2222-4333-8444-555555555555");

client::ListConversationsResponse listOf(std::initializer_list<const char *> ids)
{
    client::ListConversationsResponse r;
    for (const char *id : ids)
        r.add_conversations()->set_conversationid(id);
    return r;
}

// The defaults describe an answer the parser accepts, so a test changes just the field it is
// about.
struct Answer
{
    QString sessionID = kOurs;
    rpc::ActionType action = rpc::LIST_CONVERSATIONS;
    client::ListConversationsResponse list = listOf({"c1"});
    bool inEncryptedData2 = false;
    // An engaged but empty value differs from nullopt: it puts empty bytes into the message,
    // whereas nullopt seals `list`.
    std::optional<QByteArray> sealedOverride;
};

// One element of the stream: a payload whose data carries the answer, as the phone frames it.
QByteArray element(const Answer &a)
{
    rpc::RPCMessageData d;
    d.set_sessionid(a.sessionID.toStdString());
    d.set_action(a.action);
    const QByteArray sealed = a.sealedOverride.value_or(fakes::phonecrypto::sealRequest(
        kAes, kHmac, QByteArray::fromStdString(a.list.SerializeAsString())));
    if (a.inEncryptedData2)
        d.set_encrypteddata2(sealed.toStdString());
    else
        d.set_encrypteddata(sealed.toStdString());
    rpc::LongPollingPayload p;
    p.mutable_data()->set_responseid("r");
    p.mutable_data()->set_bugleroute(rpc::DataEvent);
    p.mutable_data()->set_messagedata(d.SerializeAsString());
    return fakes::pblite::encodeText(p);
}

StreamParser parser()
{
    return StreamParser(AESCTRHelper(kAes, kHmac), kOurs);
}

// An empty string covers both no response and a list without conversations, so a comparison fails
// cleanly instead of dereferencing nothing.
std::string firstId(const StreamParser &p)
{
    return p.response() && p.response()->conversations_size()
               ? p.response()->conversations(0).conversationid()
               : std::string();
}

TEST(StreamParser, ElementsSplitAcrossChunksAtEveryPoint)
{
    const QByteArray heartbeat = "[null,null,[]]";
    const QByteArray stream = "[[" + heartbeat + ",\n" + element({}) + "]";
    // The bounds are inclusive, so the first and the last round also feed an empty chunk. The
    // other cuts fall inside the opening brackets, the heartbeat and the sealed answer.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        StreamParser p = parser();
        p.feed(QByteArrayView(stream).first(cut));
        p.feed(QByteArrayView(stream).sliced(cut));
        EXPECT_EQ(firstId(p), "c1") << "cut at " << cut;
    }
    StreamParser bytewise = parser();
    for (char c : stream)
        bytewise.feed(QByteArrayView(&c, 1));
    EXPECT_EQ(firstId(bytewise), "c1");
}

TEST(StreamParser, NestedArraysAndBracketsInsideStrings)
{
    // The first inner "]" does not end the element; nor do brackets inside a string.
    StreamParser p = parser();
    // After "[[" the element opens four levels deep. The brackets in the strings "],[" and "x]" do
    // not count, so the last of the four closing brackets is the one that ends it.
    p.feed("[[[null,[[\"],[\",[\"x]\"]]]]");
    EXPECT_FALSE(p.isFinished());
    p.feed("," + element({}));
    EXPECT_EQ(firstId(p), "c1");
}

TEST(StreamParser, TakesOnlyTheListAnswerToItsOwnRequest)
{
    Answer appsAnswer; // the running application's list request rides on the same session
    appsAnswer.sessionID = QStringLiteral("99999999-2222-4333-8444-555555555555");
    appsAnswer.list = listOf({"not ours"});
    Answer otherAction;
    otherAction.action = rpc::LIST_MESSAGES;
    Answer empty;
    // The engaged empty value leaves the answer with no sealed bytes. It has to be skipped, not
    // opened, or its failure would become the result.
    empty.sealedOverride = QByteArray();

    StreamParser p = parser();
    // The first three elements are well-formed messages that fail one condition each, and the next
    // three are arrays that are no usable payload. None may stop the parser before the last
    // element.
    p.feed("[[" + element(appsAnswer) + "," + element(otherAction) + "," + element(empty) +
           ",[1,2],[null,\"not a message\"],[\"x\",[\"y\"]]," + element({}) + "]");
    EXPECT_EQ(firstId(p), "c1");

    Answer second;
    second.inEncryptedData2 = true;
    second.list = listOf({"from data2"});
    StreamParser q = parser();
    // The outer list is never closed here: an answer counts as soon as its own element ends.
    q.feed("[[" + element(second));
    EXPECT_EQ(firstId(q), "from data2");
}

TEST(StreamParser, AnAnswerThatDoesNotOpenIsTheResult)
{
    Answer tampered;
    QByteArray sealed = fakes::phonecrypto::sealRequest(kAes, kHmac, "list");
    // One changed bit is enough to make the opening fail, so the content "list", which is no
    // serialized response, is never looked at.
    sealed[0] = char(sealed[0] ^ 1);
    tampered.sealedOverride = sealed;
    StreamParser p = parser();
    // A failure is a result too: feed() reports true, and the good element behind it in the same
    // chunk must not replace the error.
    EXPECT_TRUE(p.feed("[[" + element(tampered) + "," + element({})));
    EXPECT_FALSE(p.response());
    EXPECT_THROW(std::rethrow_exception(p.error()), CryptoError);

    Answer garbage;
    // These bytes are sealed correctly and do open. As protobuf they are a varint whose
    // continuation bit never clears, so the parse fails and the error type differs from the one
    // above.
    garbage.sealedOverride = fakes::phonecrypto::sealRequest(kAes, kHmac, "\xff\xff\xff");
    StreamParser q = parser();
    q.feed("[[" + element(garbage));
    EXPECT_THROW(std::rethrow_exception(q.error()), ListAnswerError);
}

TEST(StreamParser, StreamsThatYieldNothing)
{
    // A good element follows each defect, so an unfinished parser shows that it gave up and did
    // not pick up the stream again further on.
    struct Case
    {
        const char *name;
        QByteArray stream;
    } cases[] = {
        {"one bracket, a line break, a bracket", "[\n[" + element({})},
        {"an object first", "[{\"a\":1}," + element({})},
        {"the list closed before the answer", "[[[null,null,[]]]," + element({})},
        {"an empty list", "[[]]," + element({})},
        {"a broken element swallows the rest", "[[[1,,2]," + element({})},
        {"a stray closing bracket", "[[1]," + element({})},
    };
    for (const auto &c : cases) {
        StreamParser p = parser();
        p.feed(c.stream);
        EXPECT_FALSE(p.isFinished()) << c.name;
    }
    StreamParser p = parser();
    // The third bracket closes the list before it held an element. No answer can follow, and
    // isDead() tells this apart from a stream that is merely incomplete.
    p.feed("[[]");
    EXPECT_TRUE(p.isDead());
}

} // namespace
} // namespace palomet::extension
