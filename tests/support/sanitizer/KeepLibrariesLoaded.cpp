// Linked into every program of a sanitized build (see cmake/PalometSanitizer.cmake).
//
// LeakSanitizer counts a block as reachable while a pointer to it sits in the data of a loaded
// library. A library unloaded before the process ends takes those pointers with it: what it still
// held is reported as a leak from an "unknown module", which no suppression can name. Mesa's
// software GL driver is one: the GLX vendor library unloads it at exit, and one point update of
// it left a block behind that way in every program on an X display.
//
// Defined in the program (and exported), this dlclose() is the one that every call resolved
// through the global scope binds to, the libraries' calls among them. Nothing unloaded that way
// leaves the process, so a library's blocks stay reachable from its data until the leak check,
// and a block a library truly lost is reported under that library's name.
extern "C" __attribute__((visibility("default"), used)) int dlclose(void *)
{
    return 0;
}
