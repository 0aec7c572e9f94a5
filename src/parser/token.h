// Token stream shared by the lexer and the grammar.
//
// The lexer turns the whole source into a vector of tokens before parsing
// starts. Every token carries a [start, end) byte range into the exact text
// that was given to the lexer. Keywords are recognised by the lexer (hard
// keywords only); soft keywords (match, case, type, _) stay Name tokens and are
// recognised by the grammar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::parser {

enum class Tok : std::uint8_t {
    EndMarker,
    Name,
    Number,
    String,          // a complete plain/bytes string literal, prefix and quotes included
    Newline,         // logical line end: the line-end bytes, or from a trailing comment's '#'
                     // through them (where CPython places it); empty at EOF without a newline
    Indent,          // empty range at the first non-blank byte of the indented line
    Dedent,          // empty range at the first non-blank byte of the dedented line
    FStringStart,    // prefix + opening quote(s), e.g. rf"""
    FStringMiddle,   // literal text piece; range covers the raw bytes (escapes undecoded)
    FStringEnd,      // closing quote(s)
    Error,           // lexing stopped here; see Lexer error fields

    // operators and delimiters
    LPar, RPar, LSqb, RSqb, LBrace, RBrace,
    Colon, Comma, Semi, Dot, Ellipsis, RArrow, ColonEqual, Exclamation, At,
    Plus, Minus, Star, Slash, DoubleSlash, Percent, DoubleStar,
    VBar, Amper, CircumFlex, Tilde, LeftShift, RightShift,
    Less, Greater, Equal, EqEqual, NotEqual, LessEqual, GreaterEqual,
    PlusEqual, MinEqual, StarEqual, SlashEqual, DoubleSlashEqual, PercentEqual,
    DoubleStarEqual, AtEqual, AmperEqual, VBarEqual, CircumflexEqual,
    LeftShiftEqual, RightShiftEqual,

    // hard keywords
    KwFalse, KwNone, KwTrue, KwAnd, KwAs, KwAssert, KwAsync, KwAwait, KwBreak,
    KwClass, KwContinue, KwDef, KwDel, KwElif, KwElse, KwExcept, KwFinally,
    KwFor, KwFrom, KwGlobal, KwIf, KwImport, KwIn, KwIs, KwLambda, KwNonlocal,
    KwNot, KwOr, KwPass, KwRaise, KwReturn, KwTry, KwWhile, KwWith, KwYield,

    // A printable character (or the pair "<>") that no rule of the grammar
    // accepts, e.g. '$', '?', '`'. CPython tokenizes these and lets the parser
    // fail with "invalid syntax" at them, so they are tokens, not lexer errors.
    Unknown,
};

// How CPython surfaces a lexical error; the grammar needs this to decide which
// error wins when it fails before reaching the Error token.
enum class LexErrorKind : std::uint8_t {
    None,
    // Raised by CPython's tokenizer as a SyntaxError as soon as it is read.
    // When its parser fails earlier, CPython re-scans the rest of the source
    // and lets such an error replace the parser's error: a generic
    // "invalid syntax" as well as any SyntaxError the parser raised itself.
    // Not replaced: "unexpected indent" / "unexpected unindent" (a failure
    // at an Indent/Dedent token, reported without the re-scan), an error met
    // inside an f-string (error_in_fstring), and the cases of
    // UnclosedBracket below.
    Eager,
    // End of input with brackets still open: "'(' was never closed", pointing
    // at the innermost open bracket (error_line is that bracket's line).
    // CPython reports it (a) when its parser has fetched this end-of-input
    // token before failing, also while trying alternatives to explain the
    // failure, e.g. "x = 1 2 + (" reports it, not "invalid syntax"; and
    // (b) instead of any parser error located on a line after error_line,
    // e.g. "x = (1,\ny = 2\n" reports it, not an error on line 2.
    UnclosedBracket,
    // Indentation, tab-consistency, nesting-depth and continuation-line errors,
    // plus "unexpected EOF while parsing": CPython reports these only when its
    // parser reads the token, which its search for a better description of
    // an earlier failure may do too.
    Deferred,
};

struct Token {
    Tok kind;
    std::uint32_t start;  // byte offset, inclusive
    std::uint32_t end;    // byte offset, exclusive
};

// Result of lexing a whole source.
struct TokenStream {
    std::vector<Token> tokens;   // always ends with EndMarker or Error
    // When the last token is Error: a CPython-style description and the byte
    // offset CPython would point at.
    std::string error_message;
    std::uint32_t error_offset = 0;
    LexErrorKind error_kind = LexErrorKind::None;
    // IndentationError / TabError rather than plain SyntaxError (CPython's
    // exception class for "unindent does not match ...", "unexpected indent"
    // style errors and tab inconsistency).
    bool error_is_indentation = false;
    std::uint32_t error_line = 0;  // 1-based line of error_offset (lone CR, LF and CRLF end lines)
    // The error was met inside an f-string: CPython then keeps its parser's
    // error rather than let an Eager one replace it.
    bool error_in_fstring = false;
};

}  // namespace qv::parser
