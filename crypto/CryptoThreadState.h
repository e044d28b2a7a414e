#pragma once

namespace palomet {

// Frees what OpenSSL keeps for the calling thread (its error queue, about a kilobyte). A task
// that uses the crypto helpers on a pooled worker thread calls this where it ends: the pool's
// thread may still be parked when OpenSSL cleans up at exit, after which its state is never
// freed. The next use on the same thread simply sets the state up again.
void releaseCryptoThreadState() noexcept;

// Calls releaseCryptoThreadState() when it goes out of scope, however the task ends.
class CryptoThreadStateRelease
{
public:
    CryptoThreadStateRelease() = default;
    ~CryptoThreadStateRelease() { releaseCryptoThreadState(); }
    CryptoThreadStateRelease(const CryptoThreadStateRelease &) = delete;
    CryptoThreadStateRelease &operator=(const CryptoThreadStateRelease &) = delete;
};

} // namespace palomet
