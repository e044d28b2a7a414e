#include "support/MessageCodec.h"

#include "support/ProtobufLog.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace palomet::schema {

namespace {

using google::protobuf::Message;

// A decoded copy replaces the target by swapping, so a failed parse never leaves the target
// half-changed (protobuf's own parse stops midway and keeps what it had read).
void replaceWith(Message &target, Message &decoded)
{
    target.GetReflection()->Swap(&target, &decoded);
}

} // namespace

std::string encode(const Message &message)
{
    installProtobufLogHandler();
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        if (!message.SerializePartialToCodedStream(&coded)) {
            throw std::length_error("Message too large to encode");
        }
    }
    return out;
}

void decodeInto(Message &target, QByteArrayView bytes)
{
    installProtobufLogHandler();
    const std::string typeName = target.GetDescriptor()->full_name();
    if (bytes.size() > INT_MAX) {
        throw DecodeError::malformed(typeName);
    }
    std::unique_ptr<Message> decoded(target.New());
    // ParseFromArray insists that the input ends exactly at the end of the top-level message,
    // so a stray end-group tag fails instead of silently ending the parse.
    if (!decoded->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        throw DecodeError::malformed(typeName);
    }
    replaceWith(target, *decoded);
}

void mergeInto(Message &target, QByteArrayView bytes)
{
    installProtobufLogHandler();
    const std::string typeName = target.GetDescriptor()->full_name();
    if (bytes.size() > INT_MAX) {
        throw DecodeError::malformed(typeName);
    }
    std::unique_ptr<Message> merged(target.New());
    merged->CopyFrom(target);
    // MergeFromString keeps the whole-input end check of ParseFromArray; merging an already
    // decoded message instead would differ for explicit default scalars, so the bytes are
    // applied to the copy directly.
    if (!merged->MergeFromString(std::string(bytes.data(), static_cast<size_t>(bytes.size())))) {
        throw DecodeError::malformed(typeName);
    }
    replaceWith(target, *merged);
}

} // namespace palomet::schema
