/*
 * Walks a parsed AST path of body[i]/field[/index] segments down a module to the node it names,
 * with one walk kind per caller purpose. table() maps each walk kind to a WalkTable. The table
 * holds a column, which decides for each statement or expression kind which fields a step may
 * enter, and the texts of the SchemaErrors raised on a bad segment. PathWalk::run checks the first
 * segment against the module body, then applies statement_step while the end is a statement and
 * expression_step once it is an expression, and finish() applies the walk's end rules. The WalkEnd
 * returned points into the module for callers to edit; the walk itself writes nothing.
 */
#include "materialize/walks.h"

#include <bitset>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include "ir/ast_path.h"
#include "ir_visit.gen.h"
#include "support/errors.h"

namespace qv::materialize {
namespace {

using ir::ExprKind;
using ir::StmtKind;

using ir::Field;

// A set of fields, one bit per generated field name.
using FieldSet = std::bitset<ir::kFieldCount>;

// Builds the set from the listed fields, so fields({Field::body, Field::orelse}) has exactly those
// two bits on; an empty list gives the empty set, which refuses every field.
FieldSet fields(std::initializer_list<Field> members) {
    FieldSet set;
    for (Field f : members) set.set(static_cast<std::size_t>(f));
    return set;
}

bool contains(const FieldSet& set, Field f) { return set.test(static_cast<std::size_t>(f)); }

// The storage of a node's field when it is a `T` (nullptr otherwise).
template <class T, class Node>
T* field_storage(Node& node, Field field) {
    // Stays nullptr when the field's storage has another type, so callers dereference the result
    // only for fields the column tables admitted on that node's kind.
    T* found = nullptr;
    ir::with_field(node, field, [&](auto& storage) {
        // with_field hands over the field's storage whatever its type; the exact-type test, after
        // stripping const and reference, keeps the address only for a T.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(storage)>, T>) found = &storage;
    });
    return found;
}

// Which walks share a column of the statement and expression field tables.
enum class Column : std::uint8_t { Expression, Call, Container, StatementRead, StatementEdit, Parameter, None };

// Statement fields per column and statement kind.
FieldSet statement_fields(Column column, StmtKind kind) {
    // Call and container walks step through the same expression-holding statements as the
    // expression walk, so Return and Expr open their value to all three.
    const bool expression_walk = column == Column::Expression || column == Column::Call || column == Column::Container;
    switch (kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
        // The None column, used by the parameter production, enters nothing; that walk stops at
        // its first segment anyway.
        if (column == Column::None) return {};
        // Only the parameter splice may step into a def's args, which ends the walk at the def's
        // parameters.
        return column == Column::Parameter ? fields({Field::body, Field::args}) : fields({Field::body});
    case StmtKind::ClassDef: return column == Column::None ? FieldSet() : fields({Field::body});
    case StmtKind::Return:
    case StmtKind::Expr: return expression_walk ? fields({Field::value}) : FieldSet();
    // Delete targets are reachable by the plain expression walk alone.
    case StmtKind::Delete: return column == Column::Expression ? fields({Field::targets}) : FieldSet();
    case StmtKind::Assign:
        // A call walk reaches an assignment's right-hand side but never its targets; expression
        // and container walks reach both.
        if (column == Column::Call) return fields({Field::value});
        return column == Column::Expression || column == Column::Container ? fields({Field::value, Field::targets})
                                                                          : FieldSet();
    case StmtKind::For:
    case StmtKind::If: return column == Column::None ? FieldSet() : fields({Field::body, Field::orelse});
    case StmtKind::AsyncFor:
    case StmtKind::While:
        // These loops stay closed to the plain expression walk and to statement edits, while For
        // and If are open to every column but None.
        return column == Column::Call || column == Column::Container || column == Column::StatementRead ||
                       column == Column::Parameter
                   ? fields({Field::body, Field::orelse})
                   : FieldSet();
    case StmtKind::With:
    // Only the container walk enters a with-block's body.
    case StmtKind::AsyncWith: return column == Column::Container ? fields({Field::body}) : FieldSet();
    default: return {};
    }
}

// Expression fields per column and expression kind.
FieldSet expression_fields(Column column, ExprKind kind) {
    // Both flags gate the shared cases below; the call column is tested by name where it differs
    // from them.
    const bool expression = column == Column::Expression, container = column == Column::Container;
    switch (kind) {
    case ExprKind::BinOp: return expression || container ? fields({Field::left, Field::right}) : FieldSet();
    case ExprKind::Call:
        // Only the container walk may follow a call's keywords, and such a step lands on the
        // keyword's value.
        if (container) return fields({Field::func, Field::args, Field::keywords});
        return expression || column == Column::Call ? fields({Field::func, Field::args}) : FieldSet();
    case ExprKind::Attribute:
        return expression || column == Column::Call || container ? fields({Field::value}) : FieldSet();
    // Subscripts and starred nodes open only to the container walk, which can therefore reach an
    // element through a starred value.
    case ExprKind::Subscript: return container ? fields({Field::value, Field::slice}) : FieldSet();
    case ExprKind::Starred: return container ? fields({Field::value}) : FieldSet();
    case ExprKind::List:
    case ExprKind::Tuple: return expression || container ? fields({Field::elts}) : FieldSet();
    default: return {};
    }
}

// A walk's words: the texts of its messages, with "{W}", "{f}", "{Kind}"
// and "{name}" standing for what the message names. nullptr where the walk
// has no such message.
struct WalkTable {
    Column column;
    const char* root;              // nullptr: the caller's root rule
    const char* word;              // {W} of "native {W} expected body segment, got `{name}`"
    const char* first_no_index;
    const char* first_too_large;
    const char* statement_field;   // {f}, {Kind}
    const char* ends_at_statement; // nullptr: the walk may end at a statement
    const char* return_missing;
    const char* nested_no_index;   // {name}
    const char* nested_too_large;
    const char* expression_field;  // {f}, {Kind}
    const char* list_no_index;     // {name}
    const char* list_too_large;
    const char* keywords_no_index = nullptr;  // default: the list messages
    const char* keywords_too_large = nullptr;
};

// The tables are function-local statics, built once on first use. Each walk kind has its own
// because the same failure reads differently per walk, e.g. "locator" versus "call path" in the
// body-segment message.
const WalkTable& table(Walk walk) {
    static const WalkTable kLocator{
        Column::Expression, nullptr, "locator", "body locator segment requires an index",
        "native locator body index is out of range", "native locator cannot resolve statement field `{f}` on {Kind}",
        nullptr, "return locator value is missing", nullptr, "native locator body index is out of range",
        "native locator cannot resolve expression field `{f}` on {Kind}", "{name} locator segment requires an index",
        "native locator expression index is out of range"};
    static const WalkTable kExpressionRead{
        Column::Expression, nullptr, "expression path", "body expression segment requires an index",
        "native expression body index is out of range",
        "native expression path cannot enter statement field `{f}` on {Kind}",
        "expression path must include a statement expression field", "return expression value is missing",
        "{name} expression segment requires an index", "native expression body index is out of range",
        "native expression path cannot enter field `{f}` on {Kind}", "{name} locator segment requires an index",
        "native locator expression index is out of range"};
    static const WalkTable kArgumentContainer{
        Column::Container, "expression path cannot be the module root", "expression path",
        "body expression segment requires an index", "native expression body index is out of range",
        "native expression path cannot enter statement field `{f}` on {Kind}",
        "expression path must include a statement expression field", "return expression value is missing",
        "{name} expression segment requires an index", "native expression body index is out of range",
        "native expression path cannot enter field `{f}` on {Kind}", "{name} expression segment requires an index",
        "native expression index is out of range", "call keywords segment requires an index",
        "native call keyword index is out of range"};
    static const WalkTable kExpressionReplacement{
        Column::Expression, "expression replacement requires an expression path", "expression replacement",
        "body expression segment requires an index", "native expression body index is out of range",
        "native expression replacement cannot enter statement field `{f}` on {Kind}",
        "expression replacement path must include a statement expression field", "return expression value is missing",
        "{name} expression segment requires an index", "native expression body index is out of range",
        "native expression replacement cannot enter field `{f}` on {Kind}",
        "{name} expression segment requires an index", "native expression index is out of range"};
    static const WalkTable kCallPath{
        Column::Call, "call expression path cannot be the module root", "call path",
        "body call segment requires an index", "native call body index is out of range",
        "native call path cannot enter statement field `{f}` on {Kind}",
        "call expression path must include a statement expression field", "return call value is missing",
        "{name} call segment requires an index", "native call body index is out of range",
        "native call path cannot enter field `{f}` on {Kind}", "call args segment requires an index",
        "native call arg index is out of range"};
    static const WalkTable kStatementRead{
        Column::StatementRead, "statement path cannot be the module root", "statement path",
        "body statement segment requires an index", "native statement body index is out of range",
        "native statement path cannot enter field `{f}` on {Kind}", nullptr, nullptr,
        "{name} statement segment requires an index", "native statement body index is out of range", nullptr,
        nullptr, nullptr};
    static const WalkTable kStatementReplacement{
        Column::StatementEdit, "statement replacement requires a statement path", "statement replacement",
        "body replacement segment requires an index", "native replacement body index is out of range",
        "native statement replacement cannot enter field `{f}` on {Kind}", nullptr, nullptr,
        "body replacement segment requires an index", "native replacement body index is out of range", nullptr,
        nullptr, nullptr};
    static const WalkTable kStatementSplice{
        Column::StatementEdit, "statement splice requires a statement path", "statement splice",
        "body splice segment requires an index", "native splice body index is out of range",
        "native statement splice cannot enter field `{f}` on {Kind}", nullptr, nullptr,
        "statement splice segment requires an index", "native splice body index is out of range", nullptr, nullptr,
        nullptr};
    static const WalkTable kParameterProduction{
        Column::None, "parameter production path must resolve to a function", "parameter path",
        "body parameter segment requires an index", "native parameter body index is out of range",
        "parameter production path must point at a function statement", nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr};
    static const WalkTable kParameterSplice{
        Column::Parameter, nullptr, "parameter splice", "body parameter segment requires an index",
        "native parameter body index is out of range",
        "native parameter splice cannot enter statement field `{f}` on {Kind}", nullptr, nullptr,
        "{name} parameter segment requires an index", "native parameter body index is out of range", nullptr,
        nullptr, nullptr};
    switch (walk) {
    case Walk::Locator: return kLocator;
    case Walk::ExpressionRead: return kExpressionRead;
    case Walk::ArgumentContainer: return kArgumentContainer;
    case Walk::ExpressionReplacement: return kExpressionReplacement;
    case Walk::CallPath: return kCallPath;
    case Walk::StatementRead: return kStatementRead;
    case Walk::StatementReplacement: return kStatementReplacement;
    case Walk::StatementSplice: return kStatementSplice;
    case Walk::ParameterProduction: return kParameterProduction;
    case Walk::ParameterSplice: return kParameterSplice;
    }
    // Reached only for a value outside the enumerators, since every Walk case returns above.
    throw InternalFailure("unknown path walk");
}

// `message` with each "{key}" replaced by its value.
std::string fill(std::string message, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // Keys are filled in turn; a key the message does not contain leaves it unchanged.
    for (const auto& [key, value] : values) {
        const std::string placeholder = "{" + std::string(key) + "}";
        // The search resumes after the inserted value, so a value that itself contains the
        // placeholder is not expanded again; with f as "value", "cannot enter field `{f}`" becomes
        // "cannot enter field `value`".
        for (std::size_t at = message.find(placeholder); at != std::string::npos;
             at = message.find(placeholder, at + value.size()))
            message.replace(at, placeholder.size(), value);
    }
    return message;
}

// Every path error leaves through here as a SchemaError; values default to none for messages
// without placeholders.
[[noreturn]] void fail(const char* message, std::initializer_list<std::pair<std::string_view, std::string_view>> values = {}) {
    throw SchemaError(fill(message, values));
}

bool is_function(const ir::Stmt& s) {
    return s.kind() == StmtKind::FunctionDef || s.kind() == StmtKind::AsyncFunctionDef;
}

// One walk over one module. w_ refers to a table from table(), whose statics outlive the walk.
class PathWalk {
public:
    PathWalk(ir::Module& module, Walk walk, const WalkTable& words) : module_(module), walk_(walk), w_(words) {}

