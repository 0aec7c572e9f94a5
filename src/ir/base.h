// Building blocks of the native IR that are not generated: byte ranges, the
// deep-copying box, operator and context enums, constant values and the
// parameter list. The node classes themselves come from tools/ir_nodes.txt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/stack_limit.h"

namespace qv::ir {

// [start, end) byte offsets into the exact text that was parsed.
struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Copies of a tree recurse once per level; a copy that would run the thread
// out of stack fails with stack::Exhausted instead.
inline void guard_copy_depth() { stack::ensure("syntax tree copy"); }

namespace detail {

using Destroy = void (*)(void*) noexcept;

// Frees `object` with `destroy`. Freeing a node frees its boxed children from
// inside its destructor, so a chain of boxes (`a.b.b.b...`, `- - - x`) would
// be freed by a recursion as deep as the chain. Past a small nesting depth
// the object is queued instead, and the outermost call on the thread frees
// the queue one object at a time: the C stack used stays bounded by that
// depth whatever the shape of the tree. If the queue cannot grow, the object
// is freed on the spot after all.
void dispose(void* object, Destroy destroy) noexcept;

template <class T>
void destroy_object(void* object) noexcept {
    delete static_cast<T*>(object);
}

// Only objects that can hold boxes need the queue.
template <class T>
inline constexpr bool kMayHoldBoxes = !std::is_trivially_destructible_v<T> && !std::is_same_v<T, std::string>;

}  // namespace detail

// Owning pointer with value semantics: copying a Box copies what it holds, so
// a tree made of boxes and vectors deep-copies with a plain copy. A Box may be
// empty, which is how optional children are represented.
template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(std::nullptr_t) noexcept {}
    explicit Box(T value) : ptr_(new T(std::move(value))) {}
    Box(const Box& other) : ptr_(other.ptr_ ? copy_of(*other.ptr_) : nullptr) {}
    Box(Box&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Box& operator=(const Box& other) {
        if (this != &other) {
            Box copy(other);
            std::swap(ptr_, copy.ptr_);
        }
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~Box() { reset(); }

    void reset() noexcept {
        T* p = ptr_;
        ptr_ = nullptr;
        if (!p) return;
        if constexpr (detail::kMayHoldBoxes<T>) detail::dispose(p, &detail::destroy_object<T>);
        else delete p;
    }
    // Hands out the held object and leaves the box empty.
    T take() {
        T value = std::move(*ptr_);
        reset();
        return value;
    }

    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    T& operator*() noexcept { return *ptr_; }
    const T& operator*() const noexcept { return *ptr_; }
    T* operator->() noexcept { return ptr_; }
    const T* operator->() const noexcept { return ptr_; }
    T* get() noexcept { return ptr_; }
    const T* get() const noexcept { return ptr_; }

private:
    static T* copy_of(const T& value) {
        if constexpr (detail::kMayHoldBoxes<T>) guard_copy_depth();
        return new T(value);
    }

    T* ptr_ = nullptr;
};

template <class T, class... A>
Box<T> make_box(A&&... args) {
    return Box<T>(T{std::forward<A>(args)...});
}

// Optional text (type comments, optional identifiers, a Constant's kind):
// an empty box is "absent". Eight bytes when absent, which is the common case.
using OptText = Box<std::string>;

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
    double imag = 0.0;      // Complex
    std::string text;       // Str/Bytes payload (UTF-8 / raw bytes), big Int hex
    Box<std::vector<ConstantValue>> elements;  // Tuple

    static ConstantValue none() { return ConstantValue{}; }
    static ConstantValue ellipsis() { ConstantValue v; v.kind = Kind::Ellipsis; return v; }
    static ConstantValue boolean_value(bool b) { ConstantValue v; v.kind = Kind::Bool; v.boolean = b; return v; }
    static ConstantValue str(std::string s) { ConstantValue v; v.kind = Kind::Str; v.text = std::move(s); return v; }
    static ConstantValue bytes(std::string s) { ConstantValue v; v.kind = Kind::Bytes; v.text = std::move(s); return v; }
    static ConstantValue integer(std::uint64_t magnitude, bool negative = false) {
        ConstantValue v; v.kind = Kind::Int; v.small = magnitude; v.negative = negative; return v;
    }
    // Magnitude given as hex digits (no prefix, any case, no underscores).
    static ConstantValue big_integer_hex(std::string_view hex, bool negative = false);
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
    std::string arg;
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
    std::vector<ParamWithDefault> posonlyargs;
    std::vector<ParamWithDefault> args;
    Box<Arg> vararg;
    std::vector<ParamWithDefault> kwonlyargs;
    Box<Arg> kwarg;
};

}  // namespace qv::ir
