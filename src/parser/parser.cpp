// Recursive-descent parser for the Python 3.12 grammar, building the native
// IR: the entry point and the module rule. The grammar's parts are in the
// files parser_impl.h lists.
#include "parser/parse.h"

#include "parser/line_ends.h"
#include "parser/parser_impl.h"

namespace qv::parser {

namespace detail {

Seq<Stmt> Parser::parse_file() {
    expr_stack_.reserve(64);
    stmt_stack_.reserve(64);
    ListBuilder<Stmt> body(stmt_stack_);
    while (!at(Tok::EndMarker)) {
        if (at(Tok::Newline)) {  // never produced for blank lines, but harmless
            ++pos_;
            continue;
        }
        parse_statement(body);
    }
    return body.take(arena_);
}

}  // namespace detail

ParseOutcome parse_module_ir(std::string_view source, const ParseOptions& options) {
    ParseOutcome out;
    LexOptions lo;
    lo.int_max_str_digits = options.int_max_str_digits;
    // The tree's arena keeps the source its identifiers point into, and
    // starts with room for about what a tree of this size takes (over the
    // standard library, under six bytes of tree and source per source byte).
    out.module.arena = ir::Arena(source.size() * 6 + 256);
    out.module.source = out.module.arena.text(source);
    source = out.module.source.view();
    TokenStream ts = lex(source, lo);
    out.token_count = ts.tokens.size();
    detail::Parser p(source, out.module.arena, ts, options);
    try {
        out.module.body = p.parse_file();
        out.ok = true;
        out.needs_nfkc = p.needs_nfkc;
    } catch (detail::SyntaxErrorAt& e) {
        out.ok = false;
        out.error.description = std::move(e.message);
        out.error.offset = e.offset;
        // Which error CPython reports when its parser fails before reaching a
        // lexical error: see LexErrorKind. Having read the Error token, it
        // reports the lexical error whatever the kind.
        bool lex_failed = !ts.tokens.empty() && ts.tokens.back().kind == Tok::Error;
        bool read_error = e.reached + 1 >= ts.tokens.size();
        bool at_layout = out.error.description == "unexpected indent" ||
                         out.error.description == "unexpected unindent";
        bool replace = false;
        if (lex_failed) {
            switch (ts.error_kind) {
            case LexErrorKind::Eager: replace = read_error || (!at_layout && !ts.error_in_fstring); break;
            case LexErrorKind::UnclosedBracket:
                replace = read_error || line_number(source, ts.tokens[e.reached].start) > ts.error_line;
                break;
            case LexErrorKind::Deferred: replace = read_error; break;
            case LexErrorKind::None: break;
            }
        }
        if (replace) {
            out.error.description = ts.error_message;
            out.error.offset = ts.error_offset;
        }
    }
    out.tokens_read = p.tokens_read();
    out.nodes_built = p.nodes_built();
    return out;
}

}  // namespace qv::parser