    // Segments run in order. The walk ends early when a statement step stops it; otherwise
    // finish() checks where it landed.
    WalkEnd run(const std::vector<ir::PathSegment>& segments) {
        // An empty path names the module root, which root() accepts or refuses per walk.
        if (segments.empty()) return root();
        const ir::PathSegment& first = segments.front();
        // Every non-empty path must open with body[i] on the module itself, as in body[2]/value.
        if (first.field != Field::body) fail("native {W} expected body segment, got `{name}`", {{"W", w_.word}, {"name", first.name}});
        if (!first.index) fail(w_.first_no_index);
        if (*first.index >= module_.body.size()) fail(w_.first_too_large);
        WalkEnd end;
        end.at = WalkEnd::At::Statement;
        end.statements = &module_.body;
        end.index = static_cast<std::size_t>(*first.index);
        end.statement = &module_.body[end.index];

        // The parameter production names a top-level def by body[i] alone and ends at its
        // parameters without an args segment.
        if (walk_ == Walk::ParameterProduction) {
            if (segments.size() > 1) fail(w_.statement_field);
            if (!is_function(*end.statement))
                fail("native parameter production expected function, got {Kind}", {{"Kind", end.kind_name()}});
            end.at = WalkEnd::At::Parameters;
            return end;
        }

        // From the second segment on, the end's kind picks the step. Once the walk is in an
        // expression it never returns to a statement.
        for (std::size_t k = 1; k < segments.size(); ++k) {
            const ir::PathSegment& segment = segments[k];
            if (end.at == WalkEnd::At::Statement) {
                // A false return skips finish() and ignores any later segments; after args the end
                // stays At::Parameters with the def as its statement.
                if (!statement_step(end, segment)) return end;
            } else {
                expression_step(end, segment);
            }
        }
        return finish(end);
    }

private:
    WalkEnd root() {
        WalkEnd end;
        // Only the expression read accepts the root, and only when the module is a single
        // expression statement such as `f(x)`; the walk then ends at that expression.
        if (walk_ == Walk::ExpressionRead) {
            // A template that is one expression serves as an expression.
            if (module_.body.size() == 1 && module_.body[0].kind() == StmtKind::Expr) {
                end.at = WalkEnd::At::Expression;
                end.expression = &*module_.body[0].as<ir::ExprStmt>().value;
                return end;
            }
            fail("expression path must resolve to an expression node");
        }
        // Walks with a root message refuse the root; the locator and the parameter splice get a
        // default-constructed end.
        if (w_.root) fail(w_.root);
        return end;  // the locator reports the module; parameter splices decide themselves
    }

