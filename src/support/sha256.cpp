/*
 * Computes SHA-256 over a whole byte string in one call. digest_with folds all full 64-byte
 * blocks, then builds the padded tail of one or two blocks and folds it, then writes the state out
 * big-endian. The fold is either the portable compress loop or, on x86-64 processors reporting the
 * needed instruction sets, the SHA-instruction version. sha256 picks one fold once per process,
 * sha256_portable always uses the portable one, and both must give the same bytes. sha256_hex
 * formats sha256's digest.
 */
#include "support/sha256.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qv::hash {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr std::uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must lie in 1..31, because a shift by 32 is undefined; every call below passes a constant in
// that range.
constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

// SHA-256 reads message words most significant byte first, whatever the host byte order.
std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Folds one 64-byte block into the state.
void compress(std::uint32_t (&state)[8], const std::uint8_t* block) noexcept {
    std::uint32_t w[64];
    // The first 16 schedule words come straight from the block; the other 48 are mixed from
    // earlier words.
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Sixty-four rounds, one per round constant and schedule word; each shifts the eight working
    // words down by one and replaces a and e with new sums.
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
        const std::uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working words are added to the state the block started from, not stored over it;
    // assigning them instead would give a different digest.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void compress_blocks(std::uint32_t (&state)[8], const std::uint8_t* data, std::size_t blocks) noexcept {
    for (std::size_t i = 0; i < blocks; ++i) compress(state, data + 64 * i);
}

#if defined(__x86_64__)
// The same fold with the processor's SHA extensions: two rounds per
// instruction and the message schedule in four registers. Template keys hash
// every template source, so this is most of what hashing costs next to a
// parse.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_blocks_sha(std::uint32_t (&state)[8],
                                                                    const std::uint8_t* data,
                                                                    std::size_t blocks) noexcept {
    // The state as the instructions want it: ABEF and CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    // Big-endian words.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    for (std::size_t block = 0; block < blocks; ++block, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        // msg[g % 4] holds the schedule words 4g .. 4g+3.
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_order);
        for (int g = 0; g < 16; ++g) {
            __m128i wk = _mm_add_epi32(msg[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // sha256rnds2 uses only the low two words of wk, so the second call of the pair gets
            // the upper two moved down.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
            // Groups 12 to 15 consume words 48..63, which groups 8 to 11 produced, so no further
            // words are needed; msg[g % 4] is overwritten only after group g has used it.
            if (g < 12) {
                // Words 4g+16 .. 4g+19 from words t-16, t-15, t-7 and t-2.
                __m128i next = _mm_sha256msg1_epu32(msg[g % 4], msg[(g + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(msg[(g + 3) % 4], msg[(g + 2) % 4], 4));
                msg[g % 4] = _mm_sha256msg2_epu32(next, msg[(g + 3) % 4]);
            }
        }
        // The same feed-forward as in compress: the block's result is added to the state it
        // started from.
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    // Undoes the ABEF/CDGH arrangement so the state array is left in the order compress uses.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// Needs both CPUID leaf 1 and leaf 7 subleaf 0; if either cannot be queried, the answer is false
// and the portable fold is used.
bool has_sha_extensions() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1);
}
#endif

using Fold = void (*)(std::uint32_t (&)[8], const std::uint8_t*, std::size_t) noexcept;

Fold best_fold() noexcept {
#if defined(__x86_64__)
    if (has_sha_extensions()) return compress_blocks_sha;
#endif
    return compress_blocks;
}

Sha256Digest digest_with(Fold fold, std::string_view bytes) noexcept {
    std::uint32_t state[8];
    std::memcpy(state, kInitial, sizeof state);

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    // Full blocks are folded straight from the input: a 100-byte string folds one block here and
    // leaves 36 bytes for the tail.
    const std::size_t offset = size / 64 * 64;
    fold(state, data, size / 64);

    // The tail, the 0x80 marker, zero padding and the message length in bits
    // (big-endian, 64 bits) fill one or two final blocks.
    std::uint8_t tail[128] = {};
    const std::size_t rest = size - offset;
    if (rest > 0) std::memcpy(tail, data + offset, rest);
    // rest is at most 63, so the marker always lands inside the first 64 bytes of tail.
    tail[rest] = 0x80;
    // The marker and the 8-byte length must both fit. For 36 bytes, 36+1+8 = 45, so one block is
    // enough; 56 bytes need 65, so a second block follows with zeros between. Empty input gives
    // one block holding only 0x80 and a zero length.
    const std::size_t tail_size = rest + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // The bit count goes into the last eight bytes of the final block, lowest byte last.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    fold(state, tail, tail_size / 64);

    Sha256Digest digest;
    // Each state word becomes four digest bytes, most significant first.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) noexcept {
    // The fold is chosen once, on the first call; C++ initializes a function-local static exactly
    // once even with concurrent callers.
    static const Fold fold = best_fold();
    return digest_with(fold, bytes);
}

Sha256Digest sha256_portable(std::string_view bytes) noexcept { return digest_with(compress_blocks, bytes); }

// Each byte gives two digits, high nibble first: 0x3a becomes "3a".
std::string sha256_hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(bytes);
    std::string out;
    out.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

}  // namespace qv::hash
