#include "materialize/splices.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "extract/markers.h"
#include "ir/ast_path.h"
#include "ir/statement_lists.h"
#include "materialize/edges.h"
#include "materialize/walks.h"
#include "parser/lexer.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/stack_limit.h"

namespace qv::materialize {

namespace operation = surfaces::operation;
namespace production = surfaces::production;
namespace {

ir::Arguments* arguments_of(ir::Stmt& s) {
    if (auto* d = s.get_if<ir::FunctionDef>()) return d->args ? &*d->args : nullptr;
    if (auto* d = s.get_if<ir::AsyncFunctionDef>()) return d->args ? &*d->args : nullptr;
    return nullptr;
}

// Where the hole stands among a function's parameters.
struct HoleAt {
    ir::Arguments* arguments = nullptr;
    ir::Seq<ir::ParamWithDefault>* list = nullptr;  // posonlyargs, args or kwonlyargs
    std::size_t index = 0;
    bool keyword_only = false;
};

std::optional<HoleAt> hole_in(ir::Arguments& a, std::string_view hole) {
    ir::Seq<ir::ParamWithDefault>* lists[] = {&a.posonlyargs, &a.args, &a.kwonlyargs};
    for (ir::Seq<ir::ParamWithDefault>* list : lists)
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i].param.arg == hole) return HoleAt{&a, list, i, list == &a.kwonlyargs};
    return std::nullopt;
}

// The first function, depth-first in statement order (a function's own
// parameters before its body), whose parameters hold the hole.
class HoleSearch {
public:
    explicit HoleSearch(std::string_view hole) : hole_(hole) {}

    std::optional<HoleAt> in(ir::Seq<ir::Stmt>& list) {
        for (ir::Stmt& s : list)
            if (auto found = in(s)) return found;
        return std::nullopt;
    }

private:
    // Every statement list is entered, in field order.
    std::optional<HoleAt> in(ir::Stmt& s) {
        guard_.check();
        if (ir::Arguments* a = arguments_of(s))
            if (auto found = hole_in(*a, hole_)) return found;
        std::optional<HoleAt> found;
        ir::each_statement_list(s, [&](ir::Seq<ir::Stmt>& list, bool) {
            if (!found) found = in(list);
        });
        return found;
    }

    std::string_view hole_;
    stack::Guard guard_{kStackDuring};
};

// Whether `segment` (args[k] or posonlyargs[k]) names the hole itself.
bool holds_at(ir::Arguments& a, const ir::PathSegment& segment, std::string_view hole) {
    if (!segment.index || (segment.field != ir::Field::args && segment.field != ir::Field::posonlyargs)) return false;
    const ir::Seq<ir::ParamWithDefault>& list = segment.field == ir::Field::args ? a.args : a.posonlyargs;
    return *segment.index < list.size() && list[*segment.index].param.arg == hole;
}

// A path that names the hole directly: body[i]/.../args/args[k] (or
// posonlyargs[k]) leading to a def whose parameters hold the hole. Anything
// else is found by searching.
std::optional<HoleAt> direct_hole(ir::Module& target, std::string_view path, std::string_view hole) {
    const std::vector<ir::PathSegment> segments = ir::parse_ast_path(path);
    std::size_t j = 0;
    while (j < segments.size() && segments[j].field != ir::Field::args) ++j;
    if (j == 0 || j == segments.size()) return std::nullopt;
    if (segments[0].field != ir::Field::body || !segments[0].index || *segments[0].index >= target.body.size())
        return std::nullopt;
    const std::string_view prefix = path.substr(0, segments[j].text.data() + segments[j].text.size() - path.data());
    WalkEnd end;
    try {
        end = walk_path(target, prefix, Walk::ParameterSplice);
    } catch (const SchemaError&) {
        return std::nullopt;
    }
    if (end.at != WalkEnd::At::Parameters) return std::nullopt;
    ir::Arguments* arguments = arguments_of(*end.statement);
    // The path names the hole's own position unless an earlier splice moved
    // it; only then is the def searched for it.
    if (arguments == nullptr ||
        (!(segments.size() == j + 2 && holds_at(*arguments, segments[j + 1], hole)) && !hole_in(*arguments, hole)))
        return std::nullopt;

    if (segments.size() != j + 2) throw SchemaError("native parameter splice expected args/args[index] path");
    const ir::PathSegment& last = segments[j + 1];
    if (!last.index) throw SchemaError("parameter splice segment requires an index");
    if (last.field != ir::Field::args && last.field != ir::Field::posonlyargs)
        throw SchemaError("native parameter splice does not support `" + std::string(last.name) + "`");
    const bool posonly = last.field == ir::Field::posonlyargs;
    ir::Seq<ir::ParamWithDefault>& list = posonly ? arguments->posonlyargs : arguments->args;
    if (*last.index >= list.size())
        throw SchemaError(posonly ? "native parameter posonly index is out of range"
                                  : "native parameter arg index is out of range");
    return HoleAt{arguments, &list, static_cast<std::size_t>(*last.index), false};
}

