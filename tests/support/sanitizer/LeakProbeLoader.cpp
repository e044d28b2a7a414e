// A library that loads another, calls it and unloads it, as the GLX vendor library does with the
// GL driver: the unload is a library's call, not the program's. It also calls the program back, as
// a library calls a handler that the program gave it.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int callAndUnload(const char *path,
                                                                    const char *function)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 1;
    auto call = reinterpret_cast<void (*)()>(dlsym(library, function));
    if (!call)
        return 1;
    call();
    return dlclose(library) == 0 ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) void callBack(void (*function)())
{
    function();
}
