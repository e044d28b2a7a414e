// Standard base64 with padding for the PBLite codec, strict on input. Long runs go through
// AVX2 or SSSE3 where the processor has them (every x86-64 of the last ten or fifteen years); the
// scalar code handles the rest and is the reference the vector code is tested against.
#include <array>
#include <cstdint>
#include <cstring>

#include "PBLiteText.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// This only says that the vector code can be compiled: the target attributes below let single
// functions use newer instructions without raising the whole build's requirements. Whether the
// processor can run them is asked at run time.
#define PALOMET_PBLITE_SSSE3 1
#endif

namespace palomet::PBLite::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value.
struct PairTable
{
    // For the bytes "Man" the upper 12 bits are 0x4D6, which is 19 and 22 as six-bit values, so
    // that entry holds 'T' (0x54) and 'W' (0x57) as 0x5754.
    std::array<uint16_t, 4096> pairs{};
    constexpr PairTable()
    {
        for (int v = 0; v < 4096; ++v) {
            const auto first = static_cast<uint8_t>(kAlphabet[v >> 6]);
            const auto second = static_cast<uint8_t>(kAlphabet[v & 63]);
            // Stored so that a little-endian copy writes `first` first.
            pairs[v] = static_cast<uint16_t>(first | (second << 8));
        }
    }
};
constexpr PairTable kPairs;

// Four tables giving each character's six bits already in place for its position in a group;
// anything outside the alphabet sets bit 24, which no valid group reaches.
constexpr uint32_t kInvalid = 0x01000000;
struct DecodeTables
{
    std::array<std::array<uint32_t, 256>, 4> position{};
    constexpr DecodeTables()
    {
        // Every entry starts out invalid and only the 64 alphabet characters are then overwritten,
        // so '=', whitespace and bytes above 127 stay marked.
        for (auto &table : position) {
            for (auto &entry : table) {
                entry = kInvalid;
            }
        }
        for (uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<uint8_t>(kAlphabet[i]);
            position[0][c] = i << 18;
            position[1][c] = i << 12;
            position[2][c] = i << 6;
            position[3][c] = i;
        }
    }
};
constexpr DecodeTables kDecode;

// Four valid characters combine to a 24-bit value: "TWFu" gives 0x4D616E, the bytes of "Man".
// Because the marker bit survives the OR, one test of the result against kInvalid covers all four
// characters.
inline uint32_t groupValue(const uint8_t *s)
{
    return kDecode.position[0][s[0]] | kDecode.position[1][s[1]] | kDecode.position[2][s[2]] |
           kDecode.position[3][s[3]];
}

#ifdef PALOMET_PBLITE_SSSE3
// The answer is kept in a function-local static, so the processor is asked once and the
// initialisation is thread-safe.
bool haveSSSE3()
{
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
}

// 12 input bytes (16 readable) -> 16 characters, per round.
__attribute__((target("ssse3"))) size_t encodeSSSE3(const uint8_t *src, size_t size, char *dst)
{
    size_t done = 0;
    // Each 32-bit lane receives one three-byte group in the order b1 b0 b2 b1 (lowest byte first).
    // Read as two 16-bit words, that puts six-bit values one and two whole in the low word, and
    // three and four whole in the high word.
    const __m128i reshuffle = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // Holds the amount to add to a six-bit value to reach its character, by slot: 0 for 26 to 51
    // (lower case), 1 to 10 for the digits, 11 for '+', 12 for '/' and 13 for 0 to 25 (upper
    // case).
    const __m128i shiftTable =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // A round uses 12 bytes but loads 16, so it needs 16 left to stay inside the input. Up to 15
    // bytes remain for the caller to finish.
    while (size - done >= 16) {
        const __m128i in = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done)), reshuffle);
        // The first and third values are masked out, then the high half of a multiplication acts
        // as a different right shift per word: by 10 in the low word, by 6 in the high one. They
        // land in bytes 0 and 2 of the lane.
        const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
        const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
        // The second and fourth values move left instead, by 4 and by 8, into bytes 1 and 3, so
        // the OR below gives four separate values in output order.
        const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
        const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(t1, t3);
        // The saturating subtraction turns 0 to 51 into slot 0 and 52 to 63 into slots 1 to 12.
        // Values below 26 must then be told apart from 26 to 51, which the OR with 13 does. For 19
        // the slot is 13, and 'A' + 19 is 'T'; for 46 it is 0, and 46 + 71 is 'u'.
        __m128i shift = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        const __m128i below26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        shift = _mm_or_si128(shift, _mm_and_si128(below26, _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(shiftTable, shift), indices);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), chars);
        done += 12;
        dst += 16;
    }
    return done;
}

