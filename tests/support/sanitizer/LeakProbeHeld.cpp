// What the sanitized programs' leak check makes of a block of the program's own that only a lost
// block holds: one of the program's, or one GLib made for it.
//
//     leak-probe-held glib|own
//
// glib: the program hands a block of its own to GLib as a callback's data (a closure, which GLib
// makes with g_malloc0) and loses the closure. own: a block the program made itself holds it.
#include <glib-object.h>

#include <cstdlib>
#include <cstring>

namespace {

struct CallbackData
{
    char text[72];
};

void callback(CallbackData *) {}

__attribute__((noinline)) CallbackData *makeCallbackData()
{
    return new CallbackData{};
}

__attribute__((noinline)) void loseAClosureHoldingCallbackData()
{
    [[maybe_unused]] GClosure *volatile lost =
        g_cclosure_new(G_CALLBACK(callback), makeCallbackData(), nullptr);
    lost = nullptr;
}

__attribute__((noinline)) void loseABlockHoldingCallbackData()
{
    auto **holder = static_cast<CallbackData **>(std::malloc(sizeof(CallbackData *)));
    *holder = makeCallbackData();
    [[maybe_unused]] CallbackData **volatile lost = holder;
    lost = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (std::strcmp(argv[1], "glib") == 0)
        loseAClosureHoldingCallbackData();
    else if (std::strcmp(argv[1], "own") == 0)
        loseABlockHoldingCallbackData();
    else
        return 2;
    return 0;
}
