// What the sanitized programs' leak check makes of blocks of a library loaded and unloaded on the
// way (as Qt's X11 platform does with the GL driver) and of the program's own.
//
//     leak-probe <library> holds|loses|own
//
// holds: the library keeps a block in its data and is unloaded. loses: it loses one and is
// unloaded. own: the program loses one of its own, with the library loaded and unloaded too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

__attribute__((noinline)) void loseOwnBlock()
{
    void *volatile lost = std::malloc(64);
    lost = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "leak-probe: %s\n", dlerror());
        return 2;
    }
    const char *mode = argv[2];
    const char *function = std::strcmp(mode, "loses") == 0 ? "loseABlock" : "holdABlock";
    auto call = reinterpret_cast<void (*)()>(dlsym(library, function));
    if (!call)
        return 2;
    call();
    dlclose(library);
    if (std::strcmp(mode, "own") == 0)
        loseOwnBlock();
    return 0;
}