// All three features are asked for because encodeAVX512VBMI is compiled with all three enabled;
// running it without one of them could hit an illegal instruction.
bool haveAVX512VBMI()
{
    static const bool available = __builtin_cpu_supports("avx512vbmi") &&
                                  __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512f");
    return available;
}

// 48 input bytes (64 readable) -> 64 characters, per round: a byte permutation lines up the
// three bytes of each group, a multishift extracts the four six-bit values, and a second
// permutation looks them up in the alphabet.
__attribute__((target("avx512vbmi,avx512bw,avx512f"))) size_t
encodeAVX512VBMI(const uint8_t *src, size_t size, char *dst)
{
    size_t done = 0;
    // The same b1 b0 b2 b1 order as in the SSSE3 code, but this permutation can take bytes from
    // anywhere in the register, so the 48 input bytes need no splitting into lanes.
    const __m512i gather =
        _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                          0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                          0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    // Each byte is the bit position at which an eight-bit window starts within its 64-bit lane:
    // 10, 4, 22 and 16 for the first group, and the same plus 32 for the second. The windows carry
    // two stray upper bits, which are harmless because the alphabet lookup uses only the low six
    // bits of an index.
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
    const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
    // As in the SSSE3 loop, the load is wider than the 48 bytes used, so the limit is the width of
    // the load.
    while (size - done >= 64) {
        // The zero-masking forms (all lanes kept) spare GCC's headers a false warning.
        constexpr __mmask64 all = ~__mmask64(0);
        const __m512i in = _mm512_maskz_permutexvar_epi8(
            all, gather, _mm512_loadu_si512(reinterpret_cast<const void *>(src + done)));
        const __m512i indices = _mm512_maskz_multishift_epi64_epi8(all, shifts, in);
        _mm512_storeu_si512(dst, _mm512_maskz_permutexvar_epi8(all, indices, alphabet));
        done += 48;
        dst += 64;
    }
    return done;
}

bool haveAVX2()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// The SSSE3 round on both halves of a 256-bit register: 24 input bytes (28 readable) -> 32
// characters, per round.
__attribute__((target("avx2"))) size_t encodeAVX2(const uint8_t *src, size_t size, char *dst)
{
    size_t done = 0;
    const __m256i reshuffle = _mm256_broadcastsi128_si256(
        _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m256i shiftTable = _mm256_broadcastsi128_si256(
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
    // The second load starts 12 bytes in and reads 16, hence 28 readable bytes for 24 used.
    while (size - done >= 28) {
        // The byte shuffle cannot cross the middle of the register, so each half gets its own 12
        // bytes through two overlapping loads.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done + 12));
        const __m256i in = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), reshuffle);
        const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
        const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
        const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        const __m256i indices = _mm256_or_si256(t1, t3);
        __m256i shift = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
        const __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
        shift = _mm256_or_si256(shift, _mm256_and_si256(below26, _mm256_set1_epi8(13)));
        const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(shiftTable, shift), indices);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), chars);
        done += 24;
        dst += 32;
    }
    return done;
}

