#pragma once

#include <map>
#include <set>
#include <string>

namespace palomet::PBLite {

/// Full proto message name -> field numbers whose values travel as base64: string fields as
/// base64 of their UTF-8 bytes, message fields as base64 of their binary encoding. Built once.
/// Also read at build time by the typed-encoder generator, so it depends on nothing else.
const std::map<std::string, std::set<int>, std::less<>> &binaryFields();

} // namespace palomet::PBLite
