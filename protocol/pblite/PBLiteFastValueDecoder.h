#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "PBLiteFieldTable.h"

namespace palomet::PBLite {

/// The quick way from an already parsed PBLite array (the long poll's elements) to a message:
/// writes the binary form of the same message for the generated parser. Like
/// PBLiteFastDecoder it has no errors of its own: on anything that is an error, or a rare form
/// (fractional numbers, floating point fields, maps), it gives up and PBLiteDecoder decides.
class PBLiteFastValueDecoder
{
public:
    static bool transcode(const nlohmann::json::array_t &values,
                          const detail::MessageTable &messageType, detail::TableCache &tables,
                          std::string &wire);

private:
    PBLiteFastValueDecoder(detail::TableCache &tables, std::string &wire, std::string &decoded);

    bool message(const nlohmann::json::array_t &values, const detail::MessageTable &type,
                 int depth);
    bool element(const detail::FieldInfo &field, const nlohmann::json &value, int depth);

    detail::TableCache &m_tables;
    std::string &m_wire;
    std::string &m_decoded;
};

} // namespace palomet::PBLite