// 16 characters -> 12 bytes (16 written), per round; stops at the first block holding
// anything but alphabet characters (padding included) and leaves it to the scalar code.
__attribute__((target("ssse3"))) size_t decodeSSSE3(const uint8_t *src, size_t size, uint8_t *dst)
{
    size_t done = 0;
    // After the multiplications each 32-bit lane holds a 24-bit group with its first output byte
    // on top. This reverses the three bytes, closes the gaps and zeroes the last four positions.
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    while (size - done >= 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done));
        // The comparisons are signed, so bytes of 128 and above count as negative and fail every
        // lower bound.
        const auto inRange = [&](char low, char high) {
            return _mm_and_si128(_mm_cmpgt_epi8(in, _mm_set1_epi8(char(low - 1))),
                                 _mm_cmplt_epi8(in, _mm_set1_epi8(char(high + 1))));
        };
        const __m128i upper = inRange('A', 'Z');
        const __m128i lower = inRange('a', 'z');
        const __m128i digit = inRange('0', '9');
        const __m128i plus = _mm_cmpeq_epi8(in, _mm_set1_epi8('+'));
        const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
        const __m128i valid = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, plus)), slash);
        // One bad character rejects the whole block before anything is stored; the scalar code
        // then reads it again and decides the result.
        if (_mm_movemask_epi8(valid) != 0xFFFF) {
            break;
        }
        // The classes do not overlap, so at most one term is nonzero per byte and OR can merge
        // them. The offsets lead back to alphabet positions: 'A' 65 - 65 = 0, 'a' 97 - 71 = 26,
        // '0' 48 + 4 = 52, '+' 43 + 19 = 62, '/' 47 + 16 = 63.
        const __m128i shift =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)),
                                      _mm_and_si128(lower, _mm_set1_epi8(-71))),
                         _mm_or_si128(_mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                                                   _mm_and_si128(plus, _mm_set1_epi8(19))),
                                      _mm_and_si128(slash, _mm_set1_epi8(16))));
        const __m128i values = _mm_add_epi8(in, shift);
        // Neighbours are joined as first * 64 + second, then pairs as first * 4096 + second.
        // "TWFu" is 19, 22, 5, 46, giving 1238 and 366, then 0x4D616E.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        // Sixteen bytes are written though only 12 count, so dst needs room past the decoded data;
        // appendDecoded provides it.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(groups, pack));
        done += 16;
        dst += 12;
    }
    return done;
}
#endif

// Needs room for (size + 2) / 3 * 4 characters in dst. "Man" is 0x4D616E, whose halves 0x4D6 and
// 0x16E look up "TW" and "Fu".
void encodeScalar(const uint8_t *src, size_t size, char *dst)
{
    while (size >= 3) {
        const uint32_t v = (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
        const uint16_t hi = kPairs.pairs[v >> 12];
        const uint16_t lo = kPairs.pairs[v & 0xFFF];
        std::memcpy(dst, &hi, 2);
        std::memcpy(dst + 2, &lo, 2);
        src += 3;
        dst += 4;
        size -= 3;
    }
    // The bits left over are padded with zeros on the right: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    if (size == 1) {
        dst[0] = kAlphabet[src[0] >> 2];
        dst[1] = kAlphabet[(src[0] & 3) << 4];
        dst[2] = '=';
        dst[3] = '=';
    } else if (size == 2) {
        dst[0] = kAlphabet[src[0] >> 2];
        dst[1] = kAlphabet[((src[0] & 3) << 4) | (src[1] >> 4)];
        dst[2] = kAlphabet[(src[1] & 15) << 2];
        dst[3] = '=';
    }
}

// Decodes `text` (length a multiple of four) into dst, which has room for its full groups.
bool decodeScalar(const uint8_t *src, size_t size, uint8_t *dst)
{
    // Without this, size / 4 - 1 would wrap round to a huge group count.
    if (size == 0) {
        return true;
    }
    const size_t fullGroups = size / 4 - 1;
    // '=' has no valid entry in the tables, so padding anywhere before the last group is refused
    // here.
    for (size_t g = 0; g < fullGroups; ++g, src += 4, dst += 3) {
        const uint32_t v = groupValue(src);
        if (v & kInvalid) {
            return false;
        }
        dst[0] = uint8_t(v >> 16);
        dst[1] = uint8_t(v >> 8);
        dst[2] = uint8_t(v);
    }
    // The last group may carry padding; its unused bits must be zero.
    if (src[3] != '=') {
        // A group such as "TW=u", with '=' third but not last, also comes here and fails, since
        // '=' is invalid to groupValue.
        const uint32_t v = groupValue(src);
        if (v & kInvalid) {
            return false;
        }
        dst[0] = uint8_t(v >> 16);
        dst[1] = uint8_t(v >> 8);
        dst[2] = uint8_t(v);
        return true;
    }
    if (src[2] == '=') {
        // Two characters carry 12 bits for one byte, so the lower four must be zero: "TQ==" gives
        // 0x4D0000 and passes, while "TR==" gives 0x4D1000 and is refused. That leaves one
        // accepted spelling per byte string.
        const uint32_t v = kDecode.position[0][src[0]] | kDecode.position[1][src[1]];
        if ((v & kInvalid) || (v & 0xFFFF)) {
            return false;
        }
        dst[0] = uint8_t(v >> 16);
        return true;
    }
    const uint32_t v =
        kDecode.position[0][src[0]] | kDecode.position[1][src[1]] | kDecode.position[2][src[2]];
    // Here 18 bits carry two bytes and the lower two must be zero: "TWE=" gives 0x4D6100 and
    // passes, "TWF=" gives 0x4D6140 and fails.
    if ((v & kInvalid) || (v & 0xFF)) {
        return false;
    }
    dst[0] = uint8_t(v >> 16);
    dst[1] = uint8_t(v >> 8);
    return true;
}

