// Whole compositions: an assembly state turned into one module. Starting
// from a root occurrence, every occurrence reachable through edges is
// materialized bottom-up: a copy of its template, its incoming edges applied
// group by group, its overlays, the final clean-up and the lowering of
// literal references.
//
// The occurrence graph is walked with an explicit stack, so a chain of any
// length takes bounded C stack. A materialized occurrence is kept until its
// last use as an edge source; earlier uses copy from it, the last one takes
// its nodes over, so a chain costs time linear in its size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/assembly_state.h"
#include "ir/ir.h"
#include "materialize/external_literal.h"
#include "store/catalog.h"

namespace qv::materialize {

// Overlay index → expression source, from the caller's `external_literals`.
using ExternalLiterals = std::map<std::uint64_t, std::string>;

// Parses an external literal's source into a module whose one statement is
// an expression statement, or throws (the boundary supplies it: a syntax
// error is the parser's own Python exception).
using LiteralParser = std::function<ir::Module(std::string_view)>;

// The root of a materialization: `requested` when given ("unknown native
// occurrence handle" past the end), else the first occurrence without a
// parent ("native assembly state has no root occurrence").
std::uint64_t root_occurrence(const assembly::AssemblyState& state, std::optional<std::uint64_t> requested);

// A materialized module and the arenas of the sources whose nodes it took
// over; they must live as long as the module.
struct Composition {
    ir::Module module;
    std::vector<ir::Arena> retained;
};

// Materializes `root` and everything it reaches. The catalog and the state
// are only read. Every failure throws; nothing partial is returned.
// Identifiers built from text (literal references, overlay labels, keyword
// names from dict keys) take the form `normalize` gives them.
Composition materialize_state(const store::Catalog& catalog, const assembly::AssemblyState& state,
                              std::uint64_t root, const ExternalLiterals& literals,
                              const LiteralParser& parse_literal, IdentifierNormalizer normalize);

}  // namespace qv::materialize
