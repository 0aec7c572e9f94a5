// The source of an external literal, parsed: exactly one expression
// statement. A syntax error is the parser's own Python exception; otherwise
// "external literal source must contain exactly one expression" or
// "external literal source must be an expression" (SchemaError). Needs the
// interpreter lock.
#pragma once

#include <string_view>

#include "ir/ir.h"

namespace qv::materialize {

ir::Module parse_external_literal(std::string_view expression_source);

}  // namespace qv::materialize
