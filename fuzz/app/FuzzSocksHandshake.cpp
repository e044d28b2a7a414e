// The link-preview relay listens on loopback, where anyone on the computer can send it bytes:
// whatever arrives, in whatever pieces, the greeting is refused or leads to one request, only
// after the credentials were accepted, and nothing is read past its end. The first byte cuts the
// rest into pieces; the relay's credentials here are "user" and "secret".
#include "services/SocksHandshake.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    if (size == 0)
        return 0;
    const int pieceSize = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    bool accepted = false;
    SocksHandshake handshake([&accepted](const QByteArray &user, const QByteArray &password) {
        accepted = user == "user" && password == "secret";
        return accepted;
    });
    bool authenticated = false;
    bool over = false;
    for (qsizetype at = 0; at < input.size(); at += pieceSize) {
        const SocksHandshake::Step step = handshake.feed(input.mid(at, pieceSize));
        if (over && (!step.reply.isEmpty() || step.authenticated || step.refused || step.target))
            std::abort(); // read past the end
        if (step.authenticated) {
            if (authenticated || !accepted)
                std::abort();
            authenticated = true;
        }
        if (step.refused && step.target)
            std::abort();
        if (step.target && (!authenticated || step.target->host.size() > 255))
            std::abort();
        if (step.refused || step.target) {
            if (!handshake.isOver())
                std::abort();
            over = true;
        }
        // Replies are the short messages of the protocol, never an echo of the input.
        if (step.reply.size() > 2 + 2 + 10)
            std::abort();
    }
    if (handshake.isAuthenticated() != authenticated)
        std::abort();
    return 0;
}
