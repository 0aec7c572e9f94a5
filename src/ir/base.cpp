#include "ir/base.h"

#include <algorithm>
#include <string_view>

namespace qv::ir {

namespace detail {
namespace {

// Boxes freed inside the freeing of another box, up to this depth and while
// the stack is above the thread's floor, are freed by plain recursion: a
// normal tree rarely reaches the queue, and the stack this takes stays small.
constexpr unsigned kDirectDepth = 16;

struct Queued {
    void* object;
    Destroy destroy;
};

// One thread-local record, so that a call looks up thread-local storage once.
struct Disposal {
    unsigned depth = 0;                    // dispose() calls active on this thread
    std::vector<Queued>* queue = nullptr;  // owned by the outermost one
    std::uintptr_t floor = 0;              // stack::floor(), read by the outermost one
};
thread_local Disposal t_disposal;

}  // namespace

void dispose(void* object, Destroy destroy) noexcept {
    Disposal& d = t_disposal;
    if (d.depth == 0) {
        std::vector<Queued> queue;
        d.queue = &queue;
        d.depth = 1;
        d.floor = stack::floor();
        destroy(object);
        while (!queue.empty()) {
            Queued next = queue.back();
            queue.pop_back();
            next.destroy(next.object);
        }
        d.queue = nullptr;
        d.depth = 0;
        return;
    }
    if (d.depth >= kDirectDepth || reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < d.floor) {
        try {
            d.queue->push_back(Queued{object, destroy});
            return;
        } catch (...) {
            // No memory for the queue: free it here after all.
        }
    }
    ++d.depth;
    destroy(object);
    --d.depth;
}

}  // namespace detail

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

ConstantValue ConstantValue::big_integer_hex(std::string_view hex, bool negative) {
    std::string digits;
    digits.reserve(hex.size());
    for (char c : hex) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        digits.push_back(c);
    }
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
        v.text = std::move(digits);
    }
    return v;
}

std::string ConstantValue::int_hex_digits() const {
    if (big) return text;
    static const char hexd[] = "0123456789abcdef";
    std::string out;
    std::uint64_t m = small;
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
                if (limbs.empty() && rem == 0) break;
            }
        }
        if (out.empty()) out.push_back('0');
    }
    if (negative && !(out.size() == 1 && out[0] == '0')) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace qv::ir
