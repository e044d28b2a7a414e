#include "PBLiteTypedEncoders.h"

#include "PBLiteText.h"

namespace palomet::PBLite::detail {

char *putBase64Text(PBLiteJSONWriter &json, char *p, std::string_view text)
{
    return isValidUTF8(text) ? json.putBase64(p, text) : nullptr;
}

char *putBinaryMessage(PBLiteJSONWriter &json, char *p, const google::protobuf::Message &value)
{
    // Only a few sign-in messages carry one: no buffer kept for it.
    std::string bytes;
    if (!value.SerializePartialToString(&bytes)) {
        return nullptr;
    }
    return json.putBase64(p, bytes);
}

} // namespace palomet::PBLite::detail
