/*
 * Classifies and checks the marker forms of a template. Expression contexts map to hole rows,
 * reserved suffixes come off names, callee names map to call markers, and the IR shapes markers
 * are written in are recognized. The argument checks for insert, funcargs and ref calls read a
 * call's positional and keyword arguments and throw SchemaError at the first rule broken, so each
 * call yields one message. may_hold_markers is a cheap text filter over one top-level statement's
 * source span. collect_import_export_names applies it before running NameScan, a restricted
 * traversal that records the bare names passed to import and export markers.
 */
#include "extract/markers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ir/preorder.h"
#include "extract/stack_guard.h"
#include "ir/statement_lists.h"
#include "ir/traversal.h"
#include "support/errors.h"

namespace qv::extract {

// Argument and Plain both fall through to the expression hole, as does any value outside the enum,
// so only the statement, starred and double-star contexts get their own rows.
const MarkerRow& hole_row(ExpressionContext context) noexcept {
    switch (context) {
    case ExpressionContext::Statement: return rows::kHoleBlock;
    case ExpressionContext::Starred: return rows::kHolePositionalVariadic;
    case ExpressionContext::DoubleStar: return rows::kHoleNamedVariadic;
    case ExpressionContext::Argument:
    case ExpressionContext::Plain: break;
    }
    return rows::kHoleExpr;
}

// Returns a view into `name`, so it lives only as long as the caller's storage; a name equal to
// the suffix yields an empty stem rather than nullopt.
std::optional<std::string_view> before_suffix(std::string_view name, std::string_view suffix) noexcept {
    if (!name.ends_with(suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

std::string_view strip_arg_suffix(std::string_view name) noexcept {
    // Exactly one suffix is removed: `x__quorvel_arg____quorvel_arg__` becomes `x__quorvel_arg__`.
    return before_suffix(name, kArgSuffix).value_or(name);
}

std::string_view owner_name(std::string_view name) noexcept {
    // Suffixes are tried in the order arg, parameter-hole, keep, and the first match wins; only
    // that one is removed, and a name with none is returned unchanged.
    for (std::string_view suffix : {kArgSuffix, kParamHoleSuffix, kKeepSuffix})
        if (auto stem = before_suffix(name, suffix)) return *stem;
    return name;
}

bool has_assign_prefix(std::string_view name) noexcept { return name.starts_with(kAssignPrefix); }

CallMarker classify_call_marker(std::string_view callee) noexcept {
    // Names without the marker prefix are ordinary code and never reach the marker lookup; a
    // prefixed name the lookup does not know is Unsupported rather than None.
    if (!callee.starts_with(kMarkerPrefix)) return CallMarker::None;
    const std::optional<ir::Marker> marker = ir::marker_named(callee);
    if (!marker) return CallMarker::Unsupported;
    switch (*marker) {
    case ir::Marker::Hole: return CallMarker::Hole;
    case ir::Marker::Insert: return CallMarker::Insert;
    case ir::Marker::Ref: return CallMarker::Ref;
    case ir::Marker::BindExternal: return CallMarker::BindExternal;
    case ir::Marker::Import: return CallMarker::Import;
    case ir::Marker::Pass: return CallMarker::Pass;
    case ir::Marker::Export: return CallMarker::Export;
    case ir::Marker::Keep: return CallMarker::Keep;
    case ir::Marker::Funcargs: return CallMarker::Funcargs;
    case ir::Marker::Pyimport:
    case ir::Marker::Comment:
    case ir::Marker::For: return CallMarker::Inert;
    // Written as calls, these two are not markers: the elif marker stands in
    // an if test and the parameter production is a def's name.
    case ir::Marker::Elif:
    case ir::Marker::Params: return CallMarker::Unsupported;
    }
    // Reached only for a marker value the switch does not list, which is classified as
    // Unsupported.
    return CallMarker::Unsupported;
}

const ir::Text* bare_name(const ir::Expr& expr) noexcept {
    if (const auto* name = expr.get_if<ir::Name>()) return &name->id;
    return nullptr;
}

// Unlike callee_name, an attribute callee such as `m.quorvel_hole(...)` yields null here, so
// callers using this accept only `name(...)` calls.
const ir::Text* bare_callee(const ir::Expr& expr) noexcept {
    const auto* call = expr.get_if<ir::Call>();
    if (call == nullptr || !call->func) return nullptr;
    return bare_name(*call->func);
}

bool is_call_to(const ir::Expr& expr, ir::Marker callee) noexcept {
    const ir::Text* name = bare_callee(expr);
    return name != nullptr && ir::is_marker(*name, callee);
}

const ir::Text* callee_name(const ir::Expr& func) noexcept {
    if (const auto* name = func.get_if<ir::Name>()) return &name->id;
    if (const auto* attribute = func.get_if<ir::Attribute>()) return &attribute->attr;
    return nullptr;
}

// Accepts both `quorvel_x(...)` and `obj.quorvel_x(...)` because callee_name reads the attribute's
// last component.
bool calls(const ir::Expr& expr, ir::Marker callee) noexcept {
    const auto* call = expr.get_if<ir::Call>();
    if (call == nullptr) return false;
    const ir::Text* name = callee_name(*call->func);
    return name != nullptr && ir::is_marker(*name, callee);
}

const ir::Call* statement_call(const ir::Stmt& stmt, ir::Marker callee) noexcept {
    const auto* expression = stmt.get_if<ir::ExprStmt>();
    if (expression == nullptr || !calls(*expression->value, callee)) return nullptr;
    // The cast cannot fail: calls() returned true only after confirming the value is a Call.
    return &expression->value->as<ir::Call>();
}

const ir::Expr* keyword_value(const ir::Call& call, std::string_view name) noexcept {
    // Keywords with no arg are `**kwargs` entries and are skipped; the first named match wins.
    for (const ir::Keyword& keyword : call.keywords)
        if (keyword.arg && *keyword.arg == name) return &*keyword.value;
    return nullptr;
}

// Attribute nodes nest outermost-last, so the walk collects components from the end: `a.b.c`
// gathers `c`, `b`, then root `a`, and the reversal returns `[a, b, c]`. A chain ending in
// anything but a Name, such as `f().x`, yields nullopt.
std::optional<std::vector<std::string>> dotted_name(const ir::Expr& expr) {
    std::vector<std::string> reversed;
    const ir::Expr* at = &expr;
    while (const auto* attribute = at->get_if<ir::Attribute>()) {
        reversed.push_back(attribute->attr.str());
        at = &*attribute->value;
    }
    const ir::Text* root = bare_name(*at);
    if (root == nullptr) return std::nullopt;
    reversed.push_back(root->str());
    return std::vector<std::string>(reversed.rbegin(), reversed.rend());
}

bool is_call_statement(const ir::Stmt& stmt, ir::Marker callee) noexcept {
    const auto* expr = stmt.get_if<ir::ExprStmt>();
    // Checks for a null value before the call test, so a statement without a value is simply not a
    // call statement.
    return expr != nullptr && expr->value && is_call_to(*expr->value, callee);
}

namespace {

// Tests eight bytes at a time: the mask keeps the high bit of each byte, which is set only for
// bytes 0x80 and above. memcpy avoids misaligned reads. An 11-byte string is checked as one 8-byte
// chunk and then 3 single bytes.
bool has_non_ascii(std::string_view text) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, text.data() + i, 8);
        if (chunk & 0x8080808080808080ull) return true;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

// Decorators start before the def or class keyword, so the earliest decorator start replaces the
// statement's own start when it is smaller.
template <class Def>
std::uint32_t first_decorator_start(const Def& d, std::uint32_t start) noexcept {
    for (const ir::Expr& decorator : d.decorator_list) start = std::min(start, decorator.range.start);
    return start;
}

}  // namespace

// The listed kinds return false: their children are not walked for markers. Every other kind,
// including ones added later to the enum, is entered.
bool marker_walks_enter(ir::StmtKind kind) noexcept {
    switch (kind) {
    case ir::StmtKind::AsyncFor:
    case ir::StmtKind::AsyncWith:
    case ir::StmtKind::Match:
    case ir::StmtKind::TryStar:
    case ir::StmtKind::TypeAlias:
    case ir::StmtKind::Global:
    case ir::StmtKind::Nonlocal:
    case ir::StmtKind::Pass:
    case ir::StmtKind::Break:
    case ir::StmtKind::Continue: return false;
    default: return true;
    }
}

bool may_hold_markers(const ir::Module& module, const ir::Stmt& s) noexcept {
    // The span runs from the first decorator to the statement end, so a marker written only in a
    // decorator is still found.
    std::uint32_t start = s.range.start;
    if (const auto* d = s.get_if<ir::FunctionDef>()) start = first_decorator_start(*d, start);
    if (const auto* d = s.get_if<ir::AsyncFunctionDef>()) start = first_decorator_start(*d, start);
    if (const auto* c = s.get_if<ir::ClassDef>()) start = first_decorator_start(*c, start);
    // A tree whose ranges do not index its source (built by hand) is walked.
    const std::string_view source = module.source.view();
    // An empty source, an inverted range or one past the source end cannot be sliced, so the
    // statement is conservatively reported as possibly holding markers.
    if (source.empty() || start > s.range.end || s.range.end > source.size()) return true;
    const std::string_view text = source.substr(start, s.range.end - start);
    // Non-ASCII text counts as a possible marker because an identifier may normalize to the marker
    // spelling without containing it byte for byte.
    return text.find(kMarkerStem) != std::string_view::npos || has_non_ascii(text);
}

// Only bare-name callees count; `m.quorvel_keep(...)` as a statement is treated as payload.
bool is_metadata_statement(const ir::Stmt& stmt) noexcept {
    const auto* expr = stmt.get_if<ir::ExprStmt>();
    if (expr == nullptr || !expr->value) return false;
    const ir::Text* callee = bare_callee(*expr->value);
    if (callee == nullptr) return false;
    return ir::is_any_marker(*callee, {ir::Marker::Pyimport, ir::Marker::Import, ir::Marker::Export, ir::Marker::Keep});
}

// Only positional arguments are considered; a name given as a keyword does not satisfy the rule.
// An empty argument list is reported before the shape of the first argument.
std::string marker_name_argument(const ir::Call& call, std::string_view marker) {
    if (call.args.empty()) throw SchemaError(std::string(marker) + " requires a name argument");
    const ir::Text* name = bare_name(call.args.front());
    if (name == nullptr) throw SchemaError(std::string(marker) + " name argument must be a bare identifier");
    return name->str();
}

namespace {

bool is_constant_of(const ir::Expr& expr, ir::ConstantValue::Kind kind) noexcept {
    const auto* constant = expr.get_if<ir::Constant>();
    return constant != nullptr && constant->value.kind == kind;
}

// Whether the value of the last `kind` keyword is one of the insert kinds;
// the caller has checked that it is a string constant.
bool is_insert_kind(const ir::Expr& value) noexcept {
    // Reads the value as a Constant without checking; callers must already have confirmed it is a
    // string constant.
    const ir::Text text = value.as<ir::Constant>().value.text();
    return text == "block" || text == "elif" || text == "params";
}

}  // namespace

std::string check_insert_call(const ir::Call& call, InsertForm form) {
    // Decorator form takes just the name; expression form takes the name and one more positional.
    // The count is checked before the name, so a wrong count is reported even when the name is
    // also malformed.
    const std::size_t expected = form == InsertForm::Decorator ? 1 : 2;
    if (call.args.size() != expected)
        throw SchemaError(
            "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)");
    std::string name = marker_name_argument(call, ir::marker_callee(ir::Marker::Insert));

    // Finds the last `kind` keyword; with none, the index stays at size() and never matches. Only
    // that last one must be an allowed literal, while earlier `kind` keywords need only be string
    // constants.
    std::size_t last_kind = call.keywords.size();
    for (std::size_t i = 0; i < call.keywords.size(); ++i)
        if (call.keywords[i].arg && *call.keywords[i].arg == "kind") last_kind = i;

    const bool decorator = form == InsertForm::Decorator;
    for (std::size_t i = 0; i < call.keywords.size(); ++i) {
        const ir::Keyword& keyword = call.keywords[i];
        // A `**kwargs` entry has no arg, so it is rejected before any keyword name is read.
        if (!keyword.arg) throw SchemaError("quorvel_insert does not accept **kwargs");
        const ir::Text& key = *keyword.arg;
        const ir::Expr& value = *keyword.value;
        if (key == "ref") {
            // The value of `ref=` is not inspected here, only where it may appear.
            if (!decorator) throw SchemaError("quorvel_insert ref= is only valid on decorator-form shells");
        } else if (key == "kind") {
            if (!decorator) throw SchemaError("quorvel_insert kind= is only valid on decorator-form shells");
            if (!is_constant_of(value, ir::ConstantValue::Kind::Str))
                throw SchemaError("quorvel_insert kind= must be a string constant");
            if (i == last_kind && !is_insert_kind(value))
                throw SchemaError("quorvel_insert kind= must be the literal string 'block', 'elif', or 'params'");
        } else if (key == "order") {
            // Allowed in both forms, but it must be an integer constant.
            if (!is_constant_of(value, ir::ConstantValue::Kind::Int))
                throw SchemaError("quorvel_insert order must be an integer constant");
        } else if (key == "pyimport") {
            if (decorator) throw SchemaError("quorvel_insert pyimport= is only valid on expression-form inserts");
            // An empty tuple passes, since there is no entry to reject.
            const auto* tuple = value.get_if<ir::Tuple>();
            if (tuple == nullptr) throw SchemaError("quorvel_insert pyimport= must be a tuple");
            for (const ir::Expr& entry : tuple->elts)
                if (!is_call_to(entry, ir::Marker::Pyimport))
                    throw SchemaError("quorvel_insert pyimport= entries must be quorvel_pyimport(...) calls");
        } else {
            // Any keyword not matched above is rejected, so the accepted set is exactly ref, kind,
            // order and pyimport.
            throw SchemaError("quorvel_insert does not accept keyword `" + key.str() + "`");
        }
    }
    return name;
}

namespace {

bool is_directive_call(const ir::Expr& expr) noexcept {
    return is_call_to(expr, ir::Marker::Import) || is_call_to(expr, ir::Marker::Export);
}

// Visits the whole subtree, root included, and does not stop at the first hit; `found` stays true
// once set.
bool contains_directive_call(const ir::Expr& root) {
    bool found = false;
    ir::preorder(root, kStackDuring, [&](const auto& node) {
        if constexpr (std::is_same_v<std::decay_t<decltype(node)>, ir::Expr>)
            found = found || is_directive_call(node);
    });
    return found;
}

// The number of a placeholder keyword `__quorvel_ph_{N}__`: ASCII digits, no
// leading zero unless the number is 0, within 64 bits.
std::optional<std::uint64_t> placeholder_number(std::string_view keyword) noexcept {
    // Assumes the caller has checked the prefix. The size guard ensures a trailing `__` fits after
    // it. `__quorvel_ph_12__` gives digits `12` and so 12; `__quorvel_ph_07__` and
    // `__quorvel_ph___` are rejected.
    constexpr std::size_t prefix = kPlaceholderPrefix.size();
    if (keyword.size() < prefix + 2 || !keyword.ends_with("__")) return std::nullopt;
    std::string_view digits = keyword.substr(prefix, keyword.size() - prefix - 2);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Rejects the digit that would overflow before the multiply-add runs, so numbers above
        // UINT64_MAX yield nullopt instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr const char* kDirectiveOutsideCarrier =
    "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside "
    "quorvel_funcargs(...)";

}  // namespace

void check_funcargs_directives(const ir::Call& call) {
    // A directive anywhere inside a positional argument, however deeply nested, is an error.
    for (const ir::Expr& arg : call.args)
        if (contains_directive_call(arg)) throw SchemaError(kDirectiveOutsideCarrier);

    // Each keyword goes through the checks in the order they are listed for
    // authors: directive calls outside a placeholder, the reserved `_`, then
    // the placeholder's name and carrier.
    std::vector<std::uint64_t> placeholders;
    for (const ir::Keyword& keyword : call.keywords) {
        const bool placeholder = keyword.arg && keyword.arg->starts_with(kPlaceholderPrefix);
        // Non-placeholder keywords, including `**kwargs` entries, may not contain a directive
        // anywhere. Placeholder values are instead checked below for being a direct call.
        if (!placeholder && contains_directive_call(*keyword.value)) throw SchemaError(kDirectiveOutsideCarrier);
        if (!keyword.arg) continue;
        const ir::Text& key = *keyword.arg;
        if (key == "_")
            throw SchemaError(
                "keyword `_` is reserved inside quorvel_funcargs(...); use "
                "__quorvel_ph_{N}__=quorvel_import/export(...) for payload-local directives");
        if (!placeholder) continue;
        auto number = placeholder_number(key);
        if (!number) throw SchemaError("quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__");
        // Only the keyword value itself is tested, so a directive wrapped in another expression is
        // rejected.
        if (!is_directive_call(*keyword.value))
            throw SchemaError(
                "quorvel_funcargs directive placeholders may only carry direct quorvel_import(...) or "
                "quorvel_export(...) calls");
        placeholders.push_back(*number);
    }
    // Numbers must equal their position among the placeholder keywords. `ph_0, ph_2` fails at
    // index 1, and a repeated `ph_0` fails at its second occurrence.
    for (std::size_t i = 0; i < placeholders.size(); ++i)
        if (placeholders[i] != i)
            throw SchemaError("quorvel_funcargs directive placeholders must be contiguous and ordered from __quorvel_ph_0__");
}

// The first `external` keyword decides the result; a later one is never read.
std::optional<std::string> ref_external_name(const ir::Call& call) {
    for (const ir::Keyword& keyword : call.keywords) {
        if (!keyword.arg || *keyword.arg != "external") continue;
        const ir::Text* name = bare_name(*keyword.value);
        if (name == nullptr) throw SchemaError("quorvel_ref external argument must be a bare identifier");
        return name->str();
    }
    return std::nullopt;
}

namespace {

// The scan for `quorvel_import(x)` / `quorvel_export(x)` enters only the
// statements below; loops, try, raise and the rest keep their calls out of
// the name sets. Defs are entered through their decorators and body (not
// their parameters and return annotation), classes through their bases,
// keywords, decorators and body; expressions whole.
constexpr ir::StatementKinds kNameScanEnters{
    ir::StmtKind::FunctionDef, ir::StmtKind::AsyncFunctionDef, ir::StmtKind::ClassDef, ir::StmtKind::Return,
    ir::StmtKind::Assign,      ir::StmtKind::AugAssign,        ir::StmtKind::AnnAssign, ir::StmtKind::If,
    ir::StmtKind::With,        ir::StmtKind::Expr};
// Limits defs to decorators and body and classes to bases, keywords, decorators and body, matching
// the statement list above.
constexpr ir::FieldPolicy kNameScanFields =
    ir::FieldPolicy()
        .only(ir::NodeKind::FunctionDef, {ir::Field::decorator_list, ir::Field::body})
        .only(ir::NodeKind::AsyncFunctionDef, {ir::Field::decorator_list, ir::Field::body})
        .only(ir::NodeKind::ClassDef, {ir::Field::bases, ir::Field::keywords, ir::Field::decorator_list, ir::Field::body});

// Traversal calls back into the enter hooks; returning false keeps the walk out of a statement.
// Every expression is noted and descended, so calls nested in arguments are seen too.
class NameScan {
public:
    explicit NameScan(ImportExportNames& out) : out_(out) {}

    void statement(const ir::Stmt& s) { walk_.walk(s); }

    // Traversal hooks.
    bool enter(const ir::Stmt& s) {
        // Checks the stack at every node because expression chains can nest deeply.
        guard_.check();
        return kNameScanEnters.contains(s.kind());
    }
    bool enter(const ir::Expr& e) {
        guard_.check();
        // Notes the expression before descending, so an outer call is recorded ahead of calls in
        // its arguments.
        note(e);
        return true;
    }
    template <class N>
    bool enter(const N&) {
        guard_.check();
        return true;
    }

private:
    // Records only `quorvel_import(x)` and `quorvel_export(x)` with a bare-name callee and a
    // bare-name first argument; `quorvel_import(a.b)` and later arguments are ignored.
    void note(const ir::Expr& e) {
        const ir::Text* callee = bare_callee(e);
        if (callee == nullptr) return;
        const auto& args = e.as<ir::Call>().args;
        if (args.empty()) return;
        const ir::Text* name = bare_name(args.front());
        if (name == nullptr) return;
        if (ir::is_marker(*callee, ir::Marker::Import)) out_.imports.insert(name->str());
        else if (ir::is_marker(*callee, ir::Marker::Export)) out_.exports.insert(name->str());
    }

    ImportExportNames& out_;
    DescentGuard guard_;
    // Declared after out_ and guard_, so both are initialized before the traversal that holds
    // `*this` is built.
    ir::Traversal<NameScan, kNameScanFields> walk_{*this};
};

}  // namespace

// One scan instance serves every top-level statement, so the sets accumulate across the module and
// duplicate names collapse. Statements the text filter rules out are never traversed.
ImportExportNames collect_import_export_names(const ir::Module& module) {
    ImportExportNames names;
    NameScan scan(names);
    for (const ir::Stmt& s : module.body)
        if (may_hold_markers(module, s)) scan.statement(s);
    return names;
}

}  // namespace qv::extract
