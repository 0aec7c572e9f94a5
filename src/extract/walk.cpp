/*
 * Finds template markers in one pass over a parsed module and appends their records to the
 * caller's vector in walk order. walk_template_markers builds an ExtractionWalk, whose constructor
 * first indexes any records already in the vector into EmittedRecords. The walk then descends from
 * the module's admitted top-level statements. Statements are dispatched by kind, and expressions
 * by Name, Call or Lambda, with every other node going through the generic child visitor. Three
 * pieces of state move together: path_ gets one segment per field entered (AstPath::Scope),
 * owners_ gets one name per def or class (OwnerScope), and emitted_ is updated on every emit so
 * that later lookups see earlier records.
 */
#include "extract/walk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ir/ast_path.h"
#include "ir/parameters.h"
#include "extract/stack_guard.h"
#include "extract/template_walk_rules.h"
#include "ir_visit.gen.h"
#include "support/errors.h"
#include "support/interrupt.h"

namespace qv::extract {
namespace {

using ir::AstPath;
using Scope = AstPath::Scope;

// Expression context of a child expression reached through the generic
// child visitor: the value under `*` is starred, a dict value without a key
// is double-star, anything else is plain. Call arguments and keyword values
// are decided by call_argument_context and keyword_value_context.
ExpressionContext child_context(const ir::Expr& parent, ir::Field field, std::int32_t index) {
    // Any child of a Starred node is starred; the Dict check below is only reached for other
    // parents.
    if (parent.get_if<ir::Starred>() != nullptr) return ExpressionContext::Starred;
    // keys and values are parallel, so `index` must also be valid in keys. For `{'a': x, **m}`,
    // values[1] has no keys[1] and is DoubleStar, while values[0] stays Plain.
    if (const auto* dict = parent.get_if<ir::Dict>()) {
        // A value whose key is absent is a `**mapping` entry.
        if (field == ir::Field::values && !dict->keys[static_cast<std::size_t>(index)]) return ExpressionContext::DoubleStar;
    }
    // Dict keys, and children of every other expression kind, are Plain.
    return ExpressionContext::Plain;
}

// In `f(*xs, y)` the Starred node args[0] is Starred and y is Argument. The Starred's own child
// then gets Starred from child_context.
ExpressionContext call_argument_context(const ir::Expr& argument) {
    return argument.get_if<ir::Starred>() != nullptr ? ExpressionContext::Starred : ExpressionContext::Argument;
}

// In `f(a=x, **kw)`, x has a keyword name and is Argument, while kw has none and is DoubleStar.
ExpressionContext keyword_value_context(const ir::Keyword& keyword) {
    return keyword.arg ? ExpressionContext::Argument : ExpressionContext::DoubleStar;
}

// What the marker rules look up among the records emitted so far, kept up
// to date as records are emitted so that a lookup costs the same however
// many records precede it: the first block, elif or parameter hole of each
// name (what a decorator-form insert repeats) and the names that have an
// identifier supply (what `quorvel_pass` carries on).
class EmittedRecords {
public:
    // Both containers hold a pointer to the same caller-owned counter, which must outlive this
    // object.
    explicit EmittedRecords(std::uint64_t& steps)
        : first_holes_(0, NameHash{}, NameEqual{&steps}), supplies_(0, NameHash{}, NameEqual{&steps}) {}

    void note(const MarkerRecord& r) {
        const std::string_view kind = r.inventory_kind();
        // All three hole kinds share one map, so first_hole returns the earliest hole of a name
        // whatever its kind. try_emplace leaves that entry in place on later holes.
        if (kind == rows::kHoleElif.inventory_kind || kind == rows::kHoleParams.inventory_kind ||
            kind == rows::kHoleBlock.inventory_kind)
            first_holes_.try_emplace(r.resource_name, r.row);  // an earlier hole of the name stays
        else if (kind == rows::kIdentifierSupply.inventory_kind)
            supplies_.insert(r.resource_name);
    }

    // The pointer refers into the map. decorator_inserts copies the row before emitting, because
    // emit notes into this same index.
    const MarkerRow* first_hole(std::string_view name) const {
        auto it = first_holes_.find(name);
        return it == first_holes_.end() ? nullptr : &it->second;
    }
    // Answers whether any record seen so far, including those present before the walk, supplied
    // the name.
    bool has_supply(std::string_view name) const { return supplies_.find(name) != supplies_.end(); }

private:
    // The transparent hash and equality let find take a string_view without building a std::string
    // key.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    // Counts the names it compares: the work of every lookup, for WalkCounters.
    struct NameEqual {
        using is_transparent = void;
        // The walk's WalkCounters::record_lookup_steps.
        std::uint64_t* steps;
        // Only the candidate keys a lookup actually compares are counted. A lookup that lands on
        // an empty bucket adds nothing.
        bool operator()(std::string_view a, std::string_view b) const noexcept {
            ++*steps;
            return a == b;
        }
    };

