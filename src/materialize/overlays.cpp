/*
 * Rewrites workspace trees for overlays and literal references, each with its own visitor. Renamer
 * is driven by ir::for_each_node and swaps identifiers through an IdentifierRenames table,
 * rebinding boundary markers whose first argument it renames. Binder and RefLowering are
 * ir::Traversal hooks: each enter returns false after replacing a node or walking its children
 * itself, so the traversal does not descend a second time. Binder copies a literal into the loaded
 * Names and external reference markers of one name. RefLowering turns each `quorvel_ref("a.b")`
 * into the chain ref_chain parses. apply_identifier_overlay checks its handles, then runs
 * rename_identifier with the overlay's normalized label.
 */
#include "materialize/overlays.h"

#include <vector>

#include "extract/markers.h"
#include "ir/bindings.h"
#include "ir/each_node.h"
#include "ir/traversal.h"
#include "ir_visit.gen.h"
#include "materialize/cleanup.h"
#include "materialize/walks.h"
#include "parser/parse.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/stack_limit.h"

namespace qv::materialize {
namespace {

using extract::callee_name;
using extract::calls;

// Renames identifiers in place; its hooks are const, so the interrupt cadence is mutable and any
// rebuilt text goes to the shared arena.
class Renamer {
public:
    Renamer(ir::Arena& arena, const IdentifierRenames& renames, std::uint64_t* work = nullptr)
        : arena_(arena), renames_(renames), work_(work) {}

    // The table lookup takes a string_view through the transparent hash, so no std::string is
    // built per query.
    bool matches(std::string_view text) const { return renames_.find(text) != nullptr; }

    void rename(ir::Text& text) const {
        if (const ir::Text* renamed = renames_.find(text.view())) text = *renamed;
    }
    void rename(ir::OptText& text) const {
        if (text) rename(*text);
    }
    // A dotted module name: each component on its own.
    void rename_dotted(ir::Text& text) const {
        const std::string_view dotted = text.view();
        // Without a dot the whole text is one component, so the plain lookup does the job.
        if (dotted.find('.') == std::string_view::npos) return rename(text);
        // For renames {"x"→"y"}, "a.x.b" is split into a, x and b, giving "a.y.b"; a new arena
        // text is made only when some component changed.
        std::string out;
        bool changed = false;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = dotted.find('.', start);
            // On the last component `dot` is npos, and substr with npos takes the rest of the
            // text.
            const std::string_view part = dotted.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (const ir::Text* renamed = renames_.find(part)) {
                out += renamed->view();
                changed = true;
            } else {
                out += part;
            }
            if (dot == std::string_view::npos) break;
            out += '.';
            start = dot + 1;
        }
        if (changed) text = arena_.text(out);
    }

    void operator()(ir::Stmt& s) const {
        // Only statements step the interrupt cadence; both statements and expressions add to
        // `work`.
        cadence_.step();
        if (work_) ++*work_;
        if (auto* d = s.get_if<ir::FunctionDef>()) rename(d->name);
        if (auto* d = s.get_if<ir::AsyncFunctionDef>()) rename(d->name);
        if (auto* c = s.get_if<ir::ClassDef>()) rename(c->name);  // its keywords' names are not renamed
        if (auto* i = s.get_if<ir::ImportFrom>(); i && i->module) rename_dotted(*i->module);
    }
    void operator()(ir::Expr& e) const {
        if (work_) ++*work_;
        if (auto* name = e.get_if<ir::Name>()) return rename(name->id);
        auto* call = e.get_if<ir::Call>();
        if (call == nullptr) return;
        for (ir::Keyword& keyword : call->keywords) rename(keyword.arg);
        const ir::Text* callee = callee_name(*call->func);
        // A Pass or Import boundary marker whose first positional argument is a renamed Name now
        // names a bound identifier, so its keywords are rewritten.
        if (callee != nullptr && (ir::is_marker(*callee, ir::Marker::Pass) || ir::is_marker(*callee, ir::Marker::Import)) && !call->args.empty()) {
            const auto* first = call->args[0].get_if<ir::Name>();
            if (first != nullptr && matches(first->id.view())) rebind(*call);
        }
    }
    void operator()(ir::Arg& arg) const { rename(arg.arg); }
    void operator()(ir::ExceptHandler& handler) const { rename(handler.name); }
    void operator()(ir::Alias& alias) const {
        rename_dotted(alias.name);
        rename(alias.asname);
    }
    void operator()(ir::Pattern& p) const {
        if (auto* as = p.get_if<ir::MatchAs>()) rename(as->name);
        if (auto* star = p.get_if<ir::MatchStar>()) rename(star->name);
        if (auto* mapping = p.get_if<ir::MatchMapping>()) rename(mapping->rest);
    }
    void operator()(ir::TypeParam& t) const {
        if (auto* v = t.get_if<ir::TypeVar>()) rename(v->name);
        if (auto* v = t.get_if<ir::ParamSpec>()) rename(v->name);
        if (auto* v = t.get_if<ir::TypeVarTuple>()) rename(v->name);
    }
    // Every other node kind is left untouched.
    template <class Other>
    void operator()(Other&) const {}

private:
    // A boundary marker of the renamed name is bound: `outer_bind` goes,
    // `bound` becomes True (appended when missing).
    void rebind(ir::Call& call) const {
        // The keyword list is rebuilt rather than edited so `outer_bind` can be dropped. For
        // example marker(x, outer_bind=…, bound=False) becomes marker(x, bound=True).
        ir::Seq<ir::Keyword> kept;
        bool bound = false;
        for (ir::Keyword& keyword : call.keywords) {
            if (keyword.arg && *keyword.arg == "outer_bind") continue;
            if (keyword.arg && *keyword.arg == "bound") {
                *keyword.value = true_constant(keyword.value->range);
                bound = true;
            }
            kept.push_back(arena_, std::move(keyword));
        }
        if (!bound) {
            ir::Keyword keyword;
            keyword.arg = arena_.opt(arena_.text("bound"));
            // An appended `bound` keyword has no source position, so its constant gets an empty
            // range.
            keyword.value = arena_.box(true_constant({}));
            kept.push_back(arena_, std::move(keyword));
        }
        call.keywords = std::move(kept);
    }
    static ir::Expr true_constant(ir::Range range) {
        return ir::Expr(range, ir::Constant{ir::ConstantValue::boolean_value(true)});
    }

