// Building blocks of the native IR that are not generated: byte ranges, the
// arena that holds a tree with its handles (Box, Seq, Text), operator and
// context enums, constant values and the parameter list. The node classes themselves come from tools/ir_nodes.txt.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/stack_limit.h"

namespace qv::ir {

class Text;
class OptText;
template <class T> class Box;
template <class T> class Seq;

// IR values move as plain bytes and need no destructor (handles that cannot
// be copied implicitly are still moved this way): what the arena and lists
// rely on to move them with memcpy and to free them with their chunks.
template <class T>
inline constexpr bool kPlainData = std::is_trivially_move_constructible_v<T> && std::is_trivially_destructible_v<T>;

// [start, end) byte offsets into the exact text that was parsed.
struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Copies of a tree recurse once per level; a copy that would run the thread
// out of stack fails with stack::Exhausted instead.
inline void guard_copy_depth() { stack::ensure("syntax tree copy"); }

// Memory of one tree. Nodes, lists and texts are carved out of large chunks
// in allocation order and never freed one by one: every IR type is trivially
// destructible, so freeing a tree of any shape is releasing its few chunks.
// Moving an Arena moves the chunks; what was allocated stays where it is.
class Arena {
public:
    Arena() noexcept = default;
    // `expected_bytes` sizes the first chunk (a parse passes a multiple of
    // the source size), so a typical module needs one or two chunks.
    explicit Arena(std::size_t expected_bytes) noexcept : next_chunk_(chunk_size_for(expected_bytes)) {}
    Arena(Arena&& other) noexcept { take_from(other); }
    Arena& operator=(Arena&& other) noexcept {
        if (this != &other) {
            release();
            take_from(other);
        }
        return *this;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { release(); }

    void* allocate(std::size_t bytes, std::size_t align) {
        std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~std::uintptr_t(align - 1);
        if (p + bytes > reinterpret_cast<std::uintptr_t>(end_) || !cur_) return allocate_slow(bytes, align);
        cur_ = reinterpret_cast<char*>(p + bytes);
        return reinterpret_cast<void*>(p);
    }
    template <class T>
    T* allocate_array(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        return static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    }

    // Puts `value` in the arena and hands out the handle of a child.
    template <class T>
    Box<T> box(T&& value);
    // A list holding `n` elements moved out of `items`.
    template <class T>
    Seq<T> seq(T* items, std::size_t n);
    // Text copied into the arena (an empty text is present, not absent).
    Text text(std::string_view s);
    // A present optional text holding `t` (its bytes are not copied).
    OptText opt(Text t);

    // Bytes taken from the system, and bytes handed out (alignment padding
    // included), for memory measurements.
    std::size_t reserved_bytes() const noexcept { return reserved_; }
    std::size_t used_bytes() const noexcept { return reserved_ - unused_ - static_cast<std::size_t>(end_ - cur_); }

private:
    struct Chunk {
        Chunk* next;
        std::size_t size;
    };
    static std::size_t chunk_size_for(std::size_t expected) noexcept;
    void* allocate_slow(std::size_t bytes, std::size_t align);
    void release() noexcept;
    void take_from(Arena& other) noexcept {
        chunks_ = other.chunks_;
        cur_ = other.cur_;
        end_ = other.end_;
        next_chunk_ = other.next_chunk_;
        reserved_ = other.reserved_;
        unused_ = other.unused_;
        other.chunks_ = nullptr;
        other.cur_ = other.end_ = nullptr;
        other.reserved_ = other.unused_ = 0;
    }

    Chunk* chunks_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_chunk_ = 4096;
    std::size_t reserved_ = 0;
    std::size_t unused_ = 0;  // chunk headers and the tails of chunks left behind
};

// Bytes of an identifier or string value, held by an arena (or pointing into
// the arena's copy of the parsed source). Plain data: copying a Text copies
// the handle. Packed to 12 bytes on a 4-byte boundary, so that a node with
// an identifier and a small field (Name, Attribute) stays small.
class __attribute__((packed, aligned(4))) Text {
public:
    constexpr Text() noexcept = default;
    constexpr Text(const char* data, std::uint32_t size) noexcept : data_(data), size_(size) {}

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
    bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
    char operator[](std::size_t i) const noexcept { return data_[i]; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }

    friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == std::string_view(b); }

private:
    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
};

// Optional text (type comments, optional identifiers, a Constant's kind):
// the text kept in the arena (Arena::opt), or absent. One pointer, since
// these are absent far more often than present.
class OptText {
public:
    constexpr OptText() noexcept = default;
    explicit constexpr OptText(Text* text) noexcept : text_(text) {}
    explicit operator bool() const noexcept { return text_ != nullptr; }
    Text& operator*() const noexcept { return *text_; }
    Text* operator->() const noexcept { return text_; }

private:
    Text* text_ = nullptr;
};

// Handle of a child held in an arena; empty for an absent optional child.
// Handles are not copied implicitly, so that a subtree is never shared
// between two parents by accident: moving a handle hands the child over
// (the moved-from handle is left as it was and must not be used as a second
// owner); deep copies go through clone().
template <class T>
class Box {
public:
    constexpr Box() noexcept = default;
    constexpr Box(std::nullptr_t) noexcept {}
    explicit constexpr Box(T* p) noexcept : ptr_(p) {}
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    Box(Box&&) noexcept = default;
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    void reset() noexcept { ptr_ = nullptr; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    T& operator*() const noexcept { return *ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T* get() const noexcept { return ptr_; }

private:
    T* ptr_ = nullptr;
};

// A list of children in an arena. One pointer: to a block that holds the
// size and capacity and then the elements; an empty list has no block. Like
// Box, it is moved, not copied. Growing it (push_back, insert) takes the
// arena the tree lives in; the old block is left to the arena.
//
// A non-empty list can carry a mark (the top bit of its capacity) that a
// pass sets on lists it has finished with; any change to the list's own
// elements (push_back, insert, erase, clear) removes it. Changes further
// down the tree do not: a pass that trusts marks must know that nothing
// below a marked list changed since.
template <class T>
class Seq {
public:
    struct Header {
        std::uint32_t size;
        std::uint32_t capacity;
    };

    constexpr Seq() noexcept = default;
    Seq(const Seq&) = delete;
    Seq& operator=(const Seq&) = delete;
    Seq(Seq&&) noexcept = default;
    Seq& operator=(Seq&&) noexcept = default;
    ~Seq() = default;

    // A list of `n` elements that the caller constructs in place, or of
    // none when `n` is zero.
    static Seq uninitialized(Arena& arena, std::size_t n) {
        Seq out;
        if (n) {
            out.h_ = new_block(arena, n);
            out.h_->size = static_cast<std::uint32_t>(n);
        }
        return out;
    }
    // The list whose block is `block` (see block()).
    static Seq of_block(void* block) noexcept {
        Seq out;
        out.h_ = static_cast<Header*>(block);
        return out;
    }
    void* block() const noexcept { return h_; }

    bool marked() const noexcept { return h_ && (h_->capacity & kMark) != 0; }
    void mark() noexcept {
        if (h_) h_->capacity |= kMark;
    }

    std::size_t size() const noexcept { return h_ ? h_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* data() const noexcept { return h_ ? items(h_) : nullptr; }
    T& operator[](std::size_t i) const noexcept { return items(h_)[i]; }
    T& front() const noexcept { return items(h_)[0]; }
    T& back() const noexcept { return items(h_)[h_->size - 1]; }
    T* begin() const noexcept { return data(); }
    T* end() const noexcept { return h_ ? items(h_) + h_->size : nullptr; }

    void clear() noexcept {
        if (h_) {
            h_->size = 0;
            h_->capacity &= ~kMark;
        }
    }
    void push_back(Arena& arena, T&& value) {
        reserve(arena, size() + 1u);
        h_->capacity &= ~kMark;
        std::memcpy(static_cast<void*>(items(h_) + h_->size), static_cast<const void*>(&value), sizeof(T));
        ++h_->size;
    }
    // Moves `n` elements from `from` in before position `at`.
    void insert(Arena& arena, std::size_t at, T* from, std::size_t n) {
        if (n == 0) return;
        reserve(arena, size() + n);
        h_->capacity &= ~kMark;
        T* d = items(h_);
        std::memmove(static_cast<void*>(d + at + n), static_cast<const void*>(d + at), (h_->size - at) * sizeof(T));
        std::memcpy(static_cast<void*>(d + at), static_cast<const void*>(from), n * sizeof(T));
        h_->size += static_cast<std::uint32_t>(n);
    }
    // Moves `n` elements from `from` in place of the element at `at`: the
    // elements after it move once, and not at all when `n` is one.
    void replace(Arena& arena, std::size_t at, T* from, std::size_t n) {
        if (n == 0) return erase(at);
        reserve(arena, size() + n - 1);
        h_->capacity &= ~kMark;
        T* d = items(h_);
        if (n != 1)
            std::memmove(static_cast<void*>(d + at + n), static_cast<const void*>(d + at + 1),
                         (h_->size - at - 1) * sizeof(T));
        std::memcpy(static_cast<void*>(d + at), static_cast<const void*>(from), n * sizeof(T));
        h_->size += static_cast<std::uint32_t>(n - 1);
    }
    void erase(std::size_t at, std::size_t n = 1) noexcept {
        h_->capacity &= ~kMark;
        T* d = items(h_);
        std::memmove(static_cast<void*>(d + at), static_cast<const void*>(d + at + n), (h_->size - at - n) * sizeof(T));
        h_->size -= static_cast<std::uint32_t>(n);
    }
    void reserve(Arena& arena, std::size_t wanted) {
        std::size_t capacity = h_ ? (h_->capacity & ~kMark) : 0;
        if (wanted <= capacity) return;
        Header* grown = new_block(arena, std::max<std::size_t>(wanted, capacity ? capacity * 2u : 4u));
        grown->size = h_ ? h_->size : 0;
        if (grown->size) std::memcpy(static_cast<void*>(items(grown)), static_cast<const void*>(items(h_)), grown->size * sizeof(T));
        h_ = grown;
    }

private:
    static constexpr std::uint32_t kMark = std::uint32_t(1) << 31;

    // Every IR type is aligned to at most 8 bytes: the elements follow the
    // header directly.
    static T* items(Header* h) noexcept {
        static_assert(alignof(T) <= sizeof(Header) && kPlainData<T>);
        return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + sizeof(Header));
    }
    static Header* new_block(Arena& arena, std::size_t capacity) {
        auto* h = static_cast<Header*>(arena.allocate(sizeof(Header) + capacity * sizeof(T), alignof(Header) < 8 ? 8 : alignof(Header)));
        h->size = 0;
        h->capacity = static_cast<std::uint32_t>(capacity);
        return h;
    }

    Header* h_ = nullptr;
};

inline OptText Arena::opt(Text t) {
    Text* p = allocate_array<Text>(1);
    *p = t;
    return OptText(p);
}

template <class T>
Box<T> Arena::box(T&& value) {
    static_assert(kPlainData<T>);
    T* p = allocate_array<T>(1);
    std::memcpy(static_cast<void*>(p), static_cast<const void*>(&value), sizeof(T));
    return Box<T>(p);
}

template <class T>
Seq<T> Arena::seq(T* items, std::size_t n) {
    static_assert(kPlainData<T>);
    Seq<T> out = Seq<T>::uninitialized(*this, n);
    if (n) std::memcpy(static_cast<void*>(out.data()), static_cast<const void*>(items), n * sizeof(T));
    return out;
}

enum class ExprContext : std::uint8_t { Load, Store, Del };
enum class BoolOperator : std::uint8_t { And, Or };
enum class BinOperator : std::uint8_t {
    Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv
};
enum class UnaryOperator : std::uint8_t { Invert, Not, UAdd, USub };
enum class CmpOperator : std::uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

const char* name_of(ExprContext v) noexcept;
const char* name_of(BoolOperator v) noexcept;
const char* name_of(BinOperator v) noexcept;
const char* name_of(UnaryOperator v) noexcept;
const char* name_of(CmpOperator v) noexcept;

// Value of a Constant (and of a MatchSingleton). Integers are exact at any
// size: a magnitude that fits in 64 bits is kept in `small`, a larger one as
// lowercase hexadecimal digits in `text` (`big` set).
struct ConstantValue {
    enum class Kind : std::uint8_t { None, Bool, Str, Bytes, Int, Float, Complex, Ellipsis, Tuple };

    Kind kind = Kind::None;
    bool boolean : 1 = false;   // Bool
    bool negative : 1 = false;  // Int
    bool big : 1 = false;       // Int whose magnitude is in text() as hex digits
    bool u_prefix : 1 = false;  // Str written with a 'u' prefix: ast.Constant.kind is 'u'
    std::uint32_t length = 0;   // of the text
    union {
        std::uint64_t small = 0;  // Int
        double real;              // Float, and the real part of Complex
    };
    union {
        const char* text_data = nullptr;  // Str/Bytes payload (UTF-8 / raw bytes), big Int hex
        double imag;                      // Complex
        void* items;                      // Tuple: the block of a Seq<ConstantValue>
    };

    Text text() const noexcept { return Text(text_data, length); }
    void set_text(Text t) noexcept {
        text_data = t.data();
        length = static_cast<std::uint32_t>(t.size());
    }
    Seq<ConstantValue> elements() const noexcept { return Seq<ConstantValue>::of_block(items); }

    static ConstantValue none() { return ConstantValue{}; }
    static ConstantValue ellipsis() { ConstantValue v; v.kind = Kind::Ellipsis; return v; }
    static ConstantValue boolean_value(bool b) { ConstantValue v; v.kind = Kind::Bool; v.boolean = b; return v; }
    static ConstantValue str(Text s) { ConstantValue v; v.kind = Kind::Str; v.set_text(s); return v; }
    static ConstantValue bytes(Text s) { ConstantValue v; v.kind = Kind::Bytes; v.set_text(s); return v; }
    static ConstantValue tuple(Seq<ConstantValue>&& elements) {
        ConstantValue v; v.kind = Kind::Tuple; v.items = elements.block(); return v;
    }
    static ConstantValue integer(std::uint64_t magnitude, bool negative = false) {
        ConstantValue v; v.kind = Kind::Int; v.small = magnitude; v.negative = negative; return v;
    }
    // Magnitude given as hex digits (no prefix, any case, no underscores); a
    // magnitude past 64 bits keeps its digits in `arena`.
    static ConstantValue big_integer_hex(std::string_view hex, Arena& arena, bool negative = false);
    static ConstantValue floating(double d) { ConstantValue v; v.kind = Kind::Float; v.real = d; return v; }
    static ConstantValue complex(double re, double im) {
        ConstantValue v; v.kind = Kind::Complex; v.real = re; v.imag = im; return v;
    }

    // Exact decimal text of an Int, with a leading '-' when negative.
    std::string int_decimal_text() const;
    // Lowercase hex digits of an Int's magnitude (no sign, no prefix).
    std::string int_hex_digits() const;
};

struct Expr;

// One parameter: Python's ast.arg.
struct Arg {
    Range range;
    Text arg;
    Box<Expr> annotation;
    OptText type_comment;
};

// A parameter that can carry a default keeps it next to itself, so that
// moving a parameter moves its default too.
struct ParamWithDefault {
    Arg param;
    Box<Expr> default_value;
};

// Python's ast.arguments; `defaults` and `kw_defaults` are derived when
// converting.
struct Arguments {
    Seq<ParamWithDefault> posonlyargs;
    Seq<ParamWithDefault> args;
    Box<Arg> vararg;
    Seq<ParamWithDefault> kwonlyargs;
    Box<Arg> kwarg;
};

}  // namespace qv::ir