    // Keyed by resource name, holding the row of the first block, elif or params hole of that
    // name.
    std::unordered_map<std::string, MarkerRow, NameHash, NameEqual> first_holes_;
    std::unordered_set<std::string, NameHash, NameEqual> supplies_;
};

// Carries the walk state for a single module. All records go to the caller's vector.
class ExtractionWalk {
    // The static_asserts below tie the visiting order to this rules table, so changing the table
    // without changing the code fails to compile.
    static constexpr const TemplateWalkRules& kRules = kExtractionWalkRules;

public:
    // Existing records are indexed first, so decorator inserts and `quorvel_pass` can match holes
    // and supplies emitted before this walk.
    ExtractionWalk(const ir::LineIndex& lines, const ImportExportNames& names, std::vector<MarkerRecord>& records,
                   WalkCounters& counters)
        : lines_(lines), names_(names), records_(records), emitted_(counters.record_lookup_steps) {
        for (const MarkerRecord& r : records_) emitted_.note(r);
    }

    // Only top-level statements are filtered by may_hold_markers. Nested statements are filtered
    // by marker_walks_enter instead. Every path therefore starts with "body[i]".
    void module(const ir::Module& m) {
        for (std::size_t i = 0; i < m.body.size(); ++i) {
            if (!may_hold_markers(m, m.body[i])) continue;
            Scope scope(path_, ir::Field::body, static_cast<std::int32_t>(i));
            statement(m.body[i]);
        }
    }

private:
    // --- records -----------------------------------------------------------

    enum class Owner { Current, None };

    std::uint32_t line_of(std::uint32_t offset) const { return lines_.position(offset).line; }

    // With Owner::Current the record gets a copy of the owner stack as it stands now, and
    // Owner::None gives it an empty list. The record is indexed right after it is appended.
    void emit(const MarkerRow& row, std::string name, std::string path, std::uint32_t offset,
              Owner owner = Owner::Current) {
        records_.push_back(make_record(row, std::move(name), std::move(path), line_of(offset),
                                       owner == Owner::Current ? owners_ : std::vector<std::string>{}));
        emitted_.note(records_.back());
    }

    // Identifiers ending in `__quorvel_arg__` demand the identifier before it,
    // at the node the walk stands on. The path is written only for a record:
    // it is as long as the node is deep.
    void identifier(std::string_view id, std::uint32_t offset) {
        // When the name has no such suffix, nothing is emitted.
        if (auto stem = before_suffix(id, kArgSuffix)) emit(rows::kIdentifierDemand, std::string(*stem), path_.text(), offset);
    }

    // --- statements --------------------------------------------------------

    void statements(ir::Field field, const ir::Seq<ir::Stmt>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope scope(path_, field, static_cast<std::int32_t>(i));
            statement(list[i]);
        }
    }

    // The guard is checked before any work, so a module nested too deeply fails with
    // stack::Exhausted. The cadence counts statements only, not expressions.
    void statement(const ir::Stmt& s) {
        guard_.check();
        cadence_.step();
        if (!marker_walks_enter(s.kind())) return;
        if (const auto* d = s.get_if<ir::FunctionDef>()) return def(s, *d);
        if (const auto* d = s.get_if<ir::AsyncFunctionDef>()) return def(s, *d);
        if (const auto* c = s.get_if<ir::ClassDef>()) return class_def(s, *c);
        if (const auto* i = s.get_if<ir::If>()) return if_statement(*i);
        if (const auto* w = s.get_if<ir::With>()) return with_statement(s, *w);
        if (const auto* i = s.get_if<ir::Import>()) return aliases(i->names);
        if (const auto* i = s.get_if<ir::ImportFrom>()) {
            // A module-less relative import (`from . import x`) has no module to check. The module
            // name uses the statement's offset, because it has no range of its own.
            if (i->module) identifier(*i->module, s.range.start);
            return aliases(i->names);
        }
        // Every other entered statement: its fields in grammar order.
        const bool expression_statement = s.get_if<ir::ExprStmt>() != nullptr;
        // For an ExprStmt the only expression child is its value, which is how a bare
        // `quorvel_keep(...)` statement reaches the Statement context.
        ir::visit_children(s, StatementFields{*this, expression_statement});
    }

