/*
 * Implements the out-of-line parts of the IR base: the arena's slow allocation path and release,
 * copying texts into the arena, enum name tables, and the integer forms of ConstantValue. The
 * inline Arena::allocate in the header serves requests from the current chunk and calls
 * allocate_slow only when they do not fit. allocate_slow mallocs a chunk, links it at the head of
 * chunks_ for release to free, and updates reserved_ and unused_ so that used_bytes stays exact.
 * An integer constant is kept either as a 64-bit magnitude or as lowercase hex digits in the
 * arena, and the two text conversions read either form back.
 */
#include "ir/base.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>
#include <string_view>

namespace qv::ir {

namespace {

// A text of no bytes that is present: its data must not be null.
constexpr char kEmpty[1] = {0};

// First chunks are sized from what the caller expects; later ones double,
// up to this size, so a large tree needs few chunks and a small one wastes
// little.
constexpr std::size_t kMinChunk = 1024;
// Four MiB.
constexpr std::size_t kMaxChunk = std::size_t(4) << 20;

}  // namespace

// Example: an expected 100 bytes gives a 1024-byte first chunk, and 10 MiB gives 4 MiB.
std::size_t Arena::chunk_size_for(std::size_t expected) noexcept {
    return std::clamp(expected, kMinChunk, kMaxChunk);
}

void* Arena::allocate_slow(std::size_t bytes, std::size_t align) {
    // The Chunk header is rounded up to max_align_t alignment; with a 16-byte Chunk and 16-byte
    // alignment, it stays 16.
    constexpr std::size_t header = (sizeof(Chunk) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    // A request too large for the chunk in turn gets a chunk of its own, and
    // the current chunk stays current.
    bool dedicated = bytes + align > next_chunk_ / 4;
    // The extra `align` bytes leave room for rounding p up without leaving the chunk.
    std::size_t size = dedicated ? header + bytes + align : next_chunk_;
    void* raw = std::malloc(size);
    if (!raw) throw std::bad_alloc();
    Chunk* chunk = static_cast<Chunk*>(raw);
    chunk->next = chunks_;
    chunk->size = size;
    chunks_ = chunk;
    reserved_ += size;
    // Headers count as unused, so used_bytes leaves them out.
    unused_ += header;
    std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(raw) + header + (align - 1)) & ~std::uintptr_t(align - 1);
    if (dedicated) {
        // Everything past the header and the request counts as unused; cur_ and end_ are
        // untouched, so the fast path goes on in the old chunk.
        unused_ += size - header - bytes;
    } else {
        // The abandoned tail of the old chunk counts as unused; for the first chunk, cur_ and end_
        // are null and this adds zero.
        unused_ += static_cast<std::size_t>(end_ - cur_);
        // The request is carved from the new chunk before it becomes current.
        cur_ = reinterpret_cast<char*>(p + bytes);
        end_ = static_cast<char*>(raw) + size;
        // Growth doubles per regular chunk, capped at kMaxChunk.
        next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
    }
    return reinterpret_cast<void*>(p);
}

// Frees every chunk, dedicated ones included; next_chunk_ is kept, so later chunks continue the
// same growth.
void Arena::release() noexcept {
    Chunk* c = chunks_;
    while (c) {
        Chunk* next = c->next;
        std::free(c);
        c = next;
    }
    chunks_ = nullptr;
    cur_ = end_ = nullptr;
    reserved_ = unused_ = 0;
}

Text Arena::text(std::string_view s) {
    // An empty text takes no arena memory but still has non-null data.
    if (s.empty()) return Text(kEmpty, 0);
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return Text(p, static_cast<std::uint32_t>(s.size()));
}

// Each table is indexed by enumerator value, so its order must match the enum's declaration.
const char* name_of(ExprContext v) noexcept {
    static const char* const names[] = {"Load", "Store", "Del"};
    return names[static_cast<int>(v)];
}
const char* name_of(BoolOperator v) noexcept {
    static const char* const names[] = {"And", "Or"};
    return names[static_cast<int>(v)];
}
const char* name_of(BinOperator v) noexcept {
    static const char* const names[] = {"Add", "Sub", "Mult", "MatMult", "Div", "Mod", "Pow",
                                        "LShift", "RShift", "BitOr", "BitXor", "BitAnd", "FloorDiv"};
    return names[static_cast<int>(v)];
}
const char* name_of(UnaryOperator v) noexcept {
    static const char* const names[] = {"Invert", "Not", "UAdd", "USub"};
    return names[static_cast<int>(v)];
}
const char* name_of(CmpOperator v) noexcept {
    static const char* const names[] = {"Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};
    return names[static_cast<int>(v)];
}

// Example: "00FF" becomes "ff" and then small = 255; all zeros leaves no digits, which gives small
// = 0.
ConstantValue ConstantValue::big_integer_hex(std::string_view hex, Arena& arena, bool negative) {
    std::string digits;
    digits.reserve(hex.size());
    for (char c : hex) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        digits.push_back(c);
    }
    // Leading zeros are stripped, so the size test counts only significant digits; 16 hex digits
    // is exactly 64 bits.
    std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    ConstantValue v;
    v.kind = Kind::Int;
    v.negative = negative;
    if (digits.size() <= 16) {
        std::uint64_t m = 0;
        for (char c : digits) m = m * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        v.small = m;
    } else {
        v.big = true;
        v.set_text(arena.text(digits));
    }
    return v;
}

std::string ConstantValue::int_hex_digits() const {
    if (big) return text().str();
    static const char hexd[] = "0123456789abcdef";
    std::string out;
    std::uint64_t m = small;
    // The do-while emits "0" for a zero magnitude; digits come out least significant first, hence
    // the reverse.
    do {
        out.push_back(hexd[m & 15]);
        m >>= 4;
    } while (m);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string ConstantValue::int_decimal_text() const {
    std::string out;
    if (!big) {
        std::uint64_t m = small;
        do {
            out.push_back(static_cast<char>('0' + m % 10));
            m /= 10;
        } while (m);
    } else {
        // Repeated division of the base-2^32 magnitude by 10^9.
        std::vector<std::uint32_t> limbs;  // little-endian
        const Text text = this->text();
        // Groups of 8 hex digits, taken from the end, become 32-bit limbs; e.g. "1" followed by 16
        // zeros gives limbs {0, 0, 1}, which is 2^64.
        for (std::size_t i = text.size(); i > 0;) {
            std::size_t lo = i >= 8 ? i - 8 : 0;
            std::uint32_t limb = 0;
            for (std::size_t j = lo; j < i; ++j) {
                char c = text[j];
                limb = limb * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            limbs.push_back(limb);
            i = lo;
        }
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
        // Each pass divides the whole magnitude by 10^9 from the top limb down; the remainder
        // yields 9 decimal digits, least significant first.
        while (!limbs.empty()) {
            std::uint64_t rem = 0;
            for (std::size_t i = limbs.size(); i > 0; --i) {
                std::uint64_t cur = (rem << 32) | limbs[i - 1];
                limbs[i - 1] = static_cast<std::uint32_t>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
            for (int d = 0; d < 9; ++d) {
                out.push_back(static_cast<char>('0' + rem % 10));
                rem /= 10;
                // Only the final, most significant group stops early, so no leading zeros are
                // emitted; the inner groups keep their zeros.
                if (limbs.empty() && rem == 0) break;
            }
        }
        // A magnitude whose limbs are all zero leaves the output empty.
        if (out.empty()) out.push_back('0');
    }
    // The sign is appended before the reversal so it ends up first; zero never gets a "-".
    if (negative && !(out.size() == 1 && out[0] == '0')) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace qv::ir
