#pragma once

#include <vector>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "PBLiteFieldTable.h"

namespace palomet::PBLite {

/// Reads one PBLite array into a message. The present (non-null) positions are listed once up
/// front, so the decode loop only ever sees present fields, in ascending number order; numbers
/// the message does not know are skipped. Nested messages get a decoder of their own.
class PBLiteDecoder
{
public:
    /// Arrays of nested messages (the top-level one included) may stand at most this deep;
    /// deeper ones fail the decoding, since recursive types would otherwise let the input
    /// choose the stack depth.
    static constexpr int maxDepth = 100;

    PBLiteDecoder(const nlohmann::json::array_t &values, const detail::MessageTable &messageType,
                  detail::TableCache &tables, int depth = 0);

    /// Fills `message` (fresh, of messageType); throws PBLiteError at the first failure, leaving
    /// `message` partly filled.
    void decodeMessage(google::protobuf::Message &message);

private:
    bool nextField();
    void readField(google::protobuf::Message &message,
                   const google::protobuf::Reflection *reflection, const detail::FieldInfo &field);
    void readSingular(google::protobuf::Message &message,
                      const google::protobuf::Reflection *reflection,
                      const detail::FieldInfo &field, const nlohmann::json &value);
    void readElement(google::protobuf::Message &message,
                     const google::protobuf::Reflection *reflection, const detail::FieldInfo &field,
                     const nlohmann::json &value);
    void readNested(google::protobuf::Message &target, const detail::FieldInfo &field,
                    const nlohmann::json &value);

    const nlohmann::json::array_t &m_values;
    const detail::MessageTable &m_messageType;
    detail::TableCache &m_tables;
    int m_depth;
    std::vector<int> m_fieldNumbers;
    size_t m_fieldIndex = 0;
    int m_currentFieldNumber = 0;
    const nlohmann::json *m_currentValue = nullptr;
};

} // namespace palomet::PBLite