    // Children of the statements without rules of their own (return,
    // assignments, loops, try, raise, assert, expression statements).
    struct StatementFields {
        ExtractionWalk& walk;
        // This flag affects only direct expression children. Except handlers and nested statements
        // pass false or start over in statement().
        bool expression_statement;

        // Loop bodies, try bodies and orelse lists re-enter statement(), which keeps the guard and
        // kind filter in force at each level.
        void operator()(ir::Field field, std::int32_t index, const ir::Stmt& child) {
            Scope scope(walk.path_, field, index);
            walk.statement(child);
        }
        void operator()(ir::Field field, std::int32_t index, const ir::Expr& child) {
            Scope scope(walk.path_, field, index);
            walk.expression(child, expression_statement ? ExpressionContext::Statement : ExpressionContext::Plain);
        }
        void operator()(ir::Field field, std::int32_t index, const ir::ExceptHandler& handler) {
            // The handler's type and body; its name is not examined.
            Scope scope(walk.path_, field, index);
            // The handler's expressions get Plain context and its body statements go back through
            // statement().
            ir::visit_children(handler, StatementFields{walk, false});
        }
        // Any other child type the visitor offers is skipped, along with everything below it.
        template <class Other>
        void operator()(ir::Field, std::int32_t, const Other&) {}
    };

    // Records are emitted in this order: the def's own marker record, the name's demand, decorator
    // inserts, parameters with their defaults, the body, and then the remaining decorators.
    template <class Def>
    void def(const ir::Stmt& s, const Def& d) {
        // These records are emitted before the def pushes its owner, and with Owner::None they
        // carry no owners at all.
        if (ir::is_marker(d.name, ir::Marker::Params))
            emit(rows::kParameterSupply, d.name.str(), path_.text(), s.range.start, Owner::None);
        else if (ir::is_marker(d.name, ir::Marker::Elif))
            emit(rows::kElifProduction, d.name.str(), path_.text(), s.range.start, Owner::None);
        // The identifier rule applies to every def name, marker names included.
        identifier(d.name, s.range.start);

        // The def's name stays on the owner stack until the def ends, so the records of its
        // decorators, parameters and body all carry it innermost.
        OwnerScope owner(*this, d.name);
        static_assert(kRules.decorators == TemplateWalkRules::Decorators::InsertsFirst);
        // Inserts come before parameters and body, so a hole declared inside this same def is not
        // yet emitted and cannot be matched here.
        decorator_inserts(d.decorator_list);
        if (d.args) {
            Scope scope(path_, ir::Field::args);
            parameters(*d.args);
        }
        statements(ir::Field::body, d.body);
        static_assert(!kRules.return_annotation, "return annotations are not walked");
        // Running after the body means these decorators' records follow every record from the
        // body.
        other_decorators(d.decorator_list);
        // Type parameters are not walked.
    }

    // The class name is demanded before its owner is pushed, so that record carries only the
    // enclosing owners.
    void class_def(const ir::Stmt& s, const ir::ClassDef& c) {
        identifier(c.name, s.range.start);

        OwnerScope owner(*this, c.name);
        for (std::size_t i = 0; i < c.bases.size(); ++i) {
            Scope scope(path_, ir::Field::bases, static_cast<std::int32_t>(i));
            expression(c.bases[i], ExpressionContext::Plain);
        }
        for (std::size_t i = 0; i < c.keywords.size(); ++i) {
            const ir::Keyword& keyword = c.keywords[i];
            Scope scope(path_, ir::Field::keywords, static_cast<std::int32_t>(i));
            if (keyword.arg) identifier(*keyword.arg, keyword.range.start);
            // This nests inside the keyword's scope, giving the path "keywords[i]/value".
            Scope value(path_, ir::Field::value);
            // Class keyword values get Plain context, unlike call keyword values, which use
            // keyword_value_context.
            expression(*keyword.value, ExpressionContext::Plain);
        }
        static_assert(kRules.decorators == TemplateWalkRules::Decorators::InsertsFirst);
        decorator_inserts(c.decorator_list);
        statements(ir::Field::body, c.body);
        other_decorators(c.decorator_list);
    }

    static bool is_insert_decorator(const ir::Expr& decorator) { return is_call_to(decorator, ir::Marker::Insert); }

