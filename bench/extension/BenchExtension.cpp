// The notification extension's costs, each against a baseline measured in the same run:
//  - decrypting a 4 KiB Web Push record, against one hand-written raw OpenSSL sequence of the same
//    steps (ECDH, three HKDF derivations, AES-128-GCM, padding); goal: at most 2x the baseline;
//  - the whole program from start to its output line for a Web Push request, against starting
//    /bin/cat on the same input. Run it under tests/extension/with-keyring.sh for the real path:
//    the keys then go into that private keyring first and the program decrypts; without a
//    Secret Service the program reports the unreadable keyring and shows the push as it came;
//  - the whole program on a request near the 1 MiB cap made of 90,000 keys, against one of the
//    same size made of a single string: the reading must stay linear in the input.
#include "WebPushDecryption.h"

#include "AES128GCM.h"
#include "HKDFHelper.h"
#include "P256PrivateKey.h"
#include "SecretServiceKeyStore.h"
#include "WebPushKeyItems.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace palomet;
using namespace palomet::extension;

// Also guards the pipe, spawn and write calls in run(). Nothing here catches the exception, so a
// failure ends the program.
void check(bool ok)
{
    if (!ok)
        throw std::runtime_error("EVP call failed");
}

// Keeps the terminating zero byte, which is part of the HKDF info strings in Web Push encryption:
// "WebPush: info" has 13 characters and becomes 14 bytes. Both sides must include it or they
// derive different keys.
QByteArray nul(const char *text)
{
    return QByteArray(text, qstrlen(text) + 1);
}

// The receiver's keys and a 4 KiB payload sealed to them by a sender.
struct Fixture
{
    P256PrivateKey receiver = P256PrivateKey::generate();
    QByteArray authSecret = QByteArray(16, '\x42');
    QByteArray body;
    QByteArray payload;

    // Plays the sender's part. The record size written into the header is fixed at 0x1000 = 4096,
    // which agrees with the only value passed in.
    explicit Fixture(qsizetype recordSize)
    {
        // The record also holds one delimiter byte and the 16-byte GCM tag, so a 4096-byte record
        // leaves 4079 bytes of payload.
        payload = QByteArray(recordSize - 17, 'm');
        const P256PrivateKey sender = P256PrivateKey::generate();
        const QByteArray salt(16, '\x24');
        const QByteArray senderPublic = sender.publicKey().x963Representation();
        // First derivation: the ECDH secret is the key material and the auth secret is the salt.
        // The info names the receiver's public key before the sender's, and the decrypting side
        // must use the same order.
        const QByteArray ikm = HKDFHelper::derive(
            sender.sharedSecretFromKeyAgreement(receiver.publicKey()), authSecret,
            nul("WebPush: info") + receiver.publicKey().x963Representation() + senderPublic, 32);
        // The content key and the nonce come from the same ikm and salt; only the info string
        // keeps them apart.
        const QByteArray cek =
            HKDFHelper::derive(ikm, salt, nul("Content-Encoding: aes128gcm"), 16);
        const QByteArray nonce = HKDFHelper::derive(ikm, salt, nul("Content-Encoding: nonce"), 12);
        // The body is salt (16 bytes), record size (4), key length (1), sender key (65) and the
        // sealed record, 86 + 4096 = 4182 bytes. The explicit length 4 is needed because the
        // literal contains zero bytes. The 0x02 after the payload is the delimiter that marks the
        // last record.
        body = salt + QByteArray("\0\0\x10\0", 4) + char(65) + senderPublic +
               AES128GCM::seal(cek, nonce, payload + '\x02');
    }
};

const Fixture &fixture()
{
    // Built once, because the receiver's key is random: the keys that main stores in the keyring
    // and the requests made later must come from the same fixture, or the program could not
    // decrypt them.
    static const Fixture f(4096);
    return f;
}

void BM_WebPushDecrypt(benchmark::State &state)
{
    const Fixture &f = fixture();
    const WebPushKeys keys{f.receiver, f.authSecret};
    for (auto _ : state) {
        QByteArray out = decryptWebPushPayload(f.body, keys);
        benchmark::DoNotOptimize(out.data());
    }
    // Checked once after the loop, so the comparison is not part of the measured time.
    if (decryptWebPushPayload(f.body, keys) != f.payload)
        state.SkipWithError("wrong payload");
}

