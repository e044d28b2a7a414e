// A link-preview archive on disk may be damaged or planted: reading it must never crash, and
// whatever it accepts must survive writing and reading again unchanged.
#include "services/LinkMetadata.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto metadata = palomet::LinkMetadataArchive::unarchive(bytes);
    if (!metadata)
        return 0;
    const auto again =
        palomet::LinkMetadataArchive::unarchive(palomet::LinkMetadataArchive::archive(*metadata));
    if (!again || !(*again == *metadata))
        std::abort();
    return 0;
}