    // A decorator-form insert repeats an earlier hole of the same name at the
    // decorator; its arguments are not walked.
    void decorator_inserts(const ir::Seq<ir::Expr>& decorators) {
        // No Scope is pushed here; the record's path is built with path_.child as
        // "decorator_list[i]".
        for (std::size_t i = 0; i < decorators.size(); ++i) {
            const ir::Expr& decorator = decorators[i];
            if (!is_insert_decorator(decorator)) continue;
            // check_insert_call runs for every insert decorator, even when no earlier hole of the
            // name exists. In that case nothing is emitted.
            std::string name = check_insert_call(decorator.as<ir::Call>(), InsertForm::Decorator);
            if (const MarkerRow* row = emitted_.first_hole(name)) {
                const MarkerRow found = *row;  // the index may grow below
                emit(found, std::move(name), path_.child(ir::Field::decorator_list, static_cast<std::int32_t>(i)),
                     decorator.range.start);
            }
        }
    }

    // Insert decorators are skipped here as well, so their arguments are never walked.
    void other_decorators(const ir::Seq<ir::Expr>& decorators) {
        for (std::size_t i = 0; i < decorators.size(); ++i) {
            if (is_insert_decorator(decorators[i])) continue;
            Scope scope(path_, ir::Field::decorator_list, static_cast<std::int32_t>(i));
            expression(decorators[i], ExpressionContext::Plain);
        }
    }

    // Each parameter with its name rule and annotation, then its default.
    void parameters(const ir::Arguments& a) {
        // The parameter's Scope has closed by the time the default is walked, so the default's
        // path is a sibling field, not nested under the parameter.
        ir::for_each_parameter(a, [&](const ir::ParameterSlot& p) {
            parameter(p.field, p.index, p.arg);
            if (p.default_value) {
                Scope scope(path_, p.default_field, p.default_index);
                expression(*p.default_value, ExpressionContext::Plain);
            }
        });
    }

    void parameter(ir::Field field, std::int32_t index, const ir::Arg& arg) {
        Scope scope(path_, field, index);
        // A params-hole name takes the place of the identifier rule, so such a parameter emits a
        // hole and no demand.
        if (auto stem = before_suffix(arg.arg, kParamHoleSuffix))
            emit(rows::kHoleParams, std::string(*stem), path_.text(), arg.range.start);
        else
            identifier(arg.arg, arg.range.start);
        if (arg.annotation) {
            Scope annotation(path_, ir::Field::annotation);
            expression(*arg.annotation, ExpressionContext::Plain);
        }
    }

    // `if quorvel_elif(name):` declares an elif hole at its test, which is
    // not walked further.
    void if_statement(const ir::If& s) {
        // `elif` branches arrive as nested If nodes in orelse, so each one reaches this test again
        // through statement(). A marker test gets its record at "test" but no Scope, and its
        // arguments are never walked.
        if (s.test && is_call_to(*s.test, ir::Marker::Elif)) {
            std::string name = marker_name_argument(s.test->as<ir::Call>(), ir::marker_callee(ir::Marker::Elif));
            emit(rows::kHoleElif, std::move(name), path_.child(ir::Field::test), s.test->range.start);
        } else if (s.test) {
            Scope scope(path_, ir::Field::test);
            expression(*s.test, ExpressionContext::Plain);
        }
        // Body and orelse are walked whether or not the test was a marker.
        statements(ir::Field::body, s.body);
        statements(ir::Field::orelse, s.orelse);
    }

    // `with quorvel_hole(name) as quorvel_fallback:` declares a block hole
    // whose default content is the body.
    void with_statement(const ir::Stmt& s, const ir::With& w) {
        // Only the first item is checked for a hole, and its record takes the with statement's own
        // path.
        if (!w.items.empty() && w.items.front().context_expr && is_call_to(*w.items.front().context_expr, ir::Marker::Hole)) {
            const ir::WithItem& item = w.items.front();
            const ir::Text* target = item.optional_vars ? bare_name(*item.optional_vars) : nullptr;
            // The fallback name must be a bare name. Targets such as a tuple or attribute make
            // bare_name return null, and that also throws.
            if (target == nullptr || *target != kFallbackName)
                throw SchemaError("defaulted block holes require `as quorvel_fallback`");
            std::string name = marker_name_argument(item.context_expr->as<ir::Call>(), ir::marker_callee(ir::Marker::Hole));
            emit(rows::kHoleBlock, std::move(name), path_.text(), s.range.start);
        }
        static_assert(!kRules.with_items && kRules.block_hole_body, "the items are not walked, the body is");
        statements(ir::Field::body, w.body);
    }

