// Type-only debug text, the UTF-8 guard for string fields, and protobuf's log routed to Qt.

#include "TestBytes.h"

#include "support/DebugText.h"
#include "support/MessageCodec.h"
#include "support/ProtobufLog.h"
#include "support/Utf8Guard.h"

#include "authentication.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace palomet::schema::test {
namespace {

// The fields are filled with recognisable values, and comparing the whole result, not searching
// it, shows that none of them is in the text. The second case checks that a nested type keeps its
// enclosing names.
TEST(DebugText, ShowsTheTypeNameOnly)
{
    authentication::TokenData token;
    token.set_tachyonauthtoken("secret-token-bytes");
    token.set_ttl(123456);
    EXPECT_EQ(debugText(token), QStringLiteral("authentication.TokenData"));

    authentication::SignInGaiaRequest::Inner::Data data;
    data.set_somedata("public-key");
    EXPECT_EQ(debugText(data), QStringLiteral("authentication.SignInGaiaRequest.Inner.Data"));
}

// Collects what reaches Qt's message handler while it is installed.
class QtLogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        std::string category;
        std::string text;
    };

    // Starts with an empty list, since the entries are static and outlive each capture. Only one
    // capture may be live at a time: a second one would clear the entries of the first.
    QtLogCapture()
    {
        s_entries.clear();
        m_previous = qInstallMessageHandler(&QtLogCapture::handle);
    }
    ~QtLogCapture() { qInstallMessageHandler(m_previous); }

    const std::vector<Entry> &entries() const { return s_entries; }

private:
    // Stores the message without passing it to the previous handler, so captured messages do not
    // appear in the test output.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // The category pointer may be null, and building a std::string from null is undefined,
        // hence the empty fallback.
        s_entries.push_back({type, context.category ? context.category : "", text.toStdString()});
    }

    // Static because Qt takes a plain function pointer as handler, which leaves no way to pass it
    // an object.
    static inline std::vector<Entry> s_entries;
    QtMessageHandler m_previous = nullptr;
};

// Samples of text bytes; `valid` says whether they are UTF-8.
struct TextSample
{
    const char *name;
    std::string bytes;
    bool valid;
};

// The sample with an embedded NUL gives its length of 3 explicitly; built from the literal alone,
// the string would end after the first letter.
const TextSample kSamples[] = {
    {"ascii", "abc", true},
    {"empty", "", true},
    {"two-byte", B({0xC3, 0xA9}), true},
    {"four-byte max", B({0xF4, 0x8F, 0xBF, 0xBF}), true},
    {"embedded NUL", std::string("a\0b", 3), true},
    {"noncharacter", B({0xEF, 0xBF, 0xBF}), true},
    {"lone continuation", B({0x80}), false},
    {"bad continuation", B({0xC3, 0x28}), false},
    {"overlong slash", B({0xC0, 0xAF}), false},
    {"overlong three-byte", B({0xE0, 0x80, 0xAF}), false},
    {"surrogate", B({0xED, 0xA0, 0x80}), false},
    {"above U+10FFFF", B({0xF4, 0x90, 0x80, 0x80}), false},
    {"cut short", B({0xE2, 0x82}), false},
    {"byte FF", B({'o', 'k', 0xFF}), false},
};

TEST(Utf8Guard, AgreesWithTheDecoderOnWhatIsText)
{
    const QtLogCapture quiet; // the decoder logs each rejected string
    for (const TextSample &s : kSamples) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(isValidUtf8(s.bytes), s.valid);
        // The tag 18 is field 2 with wire type 2, as 2 * 8 + 2. The length fits one byte because
        // the samples are far shorter than 128 bytes.
        const std::string wire =
            B({18, static_cast<int>(s.bytes.size())}) + s.bytes; // Device.sourceID
        EXPECT_EQ(tryDecode<authentication::Device>(wire).has_value(), s.valid);
        if (s.valid) {
            EXPECT_EQ(checkedUtf8(s.bytes), s.bytes);
            EXPECT_EQ(checkedUtf8(QByteArray::fromStdString(s.bytes)), s.bytes);
        } else {
            // A try block is used so that the kind and text of the error can be examined; reaching
            // the line after the call means nothing was thrown.
            try {
                checkedUtf8(s.bytes);
                ADD_FAILURE() << "accepted";
            } catch (const DecodeError &error) {
                EXPECT_EQ(error.kind(), DecodeError::Kind::InvalidUtf8);
                EXPECT_STREQ(error.what(), "Invalid UTF-8");
            }
        }
    }
}

