// Block splices parked during one materialization. The statements a block
// source brings wait in a side table behind one stand-in statement: a `pass`
// whose range starts after it ends, which no parsed statement has. A parent
// list therefore grows by one statement per splice, not by the whole run,
// and a pass over it at every level of a chain sees one statement, not the
// chain below. Stand-ins are expanded once at the end, or earlier wherever
// a pass must see the spliced statements themselves (renames, bindings).
#pragma once

#include <cstdint>
#include <vector>

#include "ir/ir.h"

namespace qv::materialize {

class PendingSplices {
public:
    // A stand-in holding `statements` (possibly none), which live in an
    // arena the caller keeps alive until expansion.
    ir::Stmt park(std::vector<ir::Stmt> statements);

    static bool is_stand_in(const ir::Stmt& statement) noexcept;
    // The stand-in holds no statements.
    bool holds_nothing(const ir::Stmt& stand_in) const;

    // Replaces every stand-in in `list`, and in every list nested below it,
    // with the statements it holds, recursively. New lists go to `arena`; a
    // marked list keeps its mark. Takes bounded C stack at any depth.
    void expand(ir::Seq<ir::Stmt>& list, ir::Arena& arena);

    // A deep copy of `statement` into `arena` in which every stand-in holds
    // copies of its statements, so that the copy shares nothing.
    ir::Stmt copy(const ir::Stmt& statement, ir::Arena& arena);

private:
    std::vector<std::vector<ir::Stmt>> parked_;
};

}  // namespace qv::materialize
