/*
 * Gives each kind of event a fixed text name, which ClosureEventHandler writes to the log when a
 * closure fails.
 */
#include "GMEvent.h"

namespace palomet {

// 21 alternatives have indices 0 to 20, so the last kind must be 20. Adding an event breaks these
// checks until they are updated; a swap of two kinds in the middle goes unnoticed.
static_assert(std::variant_size_v<GMEvent::Value> == 21);
static_assert(static_cast<std::size_t>(GMEvent::Kind::noDataReceived) == 20);

// Returns string literals, so the name outlives the event: ClosureEventHandler takes it before
// moving the event away.
const char *GMEvent::name() const noexcept
{
    switch (kind()) {
    case Kind::qrCode:
        return "qrCode";
    case Kind::gaiaPairingEmoji:
        return "gaiaPairingEmoji";
    case Kind::pairSuccessful:
        return "pairSuccessful";
    case Kind::listenFatalError:
        return "listenFatalError";
    case Kind::listenTemporaryError:
        return "listenTemporaryError";
    case Kind::pingFailed:
        return "pingFailed";
    case Kind::browserActive:
        return "browserActive";
    case Kind::message:
        return "message";
    case Kind::conversation:
        return "conversation";
    case Kind::typing:
        return "typing";
    case Kind::userAlert:
        return "userAlert";
    case Kind::settings:
        return "settings";
    case Kind::accountChange:
        return "accountChange";
    case Kind::requestError:
        return "requestError";
    case Kind::httpError:
        return "httpError";
    case Kind::authTokenRefreshed:
        return "authTokenRefreshed";
    case Kind::gaiaLoggedOut:
        return "gaiaLoggedOut";
    case Kind::listenRecovered:
        return "listenRecovered";
    case Kind::phoneNotResponding:
        return "phoneNotResponding";
    case Kind::phoneRespondingAgain:
        return "phoneRespondingAgain";
    case Kind::noDataReceived:
        return "noDataReceived";
    }
    // Reached only for a value outside the listed kinds.
    return "unknown";
}

} // namespace palomet
