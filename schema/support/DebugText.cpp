/*
 * Gives a message's type name, taken from its descriptor, as text.
 */
#include "support/DebugText.h"

namespace palomet::schema {

QString debugText(const google::protobuf::Message &message)
{
    return QString::fromStdString(message.GetDescriptor()->full_name());
}

} // namespace palomet::schema