// ---- the raw sequence ----------------------------------------------------------------------

void hkdf(EVP_KDF *kdf, const QByteArray &ikm, const QByteArray &salt, const QByteArray &info,
          unsigned char *out, std::size_t length)
{
    // Does HKDF extract and expand in one derive call with SHA-256. The const_casts are there
    // because the OSSL_PARAM constructors take non-const pointers; the inputs are only read.
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA2-256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(ikm.data()),
                                          std::size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()),
                                          std::size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()),
                                          std::size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    check(ctx && EVP_KDF_derive(ctx, out, length, params) == 1);
    EVP_KDF_CTX_free(ctx);
}

void BM_WebPushBaselineEVP(benchmark::State &state)
{
    const Fixture &f = fixture();
    // The receiver's key as OpenSSL holds it, made once (the extension builds it once too).
    const QByteArray der = QByteArray::fromHex("30310201010420") + f.receiver.rawRepresentation() +
                           QByteArray::fromHex("a00a06082a8648ce3d030107");
    // d2i_PrivateKey moves the pointer it is given past the bytes it has read, so it gets a
    // separate cursor and not the array's own pointer.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    EVP_PKEY *receiver = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, der.size());
    check(receiver != nullptr);
    const QByteArray receiverPublic = f.receiver.publicKey().x963Representation();
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    char group[] = "prime256v1";

    for (auto _ : state) {
        const QByteArray &body = f.body;
        // Takes the body apart at the offsets used by Fixture: salt at 0, key length at 20, sender
        // key from 21, and the record from 21 + 65 = 86.
        const QByteArray salt = body.left(16);
        const int idlen = static_cast<unsigned char>(body[20]);
        const QByteArray keyId = body.mid(21, idlen);
        const QByteArray record = body.mid(21 + idlen);

        // The sender's key travels in the message, so importing it belongs to the cost of each
        // decryption and stays inside the loop, unlike the receiver's key.
        EVP_PKEY_CTX *fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY *peer = nullptr;
        OSSL_PARAM peerParams[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                              const_cast<char *>(keyId.data()),
                                              std::size_t(keyId.size())),
            OSSL_PARAM_construct_end(),
        };
        check(EVP_PKEY_fromdata_init(fromData) == 1 &&
              EVP_PKEY_fromdata(fromData, &peer, EVP_PKEY_PUBLIC_KEY, peerParams) == 1);
        EVP_PKEY_CTX *derive = EVP_PKEY_CTX_new(receiver, nullptr);
        // An ECDH secret on P-256 is the 32-byte x coordinate of the shared point, so the buffer
        // fits it exactly.
        unsigned char secret[32];
        std::size_t secretLength = sizeof secret;
        check(EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
              EVP_PKEY_derive(derive, secret, &secretLength) == 1);

        unsigned char ikm[32], cek[16], nonce[12];
        // The three derivations mirror those in Fixture. The first must finish before the others,
        // since its output is their key material.
        hkdf(kdf, QByteArray(reinterpret_cast<char *>(secret), 32), f.authSecret,
             nul("WebPush: info") + receiverPublic + keyId, ikm, 32);
        const QByteArray ikmBytes(reinterpret_cast<char *>(ikm), 32);
        hkdf(kdf, ikmBytes, salt, nul("Content-Encoding: aes128gcm"), cek, 16);
        hkdf(kdf, ikmBytes, salt, nul("Content-Encoding: nonce"), nonce, 12);

        // The last 16 bytes of the record are the tag: 4096 - 16 leaves 4080 bytes to decrypt,
        // which are 4079 of payload and the delimiter.
        const qsizetype length = record.size() - 16;
        QByteArray out(length, Qt::Uninitialized);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int written = 0;
        check(EVP_DecryptInit_ex2(ctx, gcm, cek, nonce, nullptr) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written,
                                reinterpret_cast<const unsigned char *>(record.constData()),
                                int(length)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                                  const_cast<char *>(record.constData() + length)) == 1);
        unsigned char tail[16];
        // This call compares the tag; the padding is looked at only after it succeeds.
        check(EVP_DecryptFinal_ex(ctx, tail, &written) == 1);
        // Padding is zero bytes after the delimiter, so the scan goes back to the last non-zero
        // byte and cuts that off too. The fixture has no padding: end stays at 4080 and the result
        // is 4079 bytes long.
        qsizetype end = out.size();
        while (end > 0 && out[end - 1] == '\0')
            --end;
        out.truncate(end - 1);
        benchmark::DoNotOptimize(out.data());

        EVP_CIPHER_CTX_free(ctx);
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_free(peer);
        EVP_PKEY_CTX_free(fromData);
    }
    EVP_CIPHER_free(gcm);
    EVP_KDF_free(kdf);
    EVP_PKEY_free(receiver);
}

