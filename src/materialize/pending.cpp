/*
 * Splices runs of statements into statement lists in two steps. park stores a run and returns a
 * Pass whose range start is the uint32 maximum and whose end is the run's index. expand then
 * replaces each such Pass with its run, runs nested inside runs included, and searches every
 * nested statement list. copy duplicates a statement and gives each parked run reachable from it a
 * fresh copy, so the original and the copy never point at the same run.
 */
#include "materialize/pending.h"

#include <cstring>
#include <limits>
#include <utility>

#include "ir/statement_lists.h"
#include "support/errors.h"

namespace qv::materialize {
namespace {

constexpr std::uint32_t kStandInStart = std::numeric_limits<std::uint32_t>::max();

}  // namespace

ir::Stmt PendingSplices::park(std::vector<ir::Stmt> statements) {
    // The run index is kept below the uint32 maximum, so is_stand_in's end-below-start test can
    // tell an index from the marker value.
    if (parked_.size() >= kStandInStart) throw InternalFailure("too many parked block splices");
    const auto id = static_cast<std::uint32_t>(parked_.size());
    parked_.push_back(std::move(statements));
    // The first park returns a Pass with range {max, 0}, the second {max, 1}.
    return ir::Stmt(ir::Range{kStandInStart, id}, ir::Pass{});
}

bool PendingSplices::is_stand_in(const ir::Stmt& s) noexcept {
    return s.kind() == ir::StmtKind::Pass && s.range.start == kStandInStart && s.range.end < kStandInStart;
}

// at() throws for an index no park returned.
bool PendingSplices::holds_nothing(const ir::Stmt& stand_in) const { return parked_.at(stand_in.range.end).empty(); }

void PendingSplices::expand(ir::Seq<ir::Stmt>& root, ir::Arena& arena) {
    std::vector<ir::Seq<ir::Stmt>*> lists{&root};
    std::vector<ir::Stmt> flat;
    // (parked run, next statement in it) while a run is being inlined
    std::vector<std::pair<const std::vector<ir::Stmt>*, std::size_t>> runs;
    while (!lists.empty()) {
        ir::Seq<ir::Stmt>& list = *lists.back();
        lists.pop_back();
        bool any = false;
        // A list that holds no marker Pass is left as it is and not rebuilt.
        for (const ir::Stmt& s : list) any = any || is_stand_in(s);
        if (any) {
            flat.clear();
            for (ir::Stmt& s : list) {
                if (!is_stand_in(s)) {
                    flat.push_back(std::move(s));
                    continue;
                }
                runs.emplace_back(&parked_.at(s.range.end), 0);
                // Nested parked runs are inlined depth-first through the `runs` stack. For a root
                // [a, P0], with run 0 = [b, P1, c] and run 1 = [d], the root becomes [a, b, d, c].
                while (!runs.empty()) {
                    auto& [run, next] = runs.back();
                    if (next == run->size()) {
                        runs.pop_back();
                        continue;
                    }
                    const ir::Stmt& inner = (*run)[next++];
                    if (is_stand_in(inner)) {
                        runs.emplace_back(&parked_.at(inner.range.end), 0);
                        continue;
                    }
                    ir::Stmt taken;
                    // The parked run is reached through a const reference, so its statement is
                    // taken by a byte copy instead of a move.
                    std::memcpy(static_cast<void*>(&taken), static_cast<const void*>(&inner), sizeof(ir::Stmt));
                    flat.push_back(std::move(taken));
                }
            }
            const bool marked = list.marked();
            // The flattened list is rebuilt in the arena and keeps the finished mark the old list
            // carried.
            list = arena.seq(flat.data(), flat.size());
            if (marked) list.mark();
        }
        // Nested lists are queued after the rebuild, so lists inside the inlined statements are
        // searched too.
        for (ir::Stmt& s : list) ir::each_statement_list(s, [&](ir::Seq<ir::Stmt>& nested, bool) { lists.push_back(&nested); });
    }
}

ir::Stmt PendingSplices::copy(const ir::Stmt& statement, ir::Arena& arena) {
    ir::Stmt out = ir::clone(statement, arena);
    // Every statement of the copy that may hold stand-ins: the copy itself,
    // those in its lists, and those parked behind its stand-ins (each run
    // copied first, so that no two stand-ins share one).
    std::vector<ir::Stmt*> work{&out};
    while (!work.empty()) {
        ir::Stmt& s = *work.back();
        work.pop_back();
        if (is_stand_in(s)) {
            std::vector<ir::Stmt> run;
            for (const ir::Stmt& inner : parked_.at(s.range.end)) run.push_back(ir::clone(inner, arena));
            // Each parked run reached from the copy is cloned and parked again, and the copy's
            // marker is pointed at the new index.
            s = park(std::move(run));
            for (ir::Stmt& inner : parked_.back()) work.push_back(&inner);
            continue;
        }
        ir::each_statement_list(s, [&](ir::Seq<ir::Stmt>& nested, bool) {
            for (ir::Stmt& inner : nested) work.push_back(&inner);
        });
    }
    return out;
}

}  // namespace qv::materialize
