#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "PBLiteFieldTable.h"

namespace palomet::PBLite {

/// Writes one message as a PBLite array straight into JSON text. Fields are visited in
/// ascending number order, so gaps become nulls and the array ends at the highest set field
/// (no trailing nulls). Nested messages get a visitor of their own.
class PBLiteEncodingVisitor
{
public:
    PBLiteEncodingVisitor(const detail::MessageTable &messageType, std::string &result,
                          detail::TableCache &tables);

    /// Appends `[...]` for `message`, whose type must be messageType.
    void visit(const google::protobuf::Message &message);

private:
    void writeSingular(const google::protobuf::Message &message,
                       const google::protobuf::Reflection *reflection,
                       const detail::FieldInfo &field);
    void writeElement(const google::protobuf::Message &message,
                      const google::protobuf::Reflection *reflection,
                      const detail::FieldInfo &field, int index);
    void writeString(const detail::FieldInfo &field, const std::string &value);
    void writeMessage(const detail::FieldInfo &field, const google::protobuf::Message &value);
    [[noreturn]] void failOnMap(const google::protobuf::Message &message,
                                const detail::FieldInfo &field);

    const detail::MessageTable &m_messageType;
    std::string &m_result;
    detail::TableCache &m_tables;
    std::string m_scratch;
};

} // namespace palomet::PBLite