// The unsigned decimal between "[" and "]/value" of an argument hole's
// last segment of one kind; `marker` is "/args[", "/elts[" or "/keywords[".
struct ArgumentHole {
    std::string_view prefix;  // the path before the marker
    std::size_t index;
};

// `marker` occurs in `path`.
ArgumentHole argument_hole(std::string_view path, std::string_view marker, const char* shape_message) {
    const std::size_t at = path.rfind(marker);
    std::string_view rest = path.substr(at + marker.size());
    constexpr std::string_view kEnd = "]/value";
    if (!rest.ends_with(kEnd)) throw SchemaError(shape_message);
    std::string_view digits = rest.substr(0, rest.size() - kEnd.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) throw SchemaError("native call-argument index is not an unsigned integer");
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (SIZE_MAX - 9) / 10)
            throw SchemaError("native call-argument index is not an unsigned integer");
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return ArgumentHole{path.substr(0, at), value};
}

// CPython keeps the defaults of posonlyargs and args in one list aligned
// to their end: once one of them has a default, every later one needs one,
// or a default would silently move to another parameter. Whether that still
// holds with the hole's parameter replaced by `inserted`.
bool defaults_stay_aligned(const HoleAt& at, const std::vector<ir::ParamWithDefault>& inserted) {
    if (at.keyword_only) return true;  // the positional parameters stay as they are
    bool defaulted = false;
    auto in_order = [&](const ir::ParamWithDefault& p) {
        if (p.default_value) defaulted = true;
        return p.default_value || !defaulted;
    };
    for (const ir::Seq<ir::ParamWithDefault>* list : {&at.arguments->posonlyargs, &at.arguments->args})
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (list != at.list || i != at.index) {
                if (!in_order((*list)[i])) return false;
                continue;
            }
            for (const ir::ParamWithDefault& p : inserted)
                if (!in_order(p)) return false;
        }
    return true;
}

// Whether `keywords` with the one at `hole` replaced by `inserted` name a
// keyword argument twice (CPython refuses "keyword argument repeated").
bool repeats_keyword(const ir::Seq<ir::Keyword>& keywords, std::size_t hole, const std::vector<ir::Keyword>& inserted) {
    std::unordered_set<std::string_view> seen;
    auto repeated = [&](const ir::Keyword& k) { return k.arg && !seen.insert(k.arg->view()).second; };
    for (std::size_t i = 0; i < keywords.size(); ++i)
        if (i != hole && repeated(keywords[i])) return true;
    for (const ir::Keyword& k : inserted)
        if (repeated(k)) return true;
    return false;
}

template <class T>
void replace_with(ir::Seq<T>& list, std::size_t index, std::vector<T>& items, ir::Arena& arena) {
    list.replace(arena, index, items.data(), items.size());
}

}  // namespace

namespace {

struct ProductionWalk {
    std::string_view surface;
    Walk walk;
};

constexpr ProductionWalk kProductionWalks[] = {
    {production::kExpression, Walk::ExpressionRead},
    {production::kFuncargs, Walk::ExpressionRead},
    {production::kParameter, Walk::ParameterProduction},
    {production::kElif, Walk::StatementRead},
};

}  // namespace

