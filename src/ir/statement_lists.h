// The statement lists a statement holds directly, in field order, each with
// whether Python requires it to hold a statement: one table for the walks
// that enter nested lists without caring about other fields.
#pragma once

#include "ir/ir.h"

namespace qv::ir {

// Calls f(list, required) for each statement list directly inside `s`.
template <class F>
void each_statement_list(Stmt& s, F&& f) {
    auto handled = [&](auto& n) {
        f(n.body, true);
        for (ExceptHandler& h : n.handlers) f(h.body, true);
        f(n.orelse, false);
        f(n.finalbody, false);
    };
    auto looped = [&](auto& n) {
        f(n.body, true);
        f(n.orelse, false);
    };
    switch (s.kind()) {
    case StmtKind::FunctionDef: f(s.as<FunctionDef>().body, true); break;
    case StmtKind::AsyncFunctionDef: f(s.as<AsyncFunctionDef>().body, true); break;
    case StmtKind::ClassDef: f(s.as<ClassDef>().body, true); break;
    case StmtKind::For: looped(s.as<For>()); break;
    case StmtKind::AsyncFor: looped(s.as<AsyncFor>()); break;
    case StmtKind::While: looped(s.as<While>()); break;
    case StmtKind::If: looped(s.as<If>()); break;
    case StmtKind::With: f(s.as<With>().body, true); break;
    case StmtKind::AsyncWith: f(s.as<AsyncWith>().body, true); break;
    case StmtKind::Match:
        for (MatchCase& c : s.as<Match>().cases) f(c.body, true);
        break;
    case StmtKind::Try: handled(s.as<Try>()); break;
    case StmtKind::TryStar: handled(s.as<TryStar>()); break;
    default: break;
    }
}

}  // namespace qv::ir