    // One segment at a statement; false when the walk stops here (the
    // locator at a list without index).
    bool statement_step(WalkEnd& end, const ir::PathSegment& segment) {
        ir::Stmt& s = *end.statement;
        const std::optional<Field> field = segment.field;
        // A segment naming no known field, or a field the column closes on this kind, fails naming
        // both, e.g. `orelse` on a ClassDef.
        if (!field || !contains(statement_fields(w_.column, s.kind()), *field))
            fail(w_.statement_field, {{"f", segment.name}, {"Kind", end.kind_name()}});
        if (*field == Field::body || *field == Field::orelse) {
            // A list without an index is a valid end only for the locator, e.g. body[0]/body on a
            // def ends at its statement list (StmtList).
            if (!segment.index) {
                if (walk_ == Walk::Locator) {
                    end.at = WalkEnd::At::StmtList;
                    return false;
                }
                fail(w_.nested_no_index, {{"name", segment.name}});
            }
            // The column tables admit body and orelse only on kinds that keep statements there, so
            // the lookup finds a list.
            ir::Seq<ir::Stmt>* list = field_storage<ir::Seq<ir::Stmt>>(s, *field);
            // The index is checked against this nested list, not against the module body.
            if (*segment.index >= list->size()) fail(w_.nested_too_large);
            end.statements = list;
            end.index = static_cast<std::size_t>(*segment.index);
            end.statement = &(*list)[end.index];
            return true;
        }
        // Stops like an index-less list: the end keeps the def as its statement and is marked as
        // Parameters.
        if (*field == Field::args) {  // a function's parameter object
            end.at = WalkEnd::At::Parameters;
            return false;
        }
        if (*field == Field::targets) {
            ir::Seq<ir::Expr>& targets = *field_storage<ir::Seq<ir::Expr>>(s, Field::targets);
            // Walks with no nested-index message fall back to their list message.
            if (!segment.index) fail(w_.nested_no_index ? w_.nested_no_index : w_.list_no_index, {{"name", segment.name}});
            if (*segment.index >= targets.size()) fail(w_.nested_too_large);
            enter_expression(end, &targets[static_cast<std::size_t>(*segment.index)]);
            return true;
        }
        // Every other admitted statement field is a single value; a Return without one fails here
        // instead of entering nothing.
        ir::Box<ir::Expr>& value = *field_storage<ir::Box<ir::Expr>>(s, Field::value);
        if (!value) fail(w_.return_missing);
        enter_expression(end, &*value);
        return true;
    }