ResolvedProductions resolve_productions(ir::Module& module, const store::TemplateEntry& entry) {
    ResolvedProductions out;
    for (const ProductionWalk& kind : kProductionWalks) {
        std::size_t count = 0;
        for (const store::RecordEntry& r : entry.records) count += r.surface_key == kind.surface;
        if (count != 1) continue;  // reading it raises the record error
        ResolvedProduction resolved{kind.surface, {}, {}, {}};
        try {
            resolved.end = walk_path(module, production_path(entry, kind.surface), kind.walk);
            if (resolved.end.statement != nullptr)
                std::memcpy(static_cast<void*>(&resolved.statement), static_cast<const void*>(resolved.end.statement),
                            sizeof(ir::Stmt));
        } catch (const SchemaError&) {
            resolved.error = std::current_exception();
        } catch (const StaleHandle&) {
            resolved.error = std::current_exception();
        }
        out.push_back(std::move(resolved));
    }
    return out;
}

WalkEnd production_at(const EdgeSource& source, std::string_view surface, Walk walk) {
    const std::string& path = production_path(*source.entry, surface);
    if (source.productions != nullptr)
        for (const ResolvedProduction& p : *source.productions) {
            if (p.surface != surface) continue;
            if (p.error) std::rethrow_exception(p.error);
            WalkEnd end = p.end;
            end.statements = nullptr;
            if (end.statement != nullptr) end.statement = const_cast<ir::Stmt*>(&p.statement);
            return end;
        }
    // Reading walks write nothing.
    return walk_path(const_cast<ir::Module&>(*source.body), path, walk);
}

ParameterPayload parameter_production(const EdgeSource& source, ir::Module& target) {
    const WalkEnd end = production_at(source, production::kParameter, Walk::ParameterProduction);
    // The whole def is transferred; its parameters are the payload.
    ir::Stmt copy = transfer(*end.statement, target.arena, source);
    ParameterPayload payload;
    ir::Arguments* a = arguments_of(copy);
    if (a == nullptr) return payload;
    for (ir::ParamWithDefault& p : a->posonlyargs) payload.positional.push_back(std::move(p));
    for (ir::ParamWithDefault& p : a->args) payload.positional.push_back(std::move(p));
    for (ir::ParamWithDefault& p : a->kwonlyargs) payload.keyword_only.push_back(std::move(p));
    payload.vararg = std::move(a->vararg);
    payload.kwarg = std::move(a->kwarg);
    return payload;
}

ArgumentPayload funcargs_production(const EdgeSource& source, ir::Module& target) {
    const WalkEnd end = production_at(source, production::kFuncargs, Walk::ExpressionRead);
    const auto* call = end.expression->get_if<ir::Call>();
    if (call == nullptr) throw SchemaError("native funcargs production path did not resolve to a call");
    const ir::Text* callee = extract::callee_name(*call->func);
    if (callee == nullptr || !ir::is_marker(*callee, ir::Marker::Funcargs))
        throw SchemaError("native funcargs production is not quorvel_funcargs");
    ir::Expr copy = transfer(*end.expression, target.arena, source);
    ArgumentPayload payload;
    for (ir::Expr& e : copy.as<ir::Call>().args) payload.positional.push_back(std::move(e));
    for (ir::Keyword& k : copy.as<ir::Call>().keywords) payload.keywords.push_back(std::move(k));
    return payload;
}

ParameterPayload merged_parameters(const std::vector<EdgeSource>& sources, ir::Module& target) {
    ParameterPayload merged;
    for (const EdgeSource& source : sources) {
        ParameterPayload one = parameter_production(source, target);
        for (ir::ParamWithDefault& p : one.positional) merged.positional.push_back(std::move(p));
        for (ir::ParamWithDefault& p : one.keyword_only) merged.keyword_only.push_back(std::move(p));
        if (one.vararg) {
            if (merged.vararg) throw SchemaError("native recursive parameter materializer would create multiple varargs");
            merged.vararg = std::move(one.vararg);
        }
        if (one.kwarg) {
            if (merged.kwarg) throw SchemaError("native recursive parameter materializer would create multiple kwargs");
            merged.kwarg = std::move(one.kwarg);
        }
    }
    return merged;
}

