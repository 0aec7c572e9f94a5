// Deep copy of a tree into another arena. The per-kind bodies are generated
// from tools/ir_nodes.txt; what they call for each kind of field is here.
#include <new>

#include "ir/ir.h"

namespace qv::ir {
namespace {

// Holds one copy overload per field type; the generated include adds the per-kind node bodies,
// which pick among these by overload. Every Text is re-created through arena_.text from its bytes,
// so the copy's identifiers live in the target arena.
class Copier {
public:
    explicit Copier(Arena& arena) : arena_(arena) {}

    Text copy(const Text& t) { return arena_.text(t.view()); }
    OptText copy(const OptText& t) { return t ? arena_.opt(copy(*t)) : OptText(); }
    CmpOperator copy(CmpOperator op) { return op; }
    std::int32_t copy(std::int32_t v) { return v; }

    // Scalar fields are copied first, then the kind picks the payload held elsewhere: Str and
    // Bytes text, the text of a big Int, a Complex's imag, a Tuple's elements. Other kinds need
    // nothing more.
    ConstantValue copy(const ConstantValue& v) {
        ConstantValue out;
        out.kind = v.kind;
        out.boolean = v.boolean;
        out.negative = v.negative;
        out.big = v.big;
        out.u_prefix = v.u_prefix;
        out.small = v.small;
        switch (v.kind) {
        case ConstantValue::Kind::Str:
        case ConstantValue::Kind::Bytes: out.set_text(copy(v.text())); break;
        case ConstantValue::Kind::Int:
            if (v.big) out.set_text(copy(v.text()));
            break;
        case ConstantValue::Kind::Complex: out.imag = v.imag; break;
        // The elements go through the Seq overload below, and only the copied list's block is
        // stored in items.
        case ConstantValue::Kind::Tuple: out.items = copy(v.elements()).block(); break;
        default: break;
        }
        return out;
    }

    Arg copy(const Arg& a) { return Arg{a.range, copy(a.arg), copy(a.annotation), copy(a.type_comment)}; }
    ParamWithDefault copy(const ParamWithDefault& p) { return ParamWithDefault{copy(p.param), copy(p.default_value)}; }
    Arguments copy(const Arguments& a) {
        return Arguments{copy(a.posonlyargs), copy(a.args), copy(a.vararg), copy(a.kwonlyargs), copy(a.kwarg)};
    }
    TypeIgnore copy(const TypeIgnore& t) { return TypeIgnore{t.lineno, copy(t.tag)}; }

    // An empty box stays empty; otherwise the pointee is copied first and then boxed in the target
    // arena.
    template <class T>
    Box<T> copy(const Box<T>& b) {
        if (!b) return Box<T>();
        return arena_.box(copy(*b));
    }
    template <class T>
    Seq<T> copy(const Seq<T>& items) {
        // The storage is uninitialized, so each element is constructed in place with placement new
        // rather than assigned.
        Seq<T> out = Seq<T>::uninitialized(arena_, items.size());
        for (std::size_t i = 0; i < items.size(); ++i) new (out.data() + i) T(copy(items[i]));
        if (items.marked()) out.mark();  // a copy of a finished list is finished
        return out;
    }

#include "ir_clone.gen.inc"

private:
    Arena& arena_;
};

}  // namespace

Module clone(const Module& module) {
    Module out;
    // The new arena starts with the source arena's reserved size, and everything below is copied
    // into it, so the result shares no memory with `module`.
    out.arena = Arena(module.arena.reserved_bytes());
    Copier copier(out.arena);
    out.source = copier.copy(module.source);
    out.body = copier.copy(module.body);
    out.type_ignores = copier.copy(module.type_ignores);
    return out;
}

// Subtree clones go into the caller's arena through a temporary Copier; they fail the same way as
// the module clone on deep trees.
Stmt clone(const Stmt& node, Arena& arena) { return Copier(arena).copy(node); }
Expr clone(const Expr& node, Arena& arena) { return Copier(arena).copy(node); }
Pattern clone(const Pattern& node, Arena& arena) { return Copier(arena).copy(node); }

}  // namespace qv::ir