// Expects a length that is a multiple of four, which also makes the look at the second last
// character valid. It counts padding without checking it: "TWE=" gives 3 - 1 = 2.
size_t decodedSize(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    size_t padding = 0;
    if (text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    return text.size() / 4 * 3 - padding;
}

bool appendDecoded(std::string_view text, std::string &out, bool allowVector)
{
    // Unpadded text is refused here, before out has been touched.
    if (text.size() % 4 != 0) {
        return false;
    }
    const size_t start = out.size();
    const size_t size = decodedSize(text);
    // Four bytes of slack: the vector code stores 16 bytes for every 12 it produces.
    out.resize(start + size + 4);
    const auto *src = reinterpret_cast<const uint8_t *>(text.data());
    auto *dst = reinterpret_cast<uint8_t *>(out.data() + start);
    size_t consumed = 0;
#ifdef PALOMET_PBLITE_SSSE3
    // Keep the last group (which may be padded) for the scalar code.
    if (allowVector && text.size() > 4 && haveSSSE3()) {
        // The size test above also keeps this subtraction from wrapping for empty text.
        consumed = decodeSSSE3(src, text.size() - 4, dst);
    }
#else
    (void)allowVector;
#endif
    // The vector code consumes whole groups of four, so consumed / 4 * 3 is exactly where its
    // output ended.
    const bool ok = decodeScalar(src + consumed, text.size() - consumed, dst + consumed / 4 * 3);
    // Drops the slack. On failure too, out keeps its earlier content followed by bytes of the
    // decoded size that mean nothing, so a caller that goes on using out must cut it back itself.
    out.resize(start + size);
    return ok;
}

// Runs the encoders from widest to narrowest, each taking what the one before left, and returns
// the end of the output. With every extension present, 100 bytes go as 48, then 48 in two AVX2
// rounds, then 4 through the scalar code, for 136 characters. The caller provides the room.
char *write(char *dst, std::string_view bytes, bool allowVector)
{
    const auto *src = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t consumed = 0;
#ifdef PALOMET_PBLITE_SSSE3
    if (allowVector && bytes.size() >= 16 && haveSSSE3()) {
        if (bytes.size() >= 64 && haveAVX512VBMI()) {
            consumed = encodeAVX512VBMI(src, bytes.size(), dst);
        }
        if (bytes.size() - consumed >= 28 && haveAVX2()) {
            // Each vector round takes a multiple of three bytes and so emits no padding, which
            // keeps consumed / 3 * 4 exact for the next encoder.
            consumed += encodeAVX2(src + consumed, bytes.size() - consumed, dst + consumed / 3 * 4);
        }
        consumed += encodeSSSE3(src + consumed, bytes.size() - consumed, dst + consumed / 3 * 4);
    }
#else
    (void)allowVector;
#endif
    encodeScalar(src + consumed, bytes.size() - consumed, dst + consumed / 3 * 4);
    return dst + (bytes.size() + 2) / 3 * 4;
}

void append(std::string &out, std::string_view bytes, bool allowVector)
{
    const size_t start = out.size();
    // Growing out may move its storage, so bytes must not point into out.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    write(out.data() + start, bytes, allowVector);
}

} // namespace

void appendBase64(std::string &out, std::string_view bytes)
{
    append(out, bytes, true);
}

char *writeBase64(char *dst, std::string_view bytes)
{
    return write(dst, bytes, true);
}

void appendBase64Scalar(std::string &out, std::string_view bytes)
{
    append(out, bytes, false);
}

// Replaces the content of out, so text must not be a view of it. When this returns false, out may
// hold partly decoded bytes.
bool decodeBase64(std::string_view text, std::string &out)
{
    out.clear();
    return appendDecoded(text, out, true);
}

bool appendDecodedBase64(std::string_view text, std::string &out)
{
    return appendDecoded(text, out, true);
}

bool appendDecodedBase64Scalar(std::string_view text, std::string &out)
{
    return appendDecoded(text, out, false);
}

} // namespace palomet::PBLite::detail
