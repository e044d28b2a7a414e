// A library the leak probe loads and unloads: it keeps one block in its data, as a driver keeps
// its state, and loses another.
#include <cstdlib>

namespace {
void *held = nullptr;
}

extern "C" __attribute__((visibility("default"))) void holdABlock()
{
    held = std::malloc(128);
}

extern "C" __attribute__((visibility("default"))) void loseABlock()
{
    [[maybe_unused]] void *volatile lost = std::malloc(96);
    lost = nullptr;
}
