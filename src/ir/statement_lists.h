// The statement lists a statement holds directly, in field order, each with
// where it sits and whether Python requires it to hold a statement: the
// accessor is generated (each_statement_list in ir_visit.gen.h) from the
// statement-list fields of the node description, handler and match-case
// bodies included. Walks that enter only some statements' lists say which
// with a StatementKinds set at the call.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::ir {

static_assert(kStmtKindCount <= 64, "StatementKinds holds one bit per statement kind");

// A set of statement kinds, for a walk's policy of which statements it
// enters.
class StatementKinds {
public:
    constexpr StatementKinds(std::initializer_list<StmtKind> kinds) noexcept {
        for (StmtKind kind : kinds) bits_ |= bit(kind);
    }
    constexpr bool contains(StmtKind kind) const noexcept { return (bits_ & bit(kind)) != 0; }

private:
    static constexpr std::uint64_t bit(StmtKind kind) noexcept { return std::uint64_t{1} << static_cast<unsigned>(kind); }
    std::uint64_t bits_ = 0;
};

}  // namespace qv::ir
