/*
 * Ends the state OpenSSL keeps for whichever thread makes the call.
 */
#include "CryptoThreadState.h"

#include <openssl/crypto.h>

namespace palomet {

void releaseCryptoThreadState() noexcept
{
    OPENSSL_thread_stop();
}

} // namespace palomet
