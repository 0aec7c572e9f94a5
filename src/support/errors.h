// Error types of the engine core. They carry no Python state: the call frame
// turns them into the Python exceptions of the error model.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

// Invalid caller data or engine state: ValueError "native schema error: ...".
struct SchemaError : std::runtime_error {
    explicit SchemaError(const std::string& detail) : std::runtime_error(detail) {}
};

// A handle or index that names nothing: RuntimeError "native stale handle: ...".
struct StaleHandle : std::runtime_error {
    explicit StaleHandle(const std::string& detail) : std::runtime_error(detail) {}
};

// A broken internal invariant: raised as the internal-failure exception, which
// derives from BaseException so that `except Exception` does not swallow it.
struct InternalFailure : std::runtime_error {
    explicit InternalFailure(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace qv