    void expression_step(WalkEnd& end, const ir::PathSegment& segment) {
        ir::Expr& e = *end.expression;
        const std::optional<Field> field = segment.field;
        if (!field || !contains(expression_fields(w_.column, e.kind()), *field))
            fail(w_.expression_field, {{"f", segment.name}, {"Kind", end.kind_name()}});
        // List fields need an index and a bound check. Keywords use their own texts where the
        // table has them, and otherwise the list texts.
        if (*field == Field::args || *field == Field::elts || *field == Field::keywords) {
            const bool keywords = *field == Field::keywords;
            const char* no_index = keywords && w_.keywords_no_index ? w_.keywords_no_index : w_.list_no_index;
            const char* too_large = keywords && w_.keywords_too_large ? w_.keywords_too_large : w_.list_too_large;
            if (!segment.index) fail(no_index, {{"name", segment.name}});
            const std::size_t i = static_cast<std::size_t>(*segment.index);
            if (keywords) {
                ir::Seq<ir::Keyword>& list = *field_storage<ir::Seq<ir::Keyword>>(e, Field::keywords);
                if (*segment.index >= list.size()) fail(too_large);
                return enter_expression(end, &*list[i].value);  // lands on the keyword's value
            }
            ir::Seq<ir::Expr>& list = *field_storage<ir::Seq<ir::Expr>>(e, *field);
            if (*segment.index >= list.size()) fail(too_large);
            return enter_expression(end, &list[i]);
        }
        // A single child; an index written on it is ignored.
        enter_expression(end, &**field_storage<ir::Box<ir::Expr>>(e, *field));
    }

