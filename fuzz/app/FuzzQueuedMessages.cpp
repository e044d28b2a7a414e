// The send queue file is read back at every start: whatever it holds, decoding either fails
// with the queue's own error or gives a queue that writes back to a file decoding to the same.
#include "QueuedMessage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<QueuedMessage> queue;
    try {
        queue = QueuedMessages::decode(input);
    } catch (const QueuedMessageError &) {
        return 0;
    }
    const QByteArray written = QueuedMessages::encode(queue);
    if (QueuedMessages::decode(written) != queue)
        std::abort();
    return 0;
}
