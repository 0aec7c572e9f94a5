// The final clean-up of a materialized module: authoring markers that only
// make sense inside a template are removed or lowered, statement list by
// statement list (every nested one with its own three passes):
// 1. the names import requests (`quorvel_pyimport(...)`) ask for;
// 2. local bindings of those names move aside to "{name}__quorvel_scoped_{n}";
// 3. the list is rewritten: unfilled `with quorvel_hole(...) as
//    quorvel_fallback:` blocks become their body, import requests become
//    imports, boundary marker calls go, and unfilled parameter holes leave
//    their functions.
// A body that Python requires to be non-empty and that the clean-up (or an
// empty splice before it) left empty gets a single `pass`, so that the
// result always compiles.
#pragma once

#include <cstdint>
#include <vector>

#include "ir/ir.h"
#include "materialize/external_literal.h"
#include "materialize/pending.h"

namespace qv::materialize {

// Finished lists: a materialized module's statement lists are marked
// (ir::Seq::mark) once it is cleaned up and its literal references are
// lowered. When it is spliced into a parent, the parent's pass need not
// enter them again, as long as nothing rewrote identifiers since.
struct CleanupOptions {
    // Skip lists that are already marked.
    bool trust_marks = false;
    // Receives the block of every non-empty list the clean-up rewrote, for
    // the caller to mark when the module is finished (mark_finished).
    std::vector<void*>* finished = nullptr;
    // Block splices parked behind stand-ins: a list with import requests is
    // expanded before its bindings are read, and a stand-in that holds
    // nothing leaves its list.
    PendingSplices* pending = nullptr;
    // Counts the statements the clean-up rewrites and the nodes its
    // collision renames visit, for tests of how the work grows.
    std::uint64_t* work = nullptr;
    // The identifiers of literal references lowered in `with` items; a
    // module that holds any needs it.
    IdentifierNormalizer normalize = nullptr;
};

// Cleans `module.body` in place. Failures are SchemaError (import requests
// of the wrong shape, checked for a whole list before it changes) or
// stack::Exhausted for lists nested too deeply for the thread's stack.
void clean_up(ir::Module& module, const CleanupOptions& options = {});

// Gives every statement list that Python requires to be non-empty (the body
// of a def, class, loop, if, with, try, handler or match case) and that is
// empty a single `pass`, and changes nothing else: what an export of a tree
// that is not cleaned up needs to compile. Takes bounded C stack at any depth.
void fill_required_bodies(ir::Module& module);

// Marks the lists `clean_up` reported.
void mark_finished(const std::vector<void*>& blocks);

// A compound statement whose nested statement lists are finished (its first
// one is marked).
bool is_finished(const ir::Stmt& statement);

}  // namespace qv::materialize
