// What the boundary lends materialization for text that does not come from
// a parsed template.
//
// The source of an external literal, parsed: exactly one expression
// statement. A syntax error is the parser's own Python exception; otherwise
// "external literal source must contain exactly one expression" or
// "external literal source must be an expression" (SchemaError). Needs the
// interpreter lock.
#pragma once

#include <string>
#include <string_view>

#include "ir/ir.h"

namespace qv::materialize {

ir::Module parse_external_literal(std::string_view expression_source);

// The form an identifier takes when the engine builds it from text (a
// literal reference's dotted string, an overlay's label, a dict key that
// becomes a keyword argument): the form every parsed identifier is stored in,
// NFKC (PEP 3131). Computing it needs the host's unicodedata, so the boundary
// passes its own (pyast::normalized_identifier) down; the same text then
// names the same identifier whether it was parsed or built.
using IdentifierNormalizer = std::string (*)(std::string_view text);

}  // namespace qv::materialize
