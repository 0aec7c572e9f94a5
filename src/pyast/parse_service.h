// Parsing from the Python boundary: owned copies of the text, the lock
// released around the parser, and failures turned into SyntaxError. Other
// boundary code that accepts source (extraction, validation,
// materialization) uses the same service.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ir/ir.h"
#include "parser/parse.h"
#include "support/interrupt.h"

namespace qv::pyast {

// Runs `work` with the interpreter lock released and returns its result.
// Nothing that touches Python objects may run inside.
//
// The lock is taken back by explicit calls on the normal and the exceptional
// path, not by a destructor. Once the interpreter is finalizing, taking the
// lock back ends any other thread with pthread_exit, whose forced unwinding
// terminates the process when it leaves a noexcept frame, and destructors
// are noexcept. The same holds for every caller up to the thread's start:
// none may be noexcept or swallow the unwinding (py::guarded lets it pass).
// A py::Ref destroyed by that unwinding is left unreleased
// (py::release_reference); the same ending meets a thread that waits for
// the lock in Python code the engine calls.
template <class Work>
auto without_lock(Work&& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    const interrupt::Scope no_signal_checks(nullptr);  // they need the lock
    PyThreadState* state = PyEval_SaveThread();
    try {
        result.emplace(work());
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
    PyEval_RestoreThread(state);
    return std::move(*result);
}

struct ParseRequest {
    // Reads the host's int_max_str_digits, with the lock held. `source_text`
    // is not copied: it must outlive the request. The text of an argument of
    // the running call qualifies (the caller's reference keeps the str, and
    // its UTF-8 form, alive while the lock is released); the parse copies
    // it into the tree's arena.
    ParseRequest(std::string_view source_text, std::string_view filename_text);
    std::string_view source;
    std::string filename;
    parser::ParseOptions options;
};

// Parses with the lock released.
parser::ParseOutcome parse_without_lock(const ParseRequest& request);

// Parses with the lock held (for callers that must keep it).
parser::ParseOutcome parse_with_lock(const ParseRequest& request);

// The module of a successful outcome (identifiers NFKC-normalized where
// needed), or SyntaxError "{description} at byte offset {offset} in {filename}".
ir::Module finish_parse(const ParseRequest& request, parser::ParseOutcome outcome);

// The form CPython stores an identifier in (PEP 3131): its NFKC form, by the
// host's unicodedata, when NFKC may change it; the text itself otherwise.
// Parsed trees get it from finish_parse; identifiers the engine builds from
// other text (literal references, overlay labels, keyword names) get it
// here. Lock held.
std::string normalized_identifier(std::string_view text);

// parse + finish in one step, lock held: for the engine's own snippets.
ir::Module parse_source_or_raise(std::string_view source, std::string_view filename);

}  // namespace qv::pyast
