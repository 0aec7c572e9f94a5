// Python side of template extraction, shared with package extraction: the
// `line_number` argument, the whole extraction of one template source
// (parse, placement rules, walk) and the structural-inventory snapshot dict.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/inventory.h"
#include "ir/ir.h"
#include "py/callframe.h"
#include "py/pyref.h"
#include "surfaces/surface_bundle.h"

namespace qv::extract {

// The file name extraction reports parse errors under when none is given.
inline constexpr std::string_view kExtractionFilename = "<quorvel-native>";

// A `line_number` parameter: a non-negative int of at most 32 bits (absent:
// 1); larger values raise OverflowError as CPython's own conversion does.
inline constexpr std::uint32_t kDefaultLineNumber = 1;
std::uint32_t line_number_argument(const frame::Args& args, std::size_t index);

// The same as a parameter kind (py/function.h).
struct LineNumberParam {
    const char* name;

    std::uint32_t convert(const frame::Args& a, std::size_t i) const { return line_number_argument(a, i); }
    std::optional<std::string> default_text() const { return std::to_string(kDefaultLineNumber); }
};

// "template:" and the first 16 hex digits of the SHA-256 of the text's UTF-8
// bytes. Hashed in C++ with the interpreter lock kept: extraction holds the
// engine borrowed, and letting the lock go would let other threads' calls on
// that engine fail with "Already borrowed".
std::string template_key(std::string_view source);

struct ExtractedTemplate {
    ir::Module module;
    std::vector<MarkerRecord> records;
    std::string template_key;
    std::string source_summary;  // "compile line={line_number} records={count}"
};

// Parses `source` with the interpreter lock held (SyntaxError on failure),
// runs the placement rules over the whole module, then the extraction walk
// and the template-level records (SchemaError on a rule violation).
ExtractedTemplate extract_template(std::string_view source, std::string_view filename, std::uint32_t line_number);

// The structural-inventory snapshot of one extracted template.
py::Ref structural_inventory_snapshot(const surfaces::SurfaceBundle& bundle, const ExtractedTemplate& extracted);

}  // namespace qv::extract
