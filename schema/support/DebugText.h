#pragma once

#include <QString>
#include <google/protobuf/message.h>

namespace palomet::schema {

// The text to show for a message in logs and diagnostics: its full schema name only
// ("authentication.Device"), never a field value. protobuf's DebugString() and
// ShortDebugString() print tokens, keys and message text and must not be used.
QString debugText(const google::protobuf::Message &message);

} // namespace palomet::schema
