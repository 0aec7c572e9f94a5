// Parsing from the Python boundary: owned copies of the text, the lock
// released around the parser, and failures turned into SyntaxError. Other
// boundary code that accepts source (extraction, validation,
// materialization) uses the same service.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "ir/ir.h"
#include "parser/parse.h"

namespace qv::pyast {

// Releases the interpreter lock for the lifetime of the object. Nothing that
// touches Python objects may run inside.
class LockRelease {
public:
    LockRelease() : state_(PyEval_SaveThread()) {}
    ~LockRelease() { PyEval_RestoreThread(state_); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

private:
    PyThreadState* state_;
};

struct ParseRequest {
    // Copies the text out of Python objects, and reads the host's
    // int_max_str_digits, with the lock held.
    ParseRequest(std::string_view source_text, std::string_view filename_text);
    std::string source;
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

// parse + finish in one step, lock held: for the engine's own snippets.
ir::Module parse_source_or_raise(std::string_view source, std::string_view filename);

}  // namespace qv::pyast
