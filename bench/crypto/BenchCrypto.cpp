// Request and media cipher throughput against hand-written raw EVP code doing the same work in
// the same run. At the end it prints, per size, baseline time / helper time: 1.0 means as fast
// as the baseline, above 1.0 faster.
#include "AESCTRHelper.h"
#include "AESGCMHelper.h"

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The bytes repeat every 256 positions because 131 is odd: 17, 148, 23 and so on. The content
// depends only on the size, so a helper benchmark and its baseline work on identical input.
QByteArray payload(qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 + 17);
    return data;
}

// Neither the benchmarks nor main catch this exception, so a failed OpenSSL call ends the program
// instead of leaving a timing for work that was not done.
void check(bool ok)
{
    if (!ok)
        throw std::runtime_error("EVP call failed");
}

// ---- Request cipher -----------------------------------------------------------------------

const QByteArray kAesKey(32, '\x11');
const QByteArray kHmacKey(32, '\x22');

// The helper is built before the loop, so only encrypt and decrypt are timed. Each iteration
// passes over the payload twice, once to seal and once to open, hence the factor 2 in the byte
// count. The baselines count the same way.
void BM_RequestSealOpen(benchmark::State &state)
{
    const palomet::AESCTRHelper helper(kAesKey, kHmacKey);
    const QByteArray plaintext = payload(state.range(0));
    for (auto _ : state) {
        QByteArray sealed = helper.encrypt(plaintext);
        QByteArray opened = helper.decrypt(sealed);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// A fetch searches OpenSSL's providers, so it is done once and the raw functions share the
// handles, which live until the process ends.
struct RawAlgorithms
{
    EVP_CIPHER *ctr = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};
const RawAlgorithms &raw()
{
    static RawAlgorithms algorithms;
    return algorithms;
}

// Computes HMAC-SHA256 under kHmacKey. `tag` must have room for 32 bytes, the size passed to
// EVP_MAC_final. Each call makes its own context, so sealing and opening share no state.
void rawHmac(const unsigned char *data, std::size_t length, unsigned char *tag)
{
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a char pointer; the size 0
    // makes it measure the string itself.
    char digest[] = "SHA2-256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(raw().hmac);
    std::size_t tagLength = 0;
    check(EVP_MAC_init(ctx, reinterpret_cast<const unsigned char *>(kHmacKey.constData()), 32,
                       params) &&
          EVP_MAC_update(ctx, data, length) && EVP_MAC_final(ctx, tag, &tagLength, 32));
    EVP_MAC_CTX_free(ctx);
}

// CTR mode XORs the data with a keystream made from key and IV, so the same encrypt call also
// decrypts. The output is exactly as long as the input.
void rawCtr(const unsigned char *iv, const unsigned char *in, int length, unsigned char *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    check(EVP_EncryptInit_ex2(ctx, raw().ctr,
                              reinterpret_cast<const unsigned char *>(kAesKey.constData()), iv,
                              nullptr) &&
          EVP_EncryptUpdate(ctx, out, &written, in, length));
    EVP_CIPHER_CTX_free(ctx);
}

void BM_RequestBaselineEVP(benchmark::State &state)
{
    const QByteArray plaintext = payload(state.range(0));
    const auto n = static_cast<std::size_t>(plaintext.size());
    const auto *in = reinterpret_cast<const unsigned char *>(plaintext.constData());
    for (auto _ : state) {
        // Holds n bytes of ciphertext, 16 of IV and 32 of tag: for 1 KiB the IV starts at 1024,
        // the tag at 1040, and the total is 1072. This form of new leaves the bytes unset, so no
        // time goes into zeroing them.
        std::unique_ptr<unsigned char[]> sealed(new unsigned char[n + 48]);
        check(RAND_bytes(sealed.get() + n, 16) == 1);
        rawCtr(sealed.get() + n, in, static_cast<int>(n), sealed.get());
        // Runs after encryption because it covers the ciphertext and the IV behind it, n + 16
        // bytes; a change to either gives a different tag.
        rawHmac(sealed.get(), n + 16, sealed.get() + n + 16);

        std::unique_ptr<unsigned char[]> opened(new unsigned char[n]);
        unsigned char tag[32];
        // Opening recomputes the tag over the same n + 16 bytes and compares it before decrypting
        // anything.
        rawHmac(sealed.get(), n + 16, tag);
        check(CRYPTO_memcmp(tag, sealed.get() + n + 16, 32) == 0);
        rawCtr(sealed.get() + n, sealed.get(), static_cast<int>(n), opened.get());
        benchmark::DoNotOptimize(opened.get());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// ---- Media cipher -------------------------------------------------------------------------

const QByteArray kMediaKey(32, '\x33');
// This is 32768 - 12 - 16: with its nonce and tag, a full segment takes exactly the 32768 bytes by
// which the decrypt loop steps. The two numbers must change together.
constexpr std::size_t kPlainChunk = 32740;

void BM_MediaEncryptDecrypt(benchmark::State &state)
{
    const palomet::AESGCMHelper helper(kMediaKey);
    const QByteArray plaintext = payload(state.range(0));
    for (auto _ : state) {
        QByteArray file = helper.encryptData(plaintext);
        QByteArray opened = helper.decryptData(file);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// Ties a segment to its place through the authenticated data: a last-segment flag, then the index
// in big-endian order, so index 258 gives 00 00 01 02. The decrypting side rebuilds these bytes
// from the position, so a moved segment or a file cut at a segment boundary fails its tag check.
void aad(unsigned char out[5], bool last, std::uint32_t index)
{
    out[0] = last ? 1 : 0;
    out[1] = static_cast<unsigned char>(index >> 24);
    out[2] = static_cast<unsigned char>(index >> 16);
    out[3] = static_cast<unsigned char>(index >> 8);
    out[4] = static_cast<unsigned char>(index);
}

void BM_MediaBaselineEVP(benchmark::State &state)
{
    const QByteArray plaintext = payload(state.range(0));
    const auto n = static_cast<std::size_t>(plaintext.size());
    const auto *in = reinterpret_cast<const unsigned char *>(plaintext.constData());
    // Rounds up: 10 MiB (10485760 bytes) makes 321 chunks, 320 full ones and a last one of 8960
    // bytes. At 28 extra bytes each, fileSize is 2 + 10485760 + 8988 = 10494750.
    const std::size_t chunks = (n + kPlainChunk - 1) / kPlainChunk;
    const std::size_t fileSize = 2 + n + 28 * chunks;
    const auto *key = reinterpret_cast<const unsigned char *>(kMediaKey.constData());
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> file(new unsigned char[fileSize]);
        file[0] = 0;
        file[1] = 15;
        EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new();
        // Sets only the cipher and key. The loop then supplies just a new nonce per segment, so
        // the key is set up once per file.
        check(EVP_EncryptInit_ex2(enc, raw().gcm, key, nullptr, nullptr));
        unsigned char *cursor = file.get() + 2;
        int written = 0;
        for (std::size_t offset = 0, index = 0; offset < n; ++index) {
            const std::size_t m = std::min(kPlainChunk, n - offset);
            unsigned char a[5];
            aad(a, offset + m >= n, static_cast<std::uint32_t>(index));
            check(RAND_bytes(cursor, 12) == 1);
            unsigned char final[16];
            // The order matters: nonce, then additional data (marked by the null output pointer),
            // then plaintext. The tag can be read only after the final call, which writes no bytes
            // of its own in GCM.
            check(EVP_EncryptInit_ex2(enc, nullptr, nullptr, cursor, nullptr) &&
                  EVP_EncryptUpdate(enc, nullptr, &written, a, 5) &&
                  EVP_EncryptUpdate(enc, cursor + 12, &written, in + offset, static_cast<int>(m)) &&
                  EVP_EncryptFinal_ex(enc, final, &written) &&
                  EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, cursor + 12 + m));
            cursor += 28 + m;
            offset += m;
        }
        EVP_CIPHER_CTX_free(enc);

        std::unique_ptr<unsigned char[]> opened(new unsigned char[fileSize - 2]);
        EVP_CIPHER_CTX *dec = EVP_CIPHER_CTX_new();
        check(EVP_DecryptInit_ex2(dec, raw().gcm, key, nullptr, nullptr));
        const std::size_t body = fileSize - 2;
        unsigned char *out = opened.get();
        for (std::size_t offset = 0, index = 0; offset < body; ++index) {
            // Segments carry no length field; their bounds follow from the size alone. In the 10
            // MiB case the last one is 8988 bytes, which leaves m = 8960.
            const std::size_t segment = std::min<std::size_t>(32768, body - offset);
            const std::size_t m = segment - 28;
            const unsigned char *chunk = file.get() + 2 + offset;
            unsigned char a[5];
            aad(a, offset + segment >= body, static_cast<std::uint32_t>(index));
            unsigned char final[16];
            // The expected tag must be set before EVP_DecryptFinal_ex, which does the comparison.
            // The update call has already written plaintext by then, so the output counts only
            // once this check passes.
            check(EVP_DecryptInit_ex2(dec, nullptr, nullptr, chunk, nullptr) &&
                  EVP_DecryptUpdate(dec, nullptr, &written, a, 5) &&
                  EVP_DecryptUpdate(dec, out, &written, chunk + 12, static_cast<int>(m)) &&
                  EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16,
                                      const_cast<unsigned char *>(chunk + 12 + m)) &&
                  EVP_DecryptFinal_ex(dec, final, &written));
            out += m;
            offset += segment;
        }
        EVP_CIPHER_CTX_free(dec);
        benchmark::DoNotOptimize(opened.get());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

// The argument becomes part of the run name, so 64 << 10 is reported as "/65536". The table in
// main looks up these exact names, so a changed size must be changed there too.
BENCHMARK(BM_RequestSealOpen)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_RequestBaselineEVP)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_MediaEncryptDecrypt)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaBaselineEVP)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration (in seconds) of every benchmark that ran: the median over
// repetitions when they were asked for (robust against a busy machine), else the mean of its
// runs.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.iterations <= 0)
                continue;
            // Both kinds hold a total over the run's (or each repetition's) iterations.
            const double perIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            // run_name leaves out the aggregate suffix, so the median is filed under the same key
            // as the single runs.
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration)
                m_runs[name].push_back(perIteration);
            else if (run.aggregate_name == "median")
                m_medians[name] = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Without a median, runs of 2 us and 4 us give 3 us. A result of 0 means that no timing was
    // collected, and main then leaves out the row.
    double seconds(const std::string &name) const
    {
        if (const auto median = m_medians.find(name); median != m_medians.end())
            return median->second;
        const auto it = m_runs.find(name);
        if (it == m_runs.end() || it->second.empty())
            return 0;
        double sum = 0;
        for (double s : it->second)
            sum += s;
        return sum / static_cast<double>(it->second.size());
    }

private:
    std::map<std::string, std::vector<double>> m_runs;
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char **argv)
{
    palomet::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nRatio = baseline time / helper time (>= 0.90 is the goal at 64 KiB and 10 MiB)\n");
    const struct
    {
        const char *label, *helper, *baseline;
    } pairs[] = {
        {"request seal+open 1 KiB", "BM_RequestSealOpen/1024", "BM_RequestBaselineEVP/1024"},
        {"request seal+open 64 KiB", "BM_RequestSealOpen/65536", "BM_RequestBaselineEVP/65536"},
        {"request seal+open 1 MiB", "BM_RequestSealOpen/1048576", "BM_RequestBaselineEVP/1048576"},
        {"media encrypt+decrypt 10 MiB", "BM_MediaEncryptDecrypt/10485760",
         "BM_MediaBaselineEVP/10485760"},
    };
    for (const auto &p : pairs) {
        const double helper = reporter.seconds(p.helper);
        const double baseline = reporter.seconds(p.baseline);
        // A command-line filter can leave out one side of a pair, and then no ratio exists. With a
        // baseline of 90 us and a helper time of 100 us the row shows 0.900.
        if (helper > 0 && baseline > 0)
            std::printf("  %-30s %.3f  (helper %.2f us, baseline %.2f us)\n", p.label,
                        baseline / helper, helper * 1e6, baseline * 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
