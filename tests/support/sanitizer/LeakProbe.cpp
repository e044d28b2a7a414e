// What the sanitized programs' leak check makes of blocks of a library loaded and unloaded on the
// way (as Qt's X11 platform does with the GL driver) and of the program's own.
//
//     leak-probe <loader library> <library> holds|loses|own|called
//
// The loader loads the library, calls it and unloads it. holds: the library keeps a block in its
// data. loses: it loses one. own: it keeps one, and the program loses one of its own. called: it
// keeps one, and the program loses one of its own in a function that the loader calls back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

__attribute__((noinline)) void loseOwnBlock()
{
    [[maybe_unused]] void *volatile lost = std::malloc(64);
    lost = nullptr;
}

__attribute__((noinline)) void loseOwnBlockWhenCalled()
{
    [[maybe_unused]] void *volatile lost = std::malloc(80);
    lost = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // (A fifth argument, the test command's "--gtest_list_tests", is ignored.)
    if (argc != 4 && argc != 5)
        return 2;
    // The loader stays loaded: the library's unload is the loader's call.
    void *loader = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!loader) {
        std::fprintf(stderr, "leak-probe: %s\n", dlerror());
        return 2;
    }
    auto callAndUnload =
        reinterpret_cast<int (*)(const char *, const char *)>(dlsym(loader, "callAndUnload"));
    const char *mode = argv[3];
    const char *function = std::strcmp(mode, "loses") == 0 ? "loseABlock" : "holdABlock";
    if (!callAndUnload || callAndUnload(argv[2], function) != 0)
        return 2;
    if (std::strcmp(mode, "own") == 0)
        loseOwnBlock();
    if (std::strcmp(mode, "called") == 0) {
        auto callBack = reinterpret_cast<void (*)(void (*)())>(dlsym(loader, "callBack"));
        if (!callBack)
            return 2;
        callBack(loseOwnBlockWhenCalled);
    }
    return 0;
}
