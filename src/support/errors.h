// Error types of the engine core. They carry no Python state: the call frame
// turns them into the Python exceptions of the error model.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a person sees beside a message: short lines that say where and why,
// added to the Python exception as notes (BaseException.add_note) while the
// message itself stays as callers match it. Written only on the failure
// path, and bounded: at most kMaxNotes lines of at most kMaxNoteLength bytes.
struct ErrorNotes {
    static constexpr std::size_t kMaxNotes = 8;
    static constexpr std::size_t kMaxNoteLength = 300;

    std::vector<std::string> lines;

    void add(std::string_view line) {
        if (lines.size() >= kMaxNotes) return;
        if (line.size() <= kMaxNoteLength) {
            lines.emplace_back(line);
            return;
        }
        std::size_t cut = kMaxNoteLength - 3;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        lines.emplace_back(std::string(line.substr(0, cut)) + "...");
    }
};

// Invalid caller data or engine state: ValueError "native schema error: ...".
// Code that knows the context (which entry, which occurrence) catches it on
// its way out, adds notes and rethrows it.
struct SchemaError : std::runtime_error {
    explicit SchemaError(const std::string& detail) : std::runtime_error(detail) {}
    ErrorNotes notes;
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