// ---- whole program ---------------------------------------------------------------------------

QTemporaryDir &dataHome()
{
    // The directory lasts until this process exits, then its destructor removes it. main points
    // XDG_DATA_HOME at it, and the programs started by run() inherit that through environ.
    static QTemporaryDir dir;
    return dir;
}

// Starts `program` with `input` on standard input and reads its standard output to the end.
std::string run(const char *program, const std::string &input)
{
    int in[2], out[2];
    check(::pipe(in) == 0 && ::pipe(out) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input: while any copy is open, it would
    // never see end of file on standard input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The program's log lines are not what is measured.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), nullptr};
    pid_t pid = 0;
    check(posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The whole input goes in before any output is read. /bin/cat echoes while it reads, so its
    // input has to fit in the pipe buffers; it is given only the Web Push request, less than 6 KB.
    // Closing the pipe afterwards is what tells the child that the input has ended.
    check(::write(in[1], input.data(), input.size()) == ssize_t(input.size()));
    ::close(in[1]);
    std::string output;
    char buffer[4096];
    // Ends when read returns 0, once the last write end is closed. That is why the parent closed
    // its copy of out[1] above; with it open, this loop would wait forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(n));
    ::close(out[0]);
    // Waiting reaps the child, so finished processes do not pile up over the iterations, and the
    // child's exit is part of the measured time.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

std::string webPushRequest()
{
    // Base64 text needs no JSON escaping, so it can be placed between the quotes directly. The
    // 4182-byte body becomes 5576 characters.
    return R"({"identifier":"bench","title":"Push","body":"Encrypted","userInfo":{"wp-body":")" +
           fixture().body.toBase64().toStdString() + "\"}}\n";
}

void BM_ProgramColdStart(benchmark::State &state)
{
    const std::string request = webPushRequest();
    for (auto _ : state)
        benchmark::DoNotOptimize(run(PALOMET_EXTENSION_PROGRAM, request));
}

void BM_ProgramBaselineCat(benchmark::State &state)
{
    const std::string request = webPushRequest();
    for (auto _ : state)
        benchmark::DoNotOptimize(run("/bin/cat", request));
}

// Near the 1 MiB cap: one key every 11 bytes (the worst shape for an ordered parse), against one
// string of the same size. Both are wake-ups without a session, so each ends in the placeholder.
std::string wideRequest(bool manyKeys)
{
    std::string members;
    if (manyKeys) {
        // Adding 100000 and dropping the first digit pads the number to five digits: i = 7 gives
        // "k00007". All keys are therefore distinct and equally long, and each member after the
        // first takes 11 bytes with its comma.
        for (int i = 0; i < 90000; ++i)
            members += (i ? ",\"k" : "\"k") + std::to_string(100000 + i).substr(1) + "\":0";
    } else {
        members = "\"s\":\"" + std::string(90000 * 10 - 6, 'x') + "\"";
    }
    return R"({"identifier":"wide","body":"B","userInfo":{)" + members + "}}\n";
}

void BM_ProgramWideRequest(benchmark::State &state)
{
    const std::string request = wideRequest(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(run(PALOMET_EXTENSION_PROGRAM, request));
}

void BM_ProgramBaselineOneString(benchmark::State &state)
{
    const std::string request = wideRequest(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(run(PALOMET_EXTENSION_PROGRAM, request));
}

BENCHMARK(BM_WebPushDecrypt);
BENCHMARK(BM_WebPushBaselineEVP);
// An explicit MinTime becomes part of the run name, and main's lookups spell it out as
// "/min_time:2.000".
BENCHMARK(BM_ProgramColdStart)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2.0));
BENCHMARK(BM_ProgramBaselineCat)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2.0));
BENCHMARK(BM_ProgramWideRequest)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2.0));
BENCHMARK(BM_ProgramBaselineOneString)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2.0));

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The accumulated time covers all iterations of a run, so it is divided down to seconds
        // per iteration. Runs without iterations are left out, which also avoids dividing by zero.
        for (const Run &r : runs) {
            if (r.iterations > 0)
                m_seconds[r.run_name.str()] =
                    r.real_accumulated_time / static_cast<double>(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns 0 for a benchmark that did not run, for example one removed by a filter. The ratios
    // in main test their divisor for this.
    double seconds(const std::string &name) const
    {
        auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char **argv)
{
    bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Needed before the keyring writes, because QCoro::waitFor runs an event loop until the task
    // is done. The environment variable set next must be in place before the first call to run().
    QCoreApplication app(argc, argv);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome().path()).constData(), 1);

    // With a Secret Service on the bus, the program finds the fixture's keys there.
    bool keysStored = false;
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        SecretServiceKeyStore store;
        // True only if both writes succeed; the second is not tried after a failed first one.
        // Decryption needs the private key and the auth secret together.
        keysStored =
            QCoro::waitFor(store.write(webpushkeys::service(), webpushkeys::privateKeyAccount(),
                                       fixture().receiver.rawRepresentation()))
                .ok &&
            QCoro::waitFor(store.write(webpushkeys::service(), webpushkeys::authSecretAccount(),
                                       fixture().authSecret))
                .ok;
    }
    // One untimed run shows which path is about to be measured. The payload is all 'm' while the
    // request's own body is "Encrypted", so "mmmm" can only appear in the output body after
    // decryption.
    const std::string sample = run(PALOMET_EXTENSION_PROGRAM, webPushRequest());
    const bool decrypted = sample.find("\"body\":\"mmmm") != std::string::npos;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double decrypt = reporter.seconds("BM_WebPushDecrypt");
    const double raw = reporter.seconds("BM_WebPushBaselineEVP");
    const double program = reporter.seconds("BM_ProgramColdStart/min_time:2.000");
    const double cat = reporter.seconds("BM_ProgramBaselineCat/min_time:2.000");
    // Here the helper's time is divided by the baseline's, so lower is better: 60 us against 40 us
    // prints 1.50x.
    std::printf("\nWeb Push decrypt of a 4 KiB record: %.1f us, raw EVP sequence %.1f us, "
                "ratio %.2fx (goal <= 2x)\n",
                decrypt * 1e6, raw * 1e6, raw > 0 ? decrypt / raw : 0.0);
    // /bin/cat stands for the cost of starting a process and moving the request through the pipes,
    // so the difference is roughly the program's own work.
    std::printf("Program cold start to output (Web Push request, %s): %.1f ms, /bin/cat %.2f ms, "
                "difference %.1f ms\n",
                decrypted ? "decrypted with keys from the keyring"
                          : (keysStored ? "keys stored but NOT decrypted"
                                        : "no Secret Service: keyring read fails"),
                program * 1e3, cat * 1e3, (program - cat) * 1e3);
    const double wide = reporter.seconds("BM_ProgramWideRequest/min_time:2.000");
    const double oneString = reporter.seconds("BM_ProgramBaselineOneString/min_time:2.000");
    // The size printed is 44 bytes of opening text, 989,999 of members (90,000 times 11, less the
    // first comma) and 3 of closing text: 990,046 bytes, below the 1,048,576 of 1 MiB.
    std::printf("Program on a %zu-byte request of 90,000 keys: %.1f ms; the same size as one "
                "string %.1f ms; ratio %.2fx (goal: answered within 1 s)\n",
                wideRequest(true).size(), wide * 1e3, oneString * 1e3,
                oneString > 0 ? wide / oneString : 0.0);
    benchmark::Shutdown();
    return 0;
}
