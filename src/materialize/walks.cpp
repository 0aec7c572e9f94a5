#include "materialize/walks.h"

#include <string>

#include "materialize/ast_path.h"
#include "support/errors.h"

namespace qv::materialize {
namespace {

using ir::ExprKind;
using ir::StmtKind;

// The fields any walk enters, as bits.
enum Field : unsigned {
    kNone = 0,
    kBody = 1u << 0,
    kOrelse = 1u << 1,
    kTargets = 1u << 2,
    kValue = 1u << 3,
    kArgs = 1u << 4,
    kLeft = 1u << 5,
    kRight = 1u << 6,
    kFunc = 1u << 7,
    kKeywords = 1u << 8,
    kSlice = 1u << 9,
    kElts = 1u << 10,
};

Field field_named(std::string_view name) {
    struct Named {
        std::string_view name;
        Field field;
    };
    static constexpr Named kFields[] = {
        {"body", kBody}, {"orelse", kOrelse}, {"targets", kTargets}, {"value", kValue}, {"args", kArgs},
        {"left", kLeft}, {"right", kRight},   {"func", kFunc},       {"keywords", kKeywords},
        {"slice", kSlice}, {"elts", kElts},
    };
    for (const Named& f : kFields)
        if (f.name == name) return f.field;
    return kNone;
}

// Which walks share a column of the statement and expression field tables.
enum class Column : std::uint8_t { Expression, Call, Container, StatementRead, StatementEdit, Parameter, None };

// Statement fields per column and statement kind.
unsigned statement_fields(Column column, StmtKind kind) {
    const bool expression_walk = column == Column::Expression || column == Column::Call || column == Column::Container;
    switch (kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
        if (column == Column::None) return kNone;
        return column == Column::Parameter ? kBody | kArgs : kBody;
    case StmtKind::ClassDef: return column == Column::None ? kNone : kBody;
    case StmtKind::Return:
    case StmtKind::Expr: return expression_walk ? kValue : kNone;
    case StmtKind::Delete: return column == Column::Expression ? kTargets : kNone;
    case StmtKind::Assign:
        if (column == Column::Call) return kValue;
        return column == Column::Expression || column == Column::Container ? kValue | kTargets : kNone;
    case StmtKind::For:
    case StmtKind::If: return column == Column::None ? kNone : kBody | kOrelse;
    case StmtKind::AsyncFor:
    case StmtKind::While:
        return column == Column::Call || column == Column::Container || column == Column::StatementRead ||
                       column == Column::Parameter
                   ? kBody | kOrelse
                   : kNone;
    case StmtKind::With:
    case StmtKind::AsyncWith: return column == Column::Container ? kBody : kNone;
    default: return kNone;
    }
}

// Expression fields per column and expression kind.
unsigned expression_fields(Column column, ExprKind kind) {
    switch (kind) {
    case ExprKind::BinOp: return column == Column::Expression || column == Column::Container ? kLeft | kRight : kNone;
    case ExprKind::Call:
        if (column == Column::Container) return kFunc | kArgs | kKeywords;
        return column == Column::Expression || column == Column::Call ? kFunc | kArgs : kNone;
    case ExprKind::Attribute:
        return column == Column::Expression || column == Column::Call || column == Column::Container ? kValue : kNone;
    case ExprKind::Subscript: return column == Column::Container ? kValue | kSlice : kNone;
    case ExprKind::Starred: return column == Column::Container ? kValue : kNone;
    case ExprKind::List:
    case ExprKind::Tuple: return column == Column::Expression || column == Column::Container ? kElts : kNone;
    default: return kNone;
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
    throw InternalFailure("unknown path walk");
}

// `message` with each "{key}" replaced by its value.
std::string fill(std::string message, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    for (const auto& [key, value] : values) {
        const std::string placeholder = "{" + std::string(key) + "}";
        for (std::size_t at = message.find(placeholder); at != std::string::npos;
             at = message.find(placeholder, at + value.size()))
            message.replace(at, placeholder.size(), value);
    }
    return message;
}

[[noreturn]] void fail(const char* message, std::initializer_list<std::pair<std::string_view, std::string_view>> values = {}) {
    throw SchemaError(fill(message, values));
}

bool is_function(const ir::Stmt& s) {
    return s.kind() == StmtKind::FunctionDef || s.kind() == StmtKind::AsyncFunctionDef;
}

ir::Box<ir::Expr>* value_of(ir::Stmt& s) {
    switch (s.kind()) {
    case StmtKind::Return: return &s.as<ir::Return>().value;
    case StmtKind::Assign: return &s.as<ir::Assign>().value;
    case StmtKind::Expr: return &s.as<ir::ExprStmt>().value;
    default: return nullptr;
    }
}

ir::Seq<ir::Stmt>* statement_list(ir::Stmt& s, Field field) {
    auto pick = [&](auto& node) { return field == kBody ? &node.body : &node.orelse; };
    switch (s.kind()) {
    case StmtKind::FunctionDef: return &s.as<ir::FunctionDef>().body;
    case StmtKind::AsyncFunctionDef: return &s.as<ir::AsyncFunctionDef>().body;
    case StmtKind::ClassDef: return &s.as<ir::ClassDef>().body;
    case StmtKind::With: return &s.as<ir::With>().body;
    case StmtKind::AsyncWith: return &s.as<ir::AsyncWith>().body;
    case StmtKind::For: return pick(s.as<ir::For>());
    case StmtKind::AsyncFor: return pick(s.as<ir::AsyncFor>());
    case StmtKind::While: return pick(s.as<ir::While>());
    case StmtKind::If: return pick(s.as<ir::If>());
    default: return nullptr;
    }
}

// The single-valued expression field of an expression.
ir::Expr* expression_child(ir::Expr& e, Field field) {
    switch (field) {
    case kLeft: return &*e.as<ir::BinOp>().left;
    case kRight: return &*e.as<ir::BinOp>().right;
    case kFunc: return &*e.as<ir::Call>().func;
    case kSlice: return &*e.as<ir::Subscript>().slice;
    case kValue:
        if (auto* a = e.get_if<ir::Attribute>()) return &*a->value;
        if (auto* s = e.get_if<ir::Subscript>()) return &*s->value;
        return &*e.as<ir::Starred>().value;
    default: throw InternalFailure("path walk entered an unknown expression field");
    }
}

class PathWalk {
public:
    PathWalk(ir::Module& module, Walk walk, const WalkTable& words) : module_(module), walk_(walk), w_(words) {}

    WalkEnd run(const std::vector<PathSegment>& segments) {
        if (segments.empty()) return root();
        const PathSegment& first = segments.front();
        if (first.name != "body") fail("native {W} expected body segment, got `{name}`", {{"W", w_.word}, {"name", first.name}});
        if (!first.index) fail(w_.first_no_index);
        if (*first.index >= module_.body.size()) fail(w_.first_too_large);
        WalkEnd end;
        end.at = WalkEnd::At::Statement;
        end.statements = &module_.body;
        end.index = static_cast<std::size_t>(*first.index);
        end.statement = &module_.body[end.index];

        if (walk_ == Walk::ParameterProduction) {
            if (segments.size() > 1) fail(w_.statement_field);
            if (!is_function(*end.statement))
                fail("native parameter production expected function, got {Kind}", {{"Kind", end.kind_name()}});
            end.at = WalkEnd::At::Parameters;
            return end;
        }

        for (std::size_t k = 1; k < segments.size(); ++k) {
            const PathSegment& segment = segments[k];
            if (end.at == WalkEnd::At::Statement) {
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
        if (walk_ == Walk::ExpressionRead) {
            // A template that is one expression serves as an expression.
            if (module_.body.size() == 1 && module_.body[0].kind() == StmtKind::Expr) {
                end.at = WalkEnd::At::Expression;
                end.expression = &*module_.body[0].as<ir::ExprStmt>().value;
                return end;
            }
            fail("expression path must resolve to an expression node");
        }
        if (w_.root) fail(w_.root);
        return end;  // the locator reports the module; parameter splices decide themselves
    }

    // One segment at a statement; false when the walk stops here (the
    // locator at a list without index).
    bool statement_step(WalkEnd& end, const PathSegment& segment) {
        ir::Stmt& s = *end.statement;
        const Field field = field_named(segment.name);
        if (field == kNone || !(statement_fields(w_.column, s.kind()) & field))
            fail(w_.statement_field, {{"f", segment.name}, {"Kind", end.kind_name()}});
        if (field == kBody || field == kOrelse) {
            if (!segment.index) {
                if (walk_ == Walk::Locator) {
                    end.at = WalkEnd::At::StmtList;
                    return false;
                }
                fail(w_.nested_no_index, {{"name", segment.name}});
            }
            ir::Seq<ir::Stmt>* list = statement_list(s, field);
            if (*segment.index >= list->size()) fail(w_.nested_too_large);
            end.statements = list;
            end.index = static_cast<std::size_t>(*segment.index);
            end.statement = &(*list)[end.index];
            return true;
        }
        if (field == kArgs) {  // a function's parameter object
            end.at = WalkEnd::At::Parameters;
            return false;
        }
        if (field == kTargets) {
            ir::Seq<ir::Expr>& targets = s.kind() == StmtKind::Delete ? s.as<ir::Delete>().targets : s.as<ir::Assign>().targets;
            if (!segment.index) fail(w_.nested_no_index ? w_.nested_no_index : w_.list_no_index, {{"name", segment.name}});
            if (*segment.index >= targets.size()) fail(w_.nested_too_large);
            enter_expression(end, &targets[static_cast<std::size_t>(*segment.index)]);
            return true;
        }
        ir::Box<ir::Expr>* value = value_of(s);
        if (!*value) fail(w_.return_missing);
        enter_expression(end, &**value);
        return true;
    }

    void expression_step(WalkEnd& end, const PathSegment& segment) {
        ir::Expr& e = *end.expression;
        const Field field = field_named(segment.name);
        if (field == kNone || !(expression_fields(w_.column, e.kind()) & field))
            fail(w_.expression_field, {{"f", segment.name}, {"Kind", end.kind_name()}});
        if (field == kArgs || field == kElts || field == kKeywords) {
            const char* no_index = field == kKeywords && w_.keywords_no_index ? w_.keywords_no_index : w_.list_no_index;
            const char* too_large = field == kKeywords && w_.keywords_too_large ? w_.keywords_too_large : w_.list_too_large;
            if (!segment.index) fail(no_index, {{"name", segment.name}});
            const std::size_t i = static_cast<std::size_t>(*segment.index);
            if (field == kKeywords) {
                ir::Seq<ir::Keyword>& keywords = e.as<ir::Call>().keywords;
                if (*segment.index >= keywords.size()) fail(too_large);
                return enter_expression(end, &*keywords[i].value);  // lands on the keyword's value
            }
            ir::Seq<ir::Expr>& list = field == kArgs   ? e.as<ir::Call>().args
                                      : e.get_if<ir::List>() ? e.as<ir::List>().elts
                                                             : e.as<ir::Tuple>().elts;
            if (*segment.index >= list.size()) fail(too_large);
            return enter_expression(end, &list[i]);
        }
        enter_expression(end, expression_child(e, field));  // an index written here is ignored
    }

    static void enter_expression(WalkEnd& end, ir::Expr* e) {
        end.at = WalkEnd::At::Expression;
        end.expression = e;
    }

    WalkEnd finish(WalkEnd end) {
        if (end.at == WalkEnd::At::Statement && w_.ends_at_statement) fail(w_.ends_at_statement);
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
    case At::Parameters: return ir::kind_name(*statement);
    case At::Expression: return ir::kind_name(*expression);
    }
    return "Module";
}

WalkEnd walk_path(ir::Module& module, std::string_view path, Walk walk) {
    const std::vector<PathSegment> segments = parse_ast_path(path);
    return PathWalk(module, walk, table(walk)).run(segments);
}

std::string_view marker_statement_path(std::string_view locator_path) {
    constexpr std::string_view kValue = "/value";
    if (locator_path.ends_with(kValue)) return locator_path.substr(0, locator_path.size() - kValue.size());
    if (locator_path.ends_with("value") && locator_path.find('/') == std::string_view::npos)
        throw SchemaError("marker locator does not include a statement path");
    return locator_path;
}

std::string_view locate(const ir::Module& module, std::string_view path) {
    // Walking hands out pointers for editing but changes nothing itself.
    return walk_path(const_cast<ir::Module&>(module), path, Walk::Locator).kind_name();
}

}  // namespace qv::materialize
