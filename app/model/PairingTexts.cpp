/*
 * Turns a pairing error into the text shown to the user. The Google-account variant looks for its
 * own kinds of PairingError first and passes whatever is left to the general one, which tests for
 * a missing network before it describes the error.
 */
#include "PairingTexts.h"

#include "ErrorKinds.h"

#include "client/PairingError.h"

namespace palomet {

QString pairingFailureText(std::exception_ptr error)
{
    if (isOfflineError(error))
        return QStringLiteral("Pairing failed: Google Messages cannot be reached. Check that this "
                              "computer is connected to the internet, then try again.");
    return QStringLiteral("Pairing failed: ") + describeError(error);
}

QString gaiaPairingFailureText(std::exception_ptr error)
{
    try {
        // Rethrowing is how the type inside an exception_ptr is reached. A null one must not be
        // rethrown, so it skips to the general text.
        if (error)
            std::rethrow_exception(error);
    } catch (const PairingError &e) {
        using Kind = PairingError::Kind;
        switch (e.kind()) {
        case Kind::noCookies:
            return QStringLiteral("Please sign in to your Google Account first.");
        case Kind::noDevicesFound:
            return QStringLiteral("No devices found. Make sure account pairing is enabled in "
                                  "Google Messages on your phone.");
        case Kind::incorrectEmoji:
            return QStringLiteral("Wrong emoji selected on phone. Please try again.");
        case Kind::pairingCancelled:
            return QStringLiteral("Pairing was cancelled on your phone.");
        case Kind::pairingTimeout:
            return QStringLiteral("Pairing timed out. Please try again.");
        case Kind::pairingInitTimeout:
            return QStringLiteral(
                "Phone not responding. Make sure your phone is connected to the internet.");
        default:
            break;
        }
    } catch (...) {
    }
    // Reached by a null error, a PairingError of another kind and any other exception, which the
    // empty handler absorbs; `error` itself is unchanged.
    return pairingFailureText(error);
}

} // namespace palomet
