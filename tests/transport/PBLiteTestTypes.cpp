/*
 * Supplies the codec tests with message types and with a plain encoder and decoder to compare
 * against. The schema's types are gathered by walking the linked descriptors, nested types
 * included. Further types are written as descriptors in text format, parsed, built into a private
 * pool and turned into messages by a dynamic factory, so they need no generated code. The
 * reference functions build their field tables anew on each call, so no cached table passes from
 * one comparison to the next.
 */
#include "PBLiteTestTypes.h"

#include <stdexcept>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "events.pb.h"
#include "pblite.pb.h"
#include "rpc.pb.h"
#include "settings.pb.h"
#include "ukey.pb.h"
#include "util.pb.h"

#include "pblite/PBLiteDecoder.h"
#include "pblite/PBLiteEncodingVisitor.h"
#include "pblite/PBLiteError.h"

namespace palomet::pblitetest {

namespace gp = google::protobuf;

namespace {

// Appends the type before its nested types, depth first, which keeps the order fixed from run to
// run.
void collect(const gp::Descriptor *type, std::vector<const gp::Descriptor *> &out)
{
    out.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) {
        collect(type->nested_type(i), out);
    }
}

// The map_entry option turns field m into a map from string to int32. Protobuf checks that the
// entry type is named after its field, so m and MEntry must be renamed together. Field 5000 leaves
// a wide gap after field 8, and child makes the type recursive.
const char kKindsFile[] = R"pb(
  name: "pblite_test_kinds.proto"
  package: "pblitetest"
  syntax: "proto3"
  message_type {
    name: "Kinds"
    field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "d" number: 2 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "s32" number: 3 label: LABEL_OPTIONAL type: TYPE_SINT32 }
    field { name: "fx32" number: 4 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
    field { name: "sf64" number: 5 label: LABEL_OPTIONAL type: TYPE_SFIXED64 }
    field { name: "rf" number: 6 label: LABEL_REPEATED type: TYPE_FLOAT }
    field {
      name: "m"
      number: 7
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".pblitetest.Kinds.MEntry"
    }
    field {
      name: "child"
      number: 8
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".pblitetest.Kinds"
    }
    field { name: "far" number: 5000 label: LABEL_OPTIONAL type: TYPE_INT32 }
    nested_type {
      name: "MEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 }
      options { map_entry: true }
    }
  }
)pb";

// Under proto2 the enum is closed: a number other than 1 or 2 is not a value of Colour. The
// required field x makes a Data without it uninitialized. The order of the types matters, because
// DynamicTypes finds Inner by index.
const char kClosedFile[] = R"pb(
  name: "pblite_test_closed.proto"
  package: "authentication"
  syntax: "proto2"
  enum_type {
    name: "Colour"
    value { name: "RED" number: 1 }
    value { name: "GREEN" number: 2 }
  }
  message_type {
    name: "SignInGaiaRequest"
    nested_type {
      name: "Inner"
      nested_type {
        name: "Data"
        field { name: "x" number: 1 label: LABEL_REQUIRED type: TYPE_INT32 }
      }
      field {
        name: "colour"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_ENUM
        type_name: ".authentication.Colour"
      }
      field {
        name: "someData"
        number: 36
        label: LABEL_OPTIONAL
        type: TYPE_MESSAGE
        type_name: ".authentication.SignInGaiaRequest.Inner.Data"
      }
    }
  }
)pb";

// The returned descriptor belongs to the pool and lives as long as it does. A mistake in the text
// throws, so it surfaces at construction and not as a null descriptor later.
const gp::FileDescriptor *build(gp::DescriptorPool &pool, const char *text)
{
    gp::FileDescriptorProto proto;
    if (!gp::TextFormat::ParseFromString(text, &proto)) {
        throw std::logic_error("test descriptor does not parse");
    }
    const gp::FileDescriptor *file = pool.BuildFile(proto);
    if (!file) {
        throw std::logic_error("test descriptor does not build");
    }
    return file;
}

} // namespace

std::string referenceEncode(const gp::Message &message)
{
    PBLite::detail::TableCache tables;
    std::string text;
    PBLite::PBLiteEncodingVisitor visitor(tables.tableFor(message.GetDescriptor()), text, tables);
    visitor.visit(message);
    return text;
}

// The check comes first because get_ref() on a value that is not an array would throw the JSON
// library's own error, and callers catch PBLiteError.
void referenceDecode(const nlohmann::json &value, gp::Message &fresh)
{
    if (!value.is_array()) {
        throw PBLiteError::expectedJSONArray(value);
    }
    PBLite::detail::TableCache tables;
    PBLite::PBLiteDecoder decoder(value.get_ref<const nlohmann::json::array_t &>(),
                                  tables.tableFor(fresh.GetDescriptor()), tables);
    decoder.decodeMessage(fresh);
}

std::vector<const gp::Descriptor *> schemaMessageTypes()
{
    // Naming one type per package keeps every generated file linked into the test binary.
    // The pblite package has no message type; its extension names its file.
    const void *volatile keepPbliteLinked = &pblite::pblite_binary;
    (void)keepPbliteLinked;
    const gp::FileDescriptor *files[] = {
        util::EmptyArr::descriptor()->file(),
        gp::DescriptorPool::generated_pool()->FindFileByName("pblite.proto"),
        authentication::Device::descriptor()->file(),
        ukey::Ukey2Message::descriptor()->file(),
        settings::Settings::descriptor()->file(),
        conversations::Message::descriptor()->file(),
        config::Config::descriptor()->file(),
        events::UpdateEvents::descriptor()->file(),
        rpc::LongPollingPayload::descriptor()->file(),
        client::ListMessagesResponse::descriptor()->file(),
    };
    std::vector<const gp::Descriptor *> types;
    // Follows the order of the list above and then the order of declaration. The pblite file adds
    // nothing, having no message type.
    for (const gp::FileDescriptor *file : files) {
        for (int i = 0; i < file->message_type_count(); ++i) {
            collect(file->message_type(i), types);
        }
    }
    return types;
}

// The indices follow the descriptor texts: Kinds is the first message of its file, and Inner is
// the first type nested in the first message of the other.
DynamicTypes::DynamicTypes()
{
    m_kinds = build(m_pool, kKindsFile)->message_type(0);
    m_closedInner = build(m_pool, kClosedFile)->message_type(0)->nested_type(0);
}

// The caller owns the message, but its prototype belongs to the factory, so the message must be
// destroyed before this object.
std::unique_ptr<gp::Message> DynamicTypes::make(const gp::Descriptor *type)
{
    return std::unique_ptr<gp::Message>(m_factory.GetPrototype(type)->New());
}

} // namespace palomet::pblitetest
