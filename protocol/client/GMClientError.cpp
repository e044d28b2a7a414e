/*
 * Turns an error kind into an exception: the constructor picks the fixed what() text for the kind
 * and stores the kind for callers to compare.
 */
#include "GMClientError.h"

namespace palomet {

namespace {

const char *describe(GMClientError::Kind kind)
{
    switch (kind) {
    case GMClientError::Kind::notLoggedIn:
        return "Not logged in";
    case GMClientError::Kind::backgroundPollingExitedUncleanly:
        return "Background polling exited before receiving data";
    }
    // Reached only by a value outside the enumeration.
    return "Not logged in";
}

} // namespace

GMClientError::GMClientError(Kind kind) : std::runtime_error(describe(kind)), m_kind(kind) {}

} // namespace palomet
