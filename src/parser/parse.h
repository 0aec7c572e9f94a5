// Parse service: Python 3.12 source text -> native IR, or a description and
// byte offset of the first error. Runs without the interpreter lock; never
// touches Python objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ir/ir.h"

namespace qv::parser {

struct ParseOptions {
    // sys.get_int_max_str_digits() of the host, read before the parse; 0 means
    // unlimited.
    std::uint64_t int_max_str_digits = 4300;
    // Minor version of the host Python 3 whose ast.parse the trees must
    // equal; a few position and f-string details changed after 3.12.
    std::uint32_t host_minor_version = 12;
};

struct ParseFailure {
    std::string description;
    std::uint32_t offset = 0;
};

struct ParseOutcome {
    bool ok = false;
    ir::Module module;
    ParseFailure error;
    // Some identifier contains characters that NFKC may change; the boundary
    // normalizes identifiers (it needs the host's unicodedata for that).
    bool needs_nfkc = false;
    // Measures of the parser's work that tests can bound: tokens the grammar
    // consumed, those read again after backtracking included, and nodes it
    // built, those of abandoned attempts included, against the number of
    // tokens the lexer produced.
    std::size_t tokens_read = 0;
    std::size_t nodes_built = 0;
    std::size_t token_count = 0;
};

ParseOutcome parse_module_ir(std::string_view source, const ParseOptions& options);

}  // namespace qv::parser
