/*
 * Gives each error code its fixed text, which the constructor hands to the base class; what() and
 * code() therefore always agree.
 */
#include "NSEError.h"

namespace palomet::extension {

namespace {
const char *descriptionOf(NSEError::Code code)
{
    switch (code) {
    case NSEError::noAppGroupContainer:
        return "No App Group container";
    case NSEError::noAuthDataFile:
        return "No auth_data.json in App Group \u2014 open app once to copy";
    case NSEError::noTachyonAuthToken:
        return "No tachyon auth token";
    case NSEError::noMobileDeviceInfo:
        return "No mobile device info";
    case NSEError::longPollTimedOut:
        return "Long-poll timed out";
    }
    // Reached only by a value outside the enumerators, such as 7 cast to Code.
    return "Unknown NSE error";
}
} // namespace

NSEError::NSEError(Code code) : std::runtime_error(descriptionOf(code)), m_code(code) {}

} // namespace palomet::extension
