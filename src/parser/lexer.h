// Token source of the parser: one pass over the UTF-8 bytes of a module.
//
// The whole source is tokenized before parsing starts (see token.h). The token
// stream follows CPython 3.12's tokenizer as the grammar sees it:
//  - comments, blank lines and newlines inside brackets produce no tokens;
//  - a logical line ends with Newline; Indent/Dedent come before the first
//    token of a line; at the end: Newline (if the last logical line has
//    tokens), the pending Dedents, then EndMarker;
//  - LF, CRLF and a lone CR all end a line (CPython translates CR and CRLF to
//    LF before tokenizing), both for line structure and inside strings;
//  - f-strings are split per PEP 701 into FStringStart, FStringMiddle pieces,
//    ordinary tokens for the replacement fields (with Colon, Exclamation,
//    Equal and RBrace where CPython emits them) and FStringEnd. Literal text
//    that contains "{{" or "}}" is cut after the first brace of the pair and
//    the second brace is skipped, as CPython does, so every FStringMiddle is
//    decoded as plain text (decode_fstring_middle). Pieces may be empty
//    where CPython's tokenizer makes them empty: in a format specifier, where
//    the grammar turns each piece into its own constant (CPython 3.12:
//    f"{x:{{}}}" -> [Constant(''), FormattedValue({}), Constant('')],
//    f"{x:\N{BULLET}}" -> [Constant('\u2022'), Constant('')]), and
//    before a lone '}' error.
//  - a "\N{...}" escape in a non-raw f-string ends its FStringMiddle piece
//    (CPython does the same), so a piece never splits such an escape.
//  - on the first lexical error the stream ends with an Error token whose
//    range is empty at error_offset; see TokenStream and LexErrorKind.
// Identifiers are validated (PEP 3131, XID_Start/XID_Continue) but not
// normalized; see literals.h for NFKC.
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/token.h"

namespace qv::parser {

struct LexOptions {
    // Bracket nesting limit; CPython's tokenizer refuses the 201st level with
    // "too many nested parentheses".
    std::uint32_t max_nesting = 200;
    // sys.get_int_max_str_digits() read by the caller before the parse; 0
    // means unlimited. Used by decode_number, not by lex().
    std::uint64_t int_max_str_digits = 4300;
};

// Tokenizes a whole module. Never reads outside `source`; memory is linear in
// its size. Sources larger than 4 GiB - 1 byte are refused with an Error.
TokenStream lex(std::string_view source, const LexOptions& options = {});

// Stable upper-case name of a token kind ("NAME", "LPAR", "KW_IF", ...), used
// by tools and tests.
const char* token_kind_name(Tok kind);

// Source text of a token.
inline std::string_view token_text(std::string_view source, const Token& tok) {
    return source.substr(tok.start, tok.end - tok.start);
}

}  // namespace qv::parser