TEST(Utf8Guard, FindsTheFirstInvalidStringFieldAnywhereInAMessage)
{
    const std::string bad = B({'k', 'e', 'y', 0xFF});

    conversations::Message message;
    message.set_messageid("m");
    message.add_messageinfo()->mutable_messagecontent()->set_content("fine");
    message.add_messageinfo()->mutable_messagecontent()->set_content(bad);
    message.mutable_senderparticipant()->set_firstname(bad);
    // Two fields are bad, the second messageInfo and the sender's first name, and only the first
    // one met is reported. Repeated fields carry their index from zero, so the valid element 0 is
    // passed over.
    EXPECT_EQ(firstInvalidUtf8Field(message),
              "conversations.Message.messageInfo[1].messageContent.content");
    try {
        requireValidUtf8(message);
        ADD_FAILURE() << "accepted";
    } catch (const DecodeError &error) {
        EXPECT_EQ(error.kind(), DecodeError::Kind::InvalidUtf8);
        EXPECT_EQ(error.typeName(), "conversations.Message");
        EXPECT_EQ(std::string(error.what()),
                  "Invalid UTF-8 in string field "
                  "conversations.Message.messageInfo[1].messageContent.content");
    }

    config::Config::WrappedFlag flag;
    flag.mutable_value()->set_strval(bad);
    EXPECT_EQ(firstInvalidUtf8Field(flag), "config.Config.WrappedFlag.value.strVal");

    conversations::Conversation conversation;
    conversation.add_otherparticipants("a");
    conversation.add_otherparticipants(bad);
    EXPECT_EQ(firstInvalidUtf8Field(conversation),
              "conversations.Conversation.otherParticipants[1]");

    // Byte fields and unknown fields are not text.
    authentication::TokenData token;
    token.set_tachyonauthtoken(bad);
    // The first two bytes are the varint 26 + 6 * 128 = 794, which is field 99 with wire type 2;
    // then come the length 1 and the byte FF.
    authentication::Device device = decode<authentication::Device>(B({154, 6, 1, 0xFF}));
    device.set_sourceid("s");
    EXPECT_EQ(firstInvalidUtf8Field(token), std::nullopt);
    EXPECT_EQ(firstInvalidUtf8Field(device), std::nullopt);
    EXPECT_NO_THROW(requireValidUtf8(device));
}

// Runs `action` with stderr sent to a temporary file and returns what was written there.
template <class F> std::string stderrOf(F action)
{
    // Text already buffered must reach the real stderr before the switch, or it would be counted
    // as output of the action.
    std::fflush(stderr);
    FILE *sink = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    action();
    std::fflush(stderr);
    // The second flush has to come before this line, while the descriptor still points to the
    // temporary file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string written;
    // The duplicated descriptor shares its file offset with the sink, so after the writes the
    // position is at the end and reading needs a rewind.
    std::rewind(sink);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
        written.append(buffer, n);
    }
    std::fclose(sink);
    return written;
}

TEST(ProtobufLog, RuntimeMessagesGoToTheSchemaCategoryWithoutContent)
{
    installProtobufLogHandler();
    installProtobufLogHandler(); // idempotent

    const std::string secret = "SECRET-TOKEN";
    authentication::Device device;
    device.set_sourceid(secret + "\xFF");

    // Installed before stderr is redirected, so Qt's own output can't reach the file. Anything
    // printed there would have bypassed Qt.
    QtLogCapture capture;
    const std::string printed = stderrOf([&] {
        // The encoder only logs about the bad text; the decoder rejects it and logs too.
        const std::string bytes = encode(device);
        EXPECT_FALSE(tryDecode<authentication::Device>(bytes).has_value());
    });

    EXPECT_EQ(printed, "");
    // One entry is expected from encoding and one from decoding. Without this minimum the loop
    // below would pass on an empty list.
    ASSERT_GE(capture.entries().size(), 2u);
    for (const auto &entry : capture.entries()) {
        EXPECT_EQ(entry.category, "palomet.schema");
        EXPECT_EQ(entry.type, QtCriticalMsg);
        EXPECT_NE(entry.text.find("authentication.Device.sourceID"), std::string::npos)
            << entry.text;
        EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
    }
}

} // namespace
} // namespace palomet::schema::test