    ir::Arena& arena_;
    const IdentifierRenames& renames_;
    std::uint64_t* work_;
    mutable interrupt::Cadence cadence_;
};

// Bind external: a depth-first rewrite in statement order with the
// function-scope rule.
// A def's type parameters are left as they are; a class's are bound.
constexpr ir::FieldPolicy kBinderFields =
    ir::FieldPolicy()
        .only(ir::NodeKind::FunctionDef,
              {ir::Field::args, ir::Field::body, ir::Field::decorator_list, ir::Field::returns})
        .only(ir::NodeKind::AsyncFunctionDef,
              {ir::Field::args, ir::Field::body, ir::Field::decorator_list, ir::Field::returns});

// Replaces references to `name_` with copies of `literal_`, walking with kBinderFields, so a def's
// type parameters are never visited.
class Binder {
public:
    Binder(ir::Arena& arena, std::string_view name, const ir::Expr& literal)
        : arena_(arena), name_(name), literal_(literal) {}

    // Only the module body is walked; each statement runs through the enter hooks below.
    void statements(ir::Seq<ir::Stmt>& list) { walk_.walk_each(list); }

    // Traversal hooks: every child, in field order, but for a def's body
    // where the def binds the name itself (its decorators, defaults and
    // annotations belong to the scope around it).
    bool enter(ir::Stmt& s) {
        guard_.check();
        if (auto* d = s.get_if<ir::FunctionDef>()) return function(s, *d);
        if (auto* d = s.get_if<ir::AsyncFunctionDef>()) return function(s, *d);
        return true;
    }
    bool enter(ir::Expr& e) {
        guard_.check();
        if (auto* name = e.get_if<ir::Name>(); name && name->ctx == ir::ExprContext::Load && name->id == name_) {
            // Returning false keeps the inserted copy from being walked, so a literal that itself
            // mentions the name is left as it is.
            e = ir::clone(literal_, arena_);
            return false;
        }
        // A marker loses its `external` keyword; the literal is appended
        // after the call's own parts are walked, so it is not walked itself.
        if (!(calls(e, ir::Marker::Ref) && take_external(e.as<ir::Call>()))) return true;
        walk_.walk_children(e);
        e.as<ir::Call>().args.push_back(arena_, ir::clone(literal_, arena_));
        return false;
    }
    template <class N>
    bool enter(N&) {
        return true;
    }

private:
    template <class Def>
    bool function(ir::Stmt& s, const Def& d) {
        if (!binds_name(d)) return true;
        // The name is local to this def, so only the fields outside the body are walked here, and
        // false stops the traversal from walking the def again.
        walk_.walk_children_if(s, [](ir::Field field) { return field != ir::Field::body; });
        return false;
    }

    template <class Def>
    bool binds_name(const Def& d) const {
        std::vector<ir::Text> names;
        // A name counts as bound when it is a parameter or when collect_bound_names reports it for
        // the body.
        if (d.args) ir::collect_parameter_names(*d.args, names);
        ir::collect_bound_names(d.body, names);
        for (const ir::Text& n : names)
            if (n == name_) return true;
        return false;
    }

