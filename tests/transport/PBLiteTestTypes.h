#pragma once

// Message types for the PBLite codec tests: every type of the schema, and a few types built at
// run time for kinds the schema does not use (floating point, zigzag and fixed-width integers,
// maps, recursion, closed enums, required fields).

#include <memory>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <nlohmann/json.hpp>

namespace palomet::pblitetest {

/// The field-by-field encoder and decoder (reflection over the message, decoding over parsed
/// JSON), which the quick roads through the binary form must match exactly.
std::string referenceEncode(const google::protobuf::Message &message);
void referenceDecode(const nlohmann::json &value, google::protobuf::Message &fresh);

/// Every message type (nested ones included) of the ten schema packages, in a fixed order.
std::vector<const google::protobuf::Descriptor *> schemaMessageTypes();

/// A private pool with "pblitetest.Kinds" (proto3) and a proto2 stand-in named
/// "authentication.SignInGaiaRequest.Inner", whose field 36 therefore travels as base64.
class DynamicTypes
{
public:
    DynamicTypes();

    const google::protobuf::Descriptor *kinds() const { return m_kinds; }
    const google::protobuf::Descriptor *closedInner() const { return m_closedInner; }
    std::unique_ptr<google::protobuf::Message> make(const google::protobuf::Descriptor *type);

private:
    google::protobuf::DescriptorPool m_pool;
    google::protobuf::DynamicMessageFactory m_factory;
    const google::protobuf::Descriptor *m_kinds = nullptr;
    const google::protobuf::Descriptor *m_closedInner = nullptr;
};

} // namespace palomet::pblitetest