namespace {

bool has_record(const store::TemplateEntry& entry, std::string_view surface) {
    for (const store::RecordEntry& r : entry.records)
        if (r.surface_key == surface) return true;
    return false;
}

// How the parser reads a text as a name: an identifier (the soft keywords
// `match`, `case`, `type` and `_` among them), a hard keyword, or neither.
// The lexer decides, so the rule is the parser's own (XID for non-ASCII).
enum class NameReading : std::uint8_t { Identifier, HardKeyword, Other };

NameReading read_as_name(std::string_view text) {
    const parser::TokenStream lexed = parser::lex(text);
    const parser::Token& first = lexed.tokens.front();
    // One token over the whole text; only empty ones (the line end and end
    // marker the lexer adds) may follow.
    if (first.start != 0 || first.end != text.size() || lexed.tokens.back().kind == parser::Tok::Error)
        return NameReading::Other;
    if (first.kind == parser::Tok::Name) return NameReading::Identifier;
    if (first.kind >= parser::Tok::KwFalse && first.kind <= parser::Tok::KwYield) return NameReading::HardKeyword;
    return NameReading::Other;
}

// A dict key as the name of a keyword argument: what `key=...` in source
// would be, identifier rules and NFKC included, so that the keyword compiles
// and its unparsed source parses back to it.
ir::Text keyword_name(std::string_view key, ir::Arena& arena, IdentifierNormalizer normalize) {
    const NameReading reading = read_as_name(key);
    if (reading == NameReading::Other)
        throw SchemaError("native named-variadic expression payload keys must be identifiers");
    const std::string name = normalize(key);
    // A keyword spelled with compatibility characters ("if" in fullwidth
    // letters) passes as an identifier and becomes the keyword itself.
    if (reading == NameReading::HardKeyword || (name != key && read_as_name(name) == NameReading::HardKeyword))
        throw SchemaError("native named-variadic expression payload keys must not be Python keywords");
    return arena.text(name);
}

// A dict literal's entries as keyword arguments, for a double-star hole.
void add_named_variadic(const ir::Expr& payload, const EdgeSource& source, ArgumentPayload& out, ir::Arena& arena,
                        IdentifierNormalizer normalize) {
    const auto* dict = payload.get_if<ir::Dict>();
    if (dict == nullptr) throw SchemaError("native named-variadic expression payload must be a dict literal");
    interrupt::Cadence cadence;  // a stop leaves the target as a bad key would: only copies were made
    for (std::size_t i = 0; i < dict->keys.size(); ++i) {
        cadence.step();
        if (!dict->keys[i]) throw SchemaError("native named-variadic expression payload cannot contain ** unpacking");
        const auto* key = dict->keys[i]->get_if<ir::Constant>();
        if (key == nullptr) throw SchemaError("native named-variadic expression payload keys must be string constants");
        if (key->value.kind != ir::ConstantValue::Kind::Str)
            throw SchemaError("native named-variadic expression payload keys must be strings");
        ir::Keyword keyword;
        keyword.arg = arena.opt(keyword_name(key->value.text().view(), arena, normalize));
        keyword.value = arena.box(transfer(dict->values[i], arena, source));
        out.keywords.push_back(std::move(keyword));
    }
}

}  // namespace

ArgumentPayload merged_arguments(const std::vector<EdgeSource>& sources, std::string_view target_path,
                                 ir::Module& target, IdentifierNormalizer normalize) {
    const bool named = target_path.find("/keywords[") != std::string_view::npos;
    ArgumentPayload merged;
    for (const EdgeSource& source : sources) {
        if (has_record(*source.entry, production::kFuncargs)) {
            ArgumentPayload one = funcargs_production(source, target);
            for (ir::Expr& e : one.positional) merged.positional.push_back(std::move(e));
            for (ir::Keyword& k : one.keywords) merged.keywords.push_back(std::move(k));
            continue;
        }
        const WalkEnd at = production_at(source, production::kExpression, Walk::ExpressionRead);
        if (named)
            add_named_variadic(*at.expression, source, merged, target.arena, normalize);
        else
            merged.positional.push_back(transfer(*at.expression, target.arena, source));
    }
    return merged;
}