    // Only the first keyword literally named `external` is looked at.
    bool take_external(ir::Call& call) {
        for (std::size_t i = 0; i < call.keywords.size(); ++i) {
            ir::Keyword& keyword = call.keywords[i];
            if (!keyword.arg || *keyword.arg != "external") continue;
            if (!names_external(*keyword.value)) return false;
            // The matched keyword is removed from the marker, leaving its other keywords in order.
            call.keywords.erase(i);
            return true;
        }
        return false;
    }

    // Accepts the loaded Name `name_` itself, or a bind-external marker with that Name as its only
    // argument and no keywords.
    bool names_external(const ir::Expr& value) const {
        auto is_name = [&](const ir::Expr& e) {
            const auto* name = e.get_if<ir::Name>();
            return name != nullptr && name->ctx == ir::ExprContext::Load && name->id == name_;
        };
        if (is_name(value)) return true;
        const auto* call = value.get_if<ir::Call>();
        return call != nullptr && calls(value, ir::Marker::BindExternal) && call->args.size() == 1 &&
               call->keywords.empty() && is_name(call->args[0]);
    }

    ir::Arena& arena_;
    std::string_view name_;
    const ir::Expr& literal_;
    stack::Guard guard_{kStackDuring};
    ir::Traversal<Binder, kBinderFields> walk_{*this};
};

// ASCII letters and underscore may start a part, and digits may follow. Any byte from 0x80 up is
// accepted, so non-ASCII identifiers go on to the parser. For 'A', 0x41|0x20 gives 'a' and an
// offset of 0; for '@', 0x40|0x20 is 0x60, and subtracting 'a' wraps to a huge unsigned value that
// fails the test.
bool is_identifier(std::string_view part) {
    if (part.empty()) return false;
    auto start = [](unsigned char c) { return c >= 0x80 || c == '_' || static_cast<unsigned>((c | 0x20) - 'a') < 26u; };
    auto rest = [&](unsigned char c) { return start(c) || (c >= '0' && c <= '9'); };
    if (!start(static_cast<unsigned char>(part.front()))) return false;
    for (char c : part.substr(1))
        if (!rest(static_cast<unsigned char>(c))) return false;
    return true;
}

// The name or attribute chain a literal reference spells, parsed, its
// identifiers in the form the parser's boundary gives parsed ones.
ir::Expr ref_chain(std::string_view dotted, ir::Arena& arena, IdentifierNormalizer normalize) {
    if (dotted.empty()) throw SchemaError("native literal quorvel_ref path is empty");
    // Each dot-separated part is checked before parsing, so "a..b" fails on its empty middle part
    // and "a(b)" fails on its parentheses.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', start);
        if (!is_identifier(dotted.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            throw SchemaError("native literal quorvel_ref path is not a valid dotted reference");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string text = std::string(dotted) + "\n";
    // The text is parsed as a one-line module, which must yield exactly one expression statement.
    parser::ParseOutcome parsed = parser::parse_module_ir(text, {});
    if (!parsed.ok || parsed.module.body.size() != 1 || parsed.module.body[0].kind() != ir::StmtKind::Expr)
        throw SchemaError("failed to build native ref chain");
    const ir::Expr& chain = *parsed.module.body[0].as<ir::ExprStmt>().value;
    if (chain.kind() != ir::ExprKind::Name && chain.kind() != ir::ExprKind::Attribute)
        throw SchemaError("native ref chain did not parse as a name or attribute");
    // `parsed` is local to this function, so the returned chain is cloned into the caller's arena.
    ir::Expr built = ir::clone(chain, arena);
    if (parsed.needs_nfkc) {
        if (normalize == nullptr) throw InternalFailure("literal reference lowered without an identifier normalizer");
        // For "a.b.c" the chain is Attribute(Attribute(Name a, b), c): the loop normalizes c, then
        // b, and then the root Name a.
        ir::Expr* link = &built;
        while (auto* attribute = link->get_if<ir::Attribute>()) {
            attribute->attr = arena.text(normalize(attribute->attr.view()));
            link = &*attribute->value;
        }
        if (auto* root = link->get_if<ir::Name>()) root->id = arena.text(normalize(root->id.view()));
    }
    return built;
}

// Replaces literal reference markers wherever a traversal reaches them, optionally passing over
// statements marked finished.
class RefLowering {
public:
    RefLowering(ir::Arena& arena, IdentifierNormalizer normalize, bool skip_finished = false)
        : arena_(arena), normalize_(normalize), skip_finished_(skip_finished) {}

    template <class N>
    void walk(N& node) {
        walk_.walk(node);
    }

    // Traversal hooks: every child, but for finished statements (when asked)
    // and the literal references, which are replaced.
    bool enter(ir::Stmt& s) {
        guard_.check();
        // With skip_finished, a finished statement returns false, so nothing inside it is lowered.
        return !(skip_finished_ && is_finished(s));
    }
    bool enter(ir::Expr& e) {
        guard_.check();
        if (const std::string_view* dotted = literal_ref(e)) {
            // The replacement chain is not walked, since the hook returns false.
            e = ref_chain(*dotted, arena_, normalize_);
            return false;
        }
        return true;
    }
    template <class N>
    bool enter(N&) {
        guard_.check();
        return true;
    }

private:
    // The string of a literal reference marker: `quorvel_ref("...")`, one
    // positional string, no keywords.
    const std::string_view* literal_ref(const ir::Expr& e) {
        if (!calls(e, ir::Marker::Ref)) return nullptr;
        const auto& call = e.as<ir::Call>();
        if (call.args.size() != 1 || !call.keywords.empty()) return nullptr;
        const auto* constant = call.args[0].get_if<ir::Constant>();
        if (constant == nullptr || constant->value.kind != ir::ConstantValue::Kind::Str) return nullptr;
        // The view is kept in a member so the returned pointer stays valid after this call
        // returns; the next call overwrites it.
        text_ = constant->value.text().view();
        return &text_;
    }

    ir::Arena& arena_;
    IdentifierNormalizer normalize_;
    bool skip_finished_;
    std::string_view text_;
    stack::Guard guard_{kStackDuring};
    ir::Traversal<RefLowering> walk_{*this};
};

}  // namespace

// Each rename is entered twice. add("x", y) maps both "x" and "x" followed by the argument suffix
// to y; insert_or_assign lets a later add for the same old name win.
void IdentifierRenames::add(std::string_view old, ir::Text new_name) {
    to_.insert_or_assign(std::string(old), new_name);
    to_.insert_or_assign(std::string(old) + std::string(extract::kArgSuffix), new_name);
}

const ir::Text* IdentifierRenames::find(std::string_view text) const {
    const auto it = to_.find(text);
    return it == to_.end() ? nullptr : &it->second;
}

void rename_identifier(ir::Module& module, std::string_view old, std::string_view new_name) {
    IdentifierRenames renames;
    // The new name is made in the module's own arena, so it lives as long as the tree it is
    // written into.
    renames.add(old, module.arena.text(new_name));
    const Renamer renamer(module.arena, renames);
    ir::for_each_node(module, renamer);
}

void rename_identifiers_in(ir::Stmt& statement, ir::Arena& arena, const IdentifierRenames& renames,
                           std::uint64_t* work) {
    const Renamer renamer(arena, renames, work);
    ir::for_each_node_from(statement, renamer);
}

void bind_external(ir::Module& module, std::string_view name, const ir::Expr& literal) {
    Binder(module.arena, name, literal).statements(module.body);
}

void lower_literal_refs(ir::Module& module, IdentifierNormalizer normalize, bool skip_finished) {
    RefLowering lowering(module.arena, normalize, skip_finished);
    // One lowering object serves every statement, so they share one stack guard and one walker.
    for (ir::Stmt& s : module.body) lowering.walk(s);
}

void lower_literal_refs_in(ir::Expr& expression, ir::Arena& arena, IdentifierNormalizer normalize) {
    RefLowering lowering(arena, normalize);
    lowering.walk(expression);
}

void apply_identifier_overlay(const store::Catalog& catalog, WorkspaceEntry& workspace,
                              const assembly::AssemblyState& state, const assembly::Overlay& overlay,
                              IdentifierNormalizer normalize) {
    // Checks run in this order: overlay kind, occurrence handle, template match, and then the
    // record handle inside overlay_old_name.
    if (!overlay.renames())
        throw SchemaError("native identifier materializer cannot apply `" + overlay.kind + "` overlay");
    if (overlay.target.occurrence >= state.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
    const std::uint64_t template_id = state.occurrences[static_cast<std::size_t>(overlay.target.occurrence)].template_id;
    if (template_id != workspace.template_id)
        throw SchemaError("workspace template does not match identifier overlay target occurrence");
    rename_identifier(workspace.module, overlay_old_name(store::template_at(catalog, template_id), overlay),
                      normalize(overlay.source_label));
}

std::string overlay_old_name(const store::TemplateEntry& target, const assembly::Overlay& overlay) {
    if (overlay.target.record >= target.records.size()) throw StaleHandle("unknown native template record handle");
    std::string old = target.records[static_cast<std::size_t>(overlay.target.record)].resource_name;
    // For a resource named "port", a suffix overlay renames "port" followed by the argument
    // suffix.
    if (overlay.resolved_kind == assembly::OverlayKind::IdentifierSuffix) old += extract::kArgSuffix;
    return old;
}

}  // namespace qv::materialize
