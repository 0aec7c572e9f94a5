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

    // Bytes taken from the system, for memory measurements.
    std::size_t reserved_bytes() const noexcept { return reserved_; }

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
        other.chunks_ = nullptr;
        other.cur_ = other.end_ = nullptr;
        other.reserved_ = 0;
    }

    Chunk* chunks_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_chunk_ = 4096;
    std::size_t reserved_ = 0;
};

// Bytes of an identifier or string value, held by an arena (or pointing into
// the arena's copy of the parsed source). Plain data: copying a Text copies
// the handle. A null `data` marks an absent optional text; see OptText.
class Text {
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

// Optional text (type comments, optional identifiers, a Constant's kind).
class OptText {
public:
    constexpr OptText() noexcept = default;
    constexpr OptText(Text t) noexcept : text_(t) {}
    explicit operator bool() const noexcept { return text_.data() != nullptr; }
    Text& operator*() noexcept { return text_; }
    const Text& operator*() const noexcept { return text_; }
    const Text* operator->() const noexcept { return &text_; }

private:
    Text text_;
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

// A list of children in an arena: data, size and capacity. Like Box, it is
// moved, not copied. Growing it (push_back, insert) takes the arena the tree
// lives in; the old storage is left to the arena.
template <class T>
class Seq {
public:
    constexpr Seq() noexcept = default;
    constexpr Seq(T* data, std::uint32_t size, std::uint32_t capacity) noexcept
        : data_(data), size_(size), capacity_(capacity) {}
    Seq(const Seq&) = delete;
    Seq& operator=(const Seq&) = delete;
    Seq(Seq&&) noexcept = default;
    Seq& operator=(Seq&&) noexcept = default;
    ~Seq() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() const noexcept { return data_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& front() const noexcept { return data_[0]; }
    T& back() const noexcept { return data_[size_ - 1]; }
    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size_; }

    void clear() noexcept { size_ = 0; }
    void push_back(Arena& arena, T&& value) {
        reserve(arena, size_ + 1u);
        std::memcpy(static_cast<void*>(data_ + size_), static_cast<const void*>(&value), sizeof(T));
        ++size_;
    }
    // Moves `n` elements from `items` in before position `at`.
    void insert(Arena& arena, std::size_t at, T* items, std::size_t n) {
        reserve(arena, size_ + n);
        std::memmove(static_cast<void*>(data_ + at + n), static_cast<const void*>(data_ + at), (size_ - at) * sizeof(T));
        std::memcpy(static_cast<void*>(data_ + at), static_cast<const void*>(items), n * sizeof(T));
        size_ += static_cast<std::uint32_t>(n);
    }
    void erase(std::size_t at, std::size_t n = 1) noexcept {
        std::memmove(static_cast<void*>(data_ + at), static_cast<const void*>(data_ + at + n),
                     (size_ - at - n) * sizeof(T));
        size_ -= static_cast<std::uint32_t>(n);
    }
    void reserve(Arena& arena, std::size_t wanted) {
        if (wanted <= capacity_) return;
        std::size_t cap = std::max<std::size_t>(wanted, capacity_ ? capacity_ * 2u : 4u);
        T* grown = arena.allocate_array<T>(cap);
        if (size_) std::memcpy(static_cast<void*>(grown), static_cast<const void*>(data_), size_ * sizeof(T));
        data_ = grown;
        capacity_ = static_cast<std::uint32_t>(cap);
    }

private:
    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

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
    if (n == 0) return Seq<T>();
    T* p = allocate_array<T>(n);
    std::memcpy(static_cast<void*>(p), static_cast<const void*>(items), n * sizeof(T));
    return Seq<T>(p, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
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
    bool boolean = false;   // Bool
    bool negative = false;  // Int
    bool big = false;       // Int whose magnitude is in `text` as hex digits
    union {
        std::uint64_t small = 0;  // Int
        double real;              // Float, and the real part of Complex
    };
    union {
        Text text{};  // Str/Bytes payload (UTF-8 / raw bytes), big Int hex
        double imag;  // Complex
        struct {
            ConstantValue* data;
            std::uint32_t size;
        } items;      // Tuple: see elements()
    };

    Seq<ConstantValue> elements() const noexcept { return Seq<ConstantValue>(items.data, items.size, items.size); }

    static ConstantValue none() { return ConstantValue{}; }
    static ConstantValue ellipsis() { ConstantValue v; v.kind = Kind::Ellipsis; return v; }
    static ConstantValue boolean_value(bool b) { ConstantValue v; v.kind = Kind::Bool; v.boolean = b; return v; }
    static ConstantValue str(Text s) { ConstantValue v; v.kind = Kind::Str; v.text = s; return v; }
    static ConstantValue bytes(Text s) { ConstantValue v; v.kind = Kind::Bytes; v.text = s; return v; }
    static ConstantValue tuple(Seq<ConstantValue>&& elements) {
        ConstantValue v; v.kind = Kind::Tuple; v.items = {elements.data(), static_cast<std::uint32_t>(elements.size())};
        return v;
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
