/*
 * Maps a message name to the numbers of its base64 fields; std::less<> lets callers look a name up
 * by string_view without building a std::string.
 */
#include "PBLiteBinaryFields.h"

namespace palomet::PBLite {

const std::map<std::string, std::set<int>, std::less<>> &binaryFields()
{
    static const std::map<std::string, std::set<int>, std::less<>> table = {
        {"authentication.SignInGaiaRequest.Inner", {36}},
        {"authentication.SignInGaiaResponse", {2}},
        {"authentication.RPCGaiaData.UnknownContainer.Item2.Item1", {1}},
        {"authentication.RPCGaiaData.UnknownContainer.Item4", {1, 8}},
        {"rpc.OutgoingRPCMessage", {9}},
    };
    return table;
}

} // namespace palomet::PBLite
