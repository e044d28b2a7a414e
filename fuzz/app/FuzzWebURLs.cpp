// Message text comes from anyone who can send the user a message: the address finder must take
// any text and return only web addresses.
#include "services/WebURLDetector.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QUrl &url : palomet::extractWebURLs(text)) {
        const QString scheme = url.scheme();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            std::abort();
    }
    return 0;
}
