// Fuzzes PBLite decoding of outside input (HTTP bodies, long-poll elements) for every schema
// message type. Input: one byte choosing the type, then the JSON text.
//
// Beyond not crashing, it checks what must hold for every input:
// - decoding the text and decoding the parsed JSON value (each a quick road through the binary
//   form, with a fallback) agree with the field-by-field decoder: the same message, or the same
//   error kind;
// - a decoded message encodes, the quick encoders (the type's own and the one through the
//   binary form) and the field-by-field encoder write the same text, and that text decodes
//   back to an equal message.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "events.pb.h"
#include "rpc.pb.h"
#include "settings.pb.h"
#include "pblite/PBLite.h"
#include "pblite/PBLiteDecoder.h"
#include "pblite/PBLiteEncodingVisitor.h"
#include "ukey.pb.h"
#include "util.pb.h"

namespace gp = google::protobuf;
using palomet::PBLiteError;

namespace {

void collect(const gp::Descriptor *type, std::vector<const gp::Descriptor *> &out)
{
    out.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) {
        collect(type->nested_type(i), out);
    }
}

const std::vector<const gp::Descriptor *> &messageTypes()
{
    static const std::vector<const gp::Descriptor *> types = [] {
        // The order is fixed, so that the seed corpus keeps choosing the same types.
        const gp::FileDescriptor *files[] = {
            util::EmptyArr::descriptor()->file(),
            authentication::Device::descriptor()->file(),
            ukey::Ukey2Message::descriptor()->file(),
            settings::Settings::descriptor()->file(),
            conversations::Message::descriptor()->file(),
            config::Config::descriptor()->file(),
            events::UpdateEvents::descriptor()->file(),
            rpc::LongPollingPayload::descriptor()->file(),
            client::ListMessagesResponse::descriptor()->file(),
        };
        std::vector<const gp::Descriptor *> all;
        for (const gp::FileDescriptor *file : files) {
            for (int i = 0; i < file->message_type_count(); ++i) {
                collect(file->message_type(i), all);
            }
        }
        return all;
    }();
    return types;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_pblite_decode: %s\n", what);
    std::abort();
}

std::unique_ptr<gp::Message> fresh(const gp::Descriptor *type)
{
    return std::unique_ptr<gp::Message>(
        gp::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

QByteArray referenceEncode(const gp::Message &message)
{
    palomet::PBLite::detail::TableCache tables;
    std::string text;
    palomet::PBLite::PBLiteEncodingVisitor visitor(tables.tableFor(message.GetDescriptor()), text,
                                                   tables);
    visitor.visit(message);
    return QByteArray::fromStdString(text);
}

std::optional<PBLiteError::Kind> referenceDecode(const nlohmann::json &value, gp::Message &fresh)
{
    if (!value.is_array()) {
        return PBLiteError::Kind::expectedJSONArray;
    }
    palomet::PBLite::detail::TableCache tables;
    palomet::PBLite::PBLiteDecoder decoder(value.get_ref<const nlohmann::json::array_t &>(),
                                           tables.tableFor(fresh.GetDescriptor()), tables);
    try {
        decoder.decodeMessage(fresh);
    } catch (const PBLiteError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const auto &types = messageTypes();
    const gp::Descriptor *type = types[data[0] % types.size()];
    const QByteArrayView json(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    auto decoded = fresh(type);
    std::optional<PBLiteError::Kind> textFailure;
    try {
        palomet::PBLite::decode(json, *decoded);
    } catch (const PBLiteError &error) {
        textFailure = error.kind();
    }

    const auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!parsed.is_discarded() && (parsed.is_array() || parsed.is_object())) {
        auto viaReference = fresh(type);
        const auto referenceFailure = referenceDecode(parsed, *viaReference);
        auto viaValue = fresh(type);
        std::optional<PBLiteError::Kind> valueFailure;
        try {
            palomet::PBLite::decodeArray(parsed, *viaValue);
        } catch (const PBLiteError &error) {
            valueFailure = error.kind();
        }
        if (valueFailure != referenceFailure ||
            (!referenceFailure &&
             !gp::util::MessageDifferencer::Equals(*viaValue, *viaReference))) {
            fail("decoding the parsed value differs from the field-by-field decoder");
        }
        // decode() alone applies the reader's nesting limit.
        if (textFailure != PBLiteError::Kind::invalidJSON &&
            (textFailure != referenceFailure ||
             (!referenceFailure &&
              !gp::util::MessageDifferencer::Equals(*decoded, *viaReference)))) {
            fail("decoding the text differs from the field-by-field decoder");
        }
    } else if (!textFailure) {
        fail("decoded text that the JSON reader refuses");
    }
    if (textFailure) {
        return 0;
    }

    QByteArray encoded;
    try {
        encoded = palomet::PBLite::encode(*decoded);
    } catch (const PBLiteError &) {
        fail("a decoded message does not encode");
    }
    const QByteArray reference = referenceEncode(*decoded);
    if (encoded != reference) {
        fail("the typed encoder and the field-by-field encoder disagree");
    }
    if (palomet::PBLite::detail::encodeThroughBinaryForm(*decoded) != reference) {
        fail("the encoder through the binary form and the field-by-field encoder disagree");
    }
    auto again = fresh(type);
    try {
        palomet::PBLite::decode(encoded, *again);
    } catch (const PBLiteError &) {
        fail("encoded text does not decode");
    }
    if (!gp::util::MessageDifferencer::Equals(*decoded, *again)) {
        fail("decode(encode(m)) != m");
    }
    return 0;
}