void splice_parameters(ir::Module& target, std::string_view target_path, std::string_view resource_name,
                       ParameterPayload payload) {
    const std::string hole = std::string(resource_name) + std::string(extract::kParamHoleSuffix);
    std::optional<HoleAt> at = direct_hole(target, target_path, hole);
    if (!at) at = HoleSearch(hole).in(target.body);
    if (!at) throw SchemaError("native parameter splice could not find matching parameter hole");
    ir::Arguments& a = *at->arguments;
    if (payload.vararg && a.vararg) throw SchemaError("native parameter splice would create multiple varargs");
    if (payload.kwarg && a.kwarg) throw SchemaError("native parameter splice would create multiple kwargs");
    if (!defaults_stay_aligned(*at, payload.positional))
        throw SchemaError("native parameter splice would put a parameter without a default after one with a default");

    if (at->keyword_only) {
        replace_with(*at->list, at->index, payload.keyword_only, target.arena);
    } else {
        replace_with(*at->list, at->index, payload.positional, target.arena);
        a.kwonlyargs.insert(target.arena, a.kwonlyargs.size(), payload.keyword_only.data(), payload.keyword_only.size());
    }
    if (payload.vararg) a.vararg = std::move(payload.vararg);
    if (payload.kwarg) a.kwarg = std::move(payload.kwarg);
}

// The hole's own kind is named by the marker nearest the end of the path: a
// starred element of a tuple passed as a call argument
// (".../args[3]/elts[1]/value") is an element hole, not a malformed
// argument hole.
std::string_view last_marker(std::string_view path) {
    std::string_view found;
    std::size_t at = 0;
    for (std::string_view marker : {"/args[", "/elts[", "/keywords["}) {
        const std::size_t position = path.rfind(marker);
        if (position != std::string_view::npos && (found.empty() || position > at)) {
            found = marker;
            at = position;
        }
    }
    return found;
}

void splice_arguments(ir::Module& target, std::string_view target_path, ArgumentPayload payload) {
    const std::string_view marker = last_marker(target_path);
    if (marker != "/args[" && marker != "/elts[" && marker != "/keywords[")
        throw SchemaError("native call-argument splice expected args[index], keywords[index], or elts[index] locator");
    if (marker == "/args[") {
        auto hole = argument_hole(target_path, marker, "native call-argument splice expected starred args[index]/value locator");
        if (!payload.keywords.empty()) throw SchemaError("native positional call-argument splice received keyword payloads");
        const WalkEnd call = walk_path(target, hole.prefix, Walk::CallPath);
        ir::Seq<ir::Expr>& args = call.expression->as<ir::Call>().args;
        if (hole.index >= args.size()) throw SchemaError("native call argument index is out of range");
        return replace_with(args, hole.index, payload.positional, target.arena);
    }
    if (marker == "/elts[") {
        auto hole = argument_hole(target_path, marker, "native call-argument splice expected starred elts[index]/value locator");
        if (!payload.keywords.empty()) throw SchemaError("native sequence call-argument splice received keyword payloads");
        const WalkEnd container = walk_path(target, hole.prefix, Walk::ArgumentContainer);
        ir::Seq<ir::Expr>* elts = nullptr;
        if (container.at == WalkEnd::At::Expression) {
            if (auto* tuple = container.expression->get_if<ir::Tuple>()) elts = &tuple->elts;
            if (auto* list = container.expression->get_if<ir::List>()) elts = &list->elts;
        }
        if (elts == nullptr) throw SchemaError("native sequence call-argument path did not resolve to tuple/list");
        if (hole.index >= elts->size()) throw SchemaError("native sequence argument index is out of range");
        return replace_with(*elts, hole.index, payload.positional, target.arena);
    }
    auto hole = argument_hole(target_path, marker, "native call-argument splice expected keyword keywords[index]/value locator");
    if (!payload.positional.empty()) throw SchemaError("native keyword call-argument splice received positional payloads");
    const WalkEnd call = walk_path(target, hole.prefix, Walk::CallPath);
    ir::Seq<ir::Keyword>& keywords = call.expression->as<ir::Call>().keywords;
    if (hole.index >= keywords.size()) throw SchemaError("native call keyword index is out of range");
    if (repeats_keyword(keywords, hole.index, payload.keywords))
        throw SchemaError("native keyword call-argument splice would repeat a keyword argument");
    replace_with(keywords, hole.index, payload.keywords, target.arena);
}

}  // namespace qv::materialize