    static void enter_expression(WalkEnd& end, ir::Expr* e) {
        end.at = WalkEnd::At::Expression;
        end.expression = e;
    }

    WalkEnd finish(WalkEnd end) {
        // An end still At::Statement means the last segment chose a statement. Walks with an
        // ends_at_statement message require an expression instead.
        if (end.at == WalkEnd::At::Statement && w_.ends_at_statement) fail(w_.ends_at_statement);
        // The check above leaves only expression ends for the call path. Example: body[2]/value on
        // `x = f(a)` enters the Assign, steps into its value and ends at the Call, while
        // body[2]/value/args[0] ends at `a` and fails here.
        if (walk_ == Walk::CallPath && end.expression->kind() != ExprKind::Call)
            fail("native call path resolved to {Kind}", {{"Kind", end.kind_name()}});
        return end;
    }

    ir::Module& module_;
    Walk walk_;
    const WalkTable& w_;
};

}  // namespace

std::string_view WalkEnd::kind_name() const {
    switch (at) {
    case At::Module: return "Module";
    case At::StmtList: return "StmtList";
    case At::Statement:
    // A Parameters end names its def, so it reads as that def's statement kind.
    case At::Parameters: return ir::kind_name(*statement);
    case At::Expression: return ir::kind_name(*expression);
    }
    // Covers an `at` outside the enumerators, since the switch returns for each one.
    return "Module";
}

// Each call builds a fresh PathWalk over the freshly parsed segments. The pointers in the returned
// end lead into `module` itself.
WalkEnd walk_path(ir::Module& module, std::string_view path, Walk walk) {
    const std::vector<ir::PathSegment> segments = ir::parse_ast_path(path);
    return PathWalk(module, walk, table(walk)).run(segments);
}

// Only the kind name of where the locator ends is returned, e.g. StmtList for body[0]/body, or the
// statement's kind for body[2].
std::string_view locate(const ir::Module& module, std::string_view path) {
    // Walking hands out pointers for editing but changes nothing itself.
    return walk_path(const_cast<ir::Module&>(module), path, Walk::Locator).kind_name();
}

}  // namespace qv::materialize
