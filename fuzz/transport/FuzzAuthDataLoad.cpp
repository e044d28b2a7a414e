// The credentials file is outside input: whatever it holds, reading it either fails with one of
// the loader's errors or gives credentials that write back to a file reading back the same.
#include "AuthData.h"
#include "AuthDataFileError.h"
#include "AuthDataSerialized.h"

#include "CryptoError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray written;
    try {
        const AuthData credentials =
            AuthData::fromSerialized(AuthDataSerialized::fromFileBytes(input));
        written = credentials.serialized().toFileBytes();
    } catch (const AuthDataFileError &) {
        return 0;
    } catch (const CryptoError &) {
        return 0;
    }
    // What was written must read back, and write again byte for byte.
    const AuthData again = AuthData::fromSerialized(AuthDataSerialized::fromFileBytes(written));
    if (again.serialized().toFileBytes() != written) {
        std::abort();
    }
    return 0;
}
