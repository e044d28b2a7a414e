#pragma once

#include <chrono>

class QObject;

namespace palomet::FreedMemory {

// Hands the memory that the allocator keeps after frees (spread among what lives on) back to the
// system, `delay` later on `context`'s thread; nothing where the allocator has no such call.
void releaseLater(QObject *context, std::chrono::milliseconds delay);

} // namespace palomet::FreedMemory