    // Both the imported name and its alias get the identifier rule, each at the alias's start
    // offset.
    void aliases(const ir::Seq<ir::Alias>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const ir::Alias& alias = names[i];
            Scope scope(path_, ir::Field::names, static_cast<std::int32_t>(i));
            identifier(alias.name, alias.range.start);
            if (alias.asname) identifier(*alias.asname, alias.range.start);
        }
    }

    // --- expressions -------------------------------------------------------

    void expression(const ir::Expr& e, ExpressionContext context) {
        // Expressions are guarded for depth but not counted by the cadence.
        guard_.check();
        if (const auto* name = e.get_if<ir::Name>()) return identifier(name->id, e.range.start);
        if (const auto* call = e.get_if<ir::Call>()) return call_expression(e, *call, context);
        // Lambda parameters use the same rules as def parameters, but no owner is pushed.
        if (const auto* lambda = e.get_if<ir::Lambda>()) {
            if (lambda->args) {
                Scope scope(path_, ir::Field::args);
                parameters(*lambda->args);
            }
            Scope scope(path_, ir::Field::body);
            return expression(*lambda->body, ExpressionContext::Plain);
        }
        // Every other expression kind goes through ExpressionFields, which passes each child its
        // context from child_context.
        ir::visit_children(e, ExpressionFields{*this, e});
    }

    struct ExpressionFields {
        ExtractionWalk& walk;
        const ir::Expr& parent;

        void operator()(ir::Field field, std::int32_t index, const ir::Expr& child) {
            Scope scope(walk.path_, field, index);
            walk.expression(child, child_context(parent, field, index));
        }
        // The enclosing expression stays as `parent`, so the comprehension's target, iter and ifs
        // are judged against it.
        void operator()(ir::Field field, std::int32_t index, const ir::Comprehension& generator) {
            // generators[i]/target, /iter, /ifs[j]
            Scope scope(walk.path_, field, index);
            ir::visit_children(generator, ExpressionFields{walk, parent});
        }
        template <class Other>
        void operator()(ir::Field, std::int32_t, const Other&) {}
    };

