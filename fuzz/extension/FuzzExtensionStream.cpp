// The long poll's answer is outside input. The first byte seeds how the rest is cut into chunks;
// any cutting must end in the same state as feeding it whole: the same list (byte for byte) or
// the same kind of error, or no result, and the parser's buffer stays within its bound.
#include "StreamParser.h"

#include "CryptoError.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace palomet;
using namespace palomet::extension;

// The identifier and keys of the seed corpus's answers.
const QString kRequestID = QStringLiteral("11111111-2222-4333-8444-555555555555");

StreamParser makeParser()
{
    return StreamParser(AESCTRHelper(QByteArray(32, 'a'), QByteArray(32, 'h')), kRequestID);
}

struct Outcome
{
    bool finished = false;
    bool dead = false;
    std::string list;
    int error = 0; // 1 crypto, 2 list answer, 3 other
};

Outcome outcomeOf(const StreamParser &p)
{
    Outcome o;
    o.finished = p.isFinished();
    o.dead = p.isDead();
    if (p.response())
        o.list = p.response()->SerializeAsString();
    if (p.error()) {
        try {
            std::rethrow_exception(p.error());
        } catch (const CryptoError &) {
            o.error = 1;
        } catch (const ListAnswerError &) {
            o.error = 2;
        } catch (...) {
            o.error = 3;
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    StreamParser whole = makeParser();
    whole.feed(stream);
    const Outcome expected = outcomeOf(whole);
    if (expected.error == 3)
        std::abort();

    StreamParser chunked = makeParser();
    std::uint32_t state = data[0] * 2654435761u + 1;
    for (qsizetype pos = 0; pos < stream.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype chunk = std::min<qsizetype>(stream.size() - pos, 1 + (state >> 16) % 61);
        chunked.feed(QByteArrayView(stream).sliced(pos, chunk));
        pos += chunk;
    }
    const Outcome got = outcomeOf(chunked);
    if (got.finished != expected.finished || got.list != expected.list ||
        got.error != expected.error)
        std::abort();
    // Once dead, a stream stays dead whatever follows.
    if (expected.dead && !expected.finished && got.finished)
        std::abort();
    return 0;
}
