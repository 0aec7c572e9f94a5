// libFuzzer entry point for the parser without Python (`make fuzz`): parses
// the input bytes as a module and puts every tree it gets through what the
// tree feeds below the boundary: node counting, the deep copy, the walks
// over every node, the names a statement list binds, the line index that
// turns ranges into positions, and template extraction (marker placement,
// authored inserts, the inventory and the package). Any memory fault,
// undefined behaviour, crash, hang, broken invariant or error other than a
// schema error or stack exhaustion aborts the run with the input that caused
// it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "extract/inventory.h"
#include "extract/validate.h"
#include "ir/bindings.h"
#include "ir/each_node.h"
#include "ir/ir.h"
#include "ir/line_index.h"
#include "package/extract.h"
#include "parser/parse.h"
#include "support/errors.h"
#include "support/stack_limit.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_parser: %s\n", what);
    std::abort();
}

// Every located node lies inside the parsed text; its position is where the
// line index puts it. Returns the number of nodes met.
std::uint64_t check_tree(const qv::ir::Module& module, std::size_t source_size) {
    const qv::ir::LineIndex lines(module.source.view());
    std::uint64_t met = 0;
    qv::ir::for_each_node(module, [&](const auto& node) {
        ++met;
        if constexpr (requires { node.range; }) {
            if (node.range.start > node.range.end || node.range.end > source_size) fail("node range outside the source");
            if (lines.position(node.range.start).line > lines.position(node.range.end).line)
                fail("node ends on a line before its start");
        }
    });
    return met;
}

// What registering the text as a template runs after the parse. Identifiers
// are not NFKC-normalized here (that takes the host's unicodedata): the
// walks must hold on any identifier text.
void extract_template(const qv::ir::Module& module, std::string_view text) {
    try {
        (void)qv::extract::find_placement_error(module, text);
        (void)qv::extract::find_authored_insert(module, text);
        const std::uint32_t line_number = 1 + static_cast<std::uint32_t>(text.size() % 7);
        qv::extract::check_marker_placement(module, text);
        const std::vector<qv::extract::MarkerRecord> records =
            qv::extract::extract_template_inventory(module, text, line_number);
        for (const qv::extract::MarkerRecord& record : records)
            if (record.ast_path.empty()) fail("a record without an AST path");
        (void)qv::package::extract_package(qv::package::PackageInputs{
            module, records, "sig", "template:0000000000000000", "compile line=1", line_number});
    } catch (const qv::SchemaError&) {
        // A template the marker rules refuse.
    } catch (const qv::stack::Exhausted&) {
    }
}

void exercise(std::string_view text, const qv::parser::ParseOptions& options) {
    qv::parser::ParseOutcome outcome = qv::parser::parse_module_ir(text, options);
    if (!outcome.ok) {
        if (outcome.error.offset > text.size()) fail("error offset beyond the source");
        if (outcome.error.description.empty()) fail("error without a description");
        return;
    }
    if (outcome.module.source.view() != text) fail("the module's source is not the text parsed");
    const std::uint64_t total = qv::ir::count_nodes(outcome.module).total();
    const std::uint64_t met = check_tree(outcome.module, text.size());
    std::vector<qv::ir::Text> bound;
    qv::ir::collect_bound_names(outcome.module.body, bound);
    extract_template(outcome.module, text);
    try {
        qv::ir::Module copy = qv::ir::clone(outcome.module);
        if (qv::ir::count_nodes(copy).total() != total) fail("a copied tree counts differently");
        if (check_tree(copy, text.size()) != met) fail("a copied tree walks differently");
        std::vector<qv::ir::Text> bound_in_copy;
        qv::ir::collect_bound_names(copy.body, bound_in_copy);
        if (bound_in_copy.size() != bound.size()) fail("a copied tree binds different names");
        for (std::size_t i = 0; i < bound.size(); ++i)
            if (!(bound[i] == bound_in_copy[i])) fail("a copied tree binds different names");
    } catch (const qv::stack::Exhausted&) {
        // A tree deeper than this thread's stack allows is refused cleanly.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The host's version and digit limit change a few accepted forms; the
    // input's length picks them so that every input replays the same way.
    qv::parser::ParseOptions options;
    options.host_minor_version = 12 + static_cast<std::uint32_t>(size % 2);
    options.int_max_str_digits = size % 3 == 0 ? 0 : 4300;
    exercise(text, options);
    return 0;
}
