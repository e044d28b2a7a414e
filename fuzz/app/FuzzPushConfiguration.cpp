// The stored push configuration is outside input (a preferences file anyone can edit): whatever
// it holds, reading gives either nothing or a configuration that normalises, validates or fails
// cleanly, and writes back to a text that reads back equal.
#include "services/PMPushConfiguration.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    // The key texts go through the same decoder whatever they hold.
    (void)decodeBase64OrBase64URL(QString::fromUtf8(input));

    auto configuration = PMPushConfiguration::fromJson(input);
    if (!configuration)
        return 0;
    configuration->normalize();
    try {
        const QString fingerprint = configuration->fingerprint();
        if (fingerprint.size() != 64)
            std::abort();
    } catch (const PMPushConfigurationError &) {
    }

    const auto written = configuration->toJson();
    if (!written)
        std::abort();
    auto again = PMPushConfiguration::fromJson(*written);
    if (!again)
        std::abort();
    again->normalize();
    if (!(*again == *configuration))
        std::abort();
    return 0;
}