    // The direct-call marker first (for `obj.quorvel_ref(...)` after the
    // callee), then the callee, the positional arguments and the keywords.
    void call_expression(const ir::Expr& e, const ir::Call& c, ExpressionContext context) {
        // A bare-name marker is emitted before the callee is walked, so its record comes before
        // the callee's own identifier record. An attribute ref is handled after the callee.
        if (const ir::Text* callee = bare_name(*c.func)) direct_call_marker(e, c, *callee, context);
        {
            Scope scope(path_, ir::Field::func);
            expression(*c.func, ExpressionContext::Plain);
        }
        if (const auto* attribute = c.func->get_if<ir::Attribute>(); attribute && ir::is_marker(attribute->attr, ir::Marker::Ref))
            ref_marker(e, c);
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            Scope scope(path_, ir::Field::args, static_cast<std::int32_t>(i));
            expression(c.args[i], call_argument_context(c.args[i]));
        }
        for (std::size_t i = 0; i < c.keywords.size(); ++i) {
            const ir::Keyword& keyword = c.keywords[i];
            Scope scope(path_, ir::Field::keywords, static_cast<std::int32_t>(i));
            if (keyword.arg) identifier(*keyword.arg, keyword.range.start);
            Scope value(path_, ir::Field::value);
            expression(*keyword.value, keyword_value_context(keyword));
        }
    }

    void ref_marker(const ir::Expr& e, const ir::Call& c) {
        // If ref_external_name yields nothing, no record is made. The record points at the call's
        // first argument.
        if (auto external = ref_external_name(c)) emit(rows::kExternalBind, std::move(*external), path_.child(ir::Field::args, 0), e.range.start);
    }

    void direct_call_marker(const ir::Expr& e, const ir::Call& c, std::string_view callee, ExpressionContext context) {
        const std::uint32_t at = e.range.start;
        // The callee's text alone picks the rule; all of its arguments are still walked afterwards
        // by call_expression.
        switch (classify_call_marker(callee)) {
        case CallMarker::None:
        // These callees are still walked as ordinary names by call_expression.
        case CallMarker::Inert: return;
        case CallMarker::Unsupported: throw SchemaError("unsupported native direct call marker: " + std::string(callee));
        case CallMarker::Hole:
            // The hole kind depends on context, for example an Argument context in
            // `f(quorvel_hole(n))`.
            emit(hole_row(context), marker_name_argument(c, callee), path_.text(), at);
            return;
        case CallMarker::Insert: {
            std::string name = check_insert_call(c, InsertForm::Expression);
            // `f(quorvel_insert(n))` emits a hole and then a supply, while `y = quorvel_insert(n)`
            // emits only the supply. The first emit copies `name` because the second moves it.
            if (context == ExpressionContext::Argument || context == ExpressionContext::Starred || context == ExpressionContext::DoubleStar)
                emit(hole_row(context), name, path_.text(), at);
            emit(rows::kExpressionSupply, std::move(name), path_.text(), at);
            return;
        }
        case CallMarker::Ref: return ref_marker(e, c);
        case CallMarker::BindExternal:
            emit(rows::kExternalBind, marker_name_argument(c, callee), path_.text(), at);
            return;
        case CallMarker::Import: {
            // A name with an assign prefix both demands and supplies itself; a name without one
            // only demands.
            std::string name(strip_arg_suffix(marker_name_argument(c, callee)));
            emit(rows::kIdentifierDemand, name, path_.text(), at);
            if (has_assign_prefix(name)) emit(rows::kIdentifierSupply, std::move(name), path_.text(), at);
            return;
        }
        case CallMarker::Pass: {
            std::string name(strip_arg_suffix(marker_name_argument(c, callee)));
            emit(rows::kIdentifierDemand, name, path_.text(), at);
            // Pass carries a supply on only when some earlier record, from this walk or from
            // before it, supplied the same name.
            if (has_assign_prefix(name) && emitted_.has_supply(name))
                emit(rows::kIdentifierSupply, std::move(name), path_.text(), at);
            return;
        }
        case CallMarker::Export: {
            std::string name = marker_name_argument(c, callee);
            // Export always supplies and demands only a prefixed name, the reverse of Import.
            if (has_assign_prefix(name)) emit(rows::kIdentifierDemand, name, path_.text(), at);
            emit(rows::kIdentifierSupply, std::move(name), path_.text(), at);
            return;
        }
        case CallMarker::Keep: {
            // Keep acts only as a bare expression statement; in any other context it emits
            // nothing.
            if (context != ExpressionContext::Statement) return;
            std::string name = marker_name_argument(c, callee);
            const bool carrier = has_assign_prefix(name);
            if (carrier) emit(rows::kIdentifierDemand, name, path_.text(), at);
            // An exported name supplies. Otherwise an imported name demands, unless the name is a
            // carrier, which has already demanded once above.
            if (names_.exports.contains(name)) emit(rows::kIdentifierSupply, std::move(name), path_.text(), at);
            else if (!carrier && names_.imports.contains(name)) emit(rows::kIdentifierDemand, std::move(name), path_.text(), at);
            return;
        }
        case CallMarker::Funcargs: return check_funcargs_directives(c);
        }
    }

    // --- owner path --------------------------------------------------------

    class OwnerScope {
    public:
        // The destructor pops, so the owner stack stays balanced even when a SchemaError unwinds
        // through a def or class.
        OwnerScope(ExtractionWalk& walk, std::string_view name) : walk_(walk) {
            walk_.owners_.emplace_back(owner_name(name));
        }
        ~OwnerScope() { walk_.owners_.pop_back(); }
        OwnerScope(const OwnerScope&) = delete;
        OwnerScope& operator=(const OwnerScope&) = delete;

    private:
        ExtractionWalk& walk_;
    };

    const ir::LineIndex& lines_;
    const ImportExportNames& names_;
    std::vector<MarkerRecord>& records_;
    EmittedRecords emitted_;
    // This has exactly one segment per Scope currently open.
    AstPath path_;
    // Names of the enclosing defs and classes, outermost first; each record copies it.
    std::vector<std::string> owners_;
    DescentGuard guard_;
    interrupt::Cadence cadence_;
};

}  // namespace

void walk_template_markers(const ir::Module& module, const ir::LineIndex& lines, const ImportExportNames& names,
                           std::vector<MarkerRecord>& records, WalkCounters* counters) {
    // Lookups are still counted into `local` when the caller asks for no counters.
    WalkCounters local;
    // `records` may already hold entries; they are indexed and kept, and new records are appended
    // after them.
    ExtractionWalk(lines, names, records, counters != nullptr ? *counters : local).module(module);
}

}  // namespace qv::extract
