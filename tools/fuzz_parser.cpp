// libFuzzer entry point for the parser without Python (`make fuzz`): parses
// the input bytes as a module and puts every tree it gets through what the
// tree feeds below the boundary: node counting, the deep copy, the walks
// over every node, the names a statement list binds, the line index that
// turns ranges into positions, template extraction (marker placement,
// authored inserts, the inventory and the package), and, for a text that is
// a template, a composition of the template with itself: every hole filled
// from a second occurrence, overlays on its demands, the plan and the
// materialization. Any memory fault,
// undefined behaviour, crash, hang, broken invariant or error other than a
// schema error or stack exhaustion aborts the run with the input that caused
// it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "assembly/assembly.h"
#include "assembly/plan.h"
#include "engine/engine.h"
#include "engine/state_ops.h"
#include "extract/inventory.h"
#include "extract/validate.h"
#include "ir/bindings.h"
#include "ir/each_node.h"
#include "ir/ir.h"
#include "ir/line_index.h"
#include "materialize/materializer.h"
#include "store/template_entry.h"
#include "surfaces/vocabulary.h"
#include "package/build.h"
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

// The operation that fills a record of `kind`, or "" for none.
std::string_view filling_operation(std::string_view kind) {
    namespace op = qv::surfaces::operation;
    if (kind == "hole.block") return op::kSpliceBodyAtMarker;
    if (kind == "hole.expr") return op::kReplaceExpression;
    if (kind == "hole.params") return op::kSpliceParameters;
    if (kind == "hole.elif") return op::kAppendClause;
    if (kind == "hole.positional_variadic" || kind == "hole.named_variadic") return op::kSpliceCallArguments;
    return "";
}

qv::ir::Module parse_literal(std::string_view source) {
    qv::parser::ParseOutcome outcome = qv::parser::parse_module_ir(source, {});
    if (!outcome.ok) throw qv::SchemaError("literal does not parse");
    return std::move(outcome.module);
}

// Without a host there is no NFKC: identifiers built from text stay as
// written, as the parser leaves parsed ones here.
std::string identifier_as_written(std::string_view text) { return std::string(text); }

// The template composed with itself: occurrence 0 at the root, occurrence 1
// under it; each record of occurrence 0 gets an edge from occurrence 1 (or an
// overlay, for identifier and external demands), then the plan is built and
// the root materialized.
void compose_with_itself(qv::ir::Module module, qv::package::Package package) {
    using qv::engine::HandleKind;
    using qv::engine::HandleRecord;
    namespace op = qv::surfaces::operation;
    qv::engine::Engine engine = qv::engine::create_engine();
    qv::surfaces::SurfaceBundle bundle;
    for (std::string_view key : {op::kSpliceBodyAtMarker, op::kReplaceExpression, op::kSpliceParameters, op::kAppendClause,
                                 op::kSpliceCallArguments, op::kRewriteIdentifier, op::kLowerExternalRef, op::kGate,
                                 op::kKeepName, op::kManagedImport, op::kRename, op::kStripMarker})
        bundle.operations.push_back({std::string(key), 1, ""});
    qv::engine::register_bundle(engine, std::move(bundle));
    const std::size_t record_count = package.records.size();
    std::vector<std::string> kinds;
    for (const auto& record : package.records) kinds.emplace_back(package.tables.string_at(record.inventory_kind));
    const HandleRecord tmpl = qv::engine::append_template(
        engine, qv::store::entry_from_package(std::make_shared<const qv::package::Package>(std::move(package)),
                                              std::make_shared<const qv::ir::Module>(std::move(module))));
    HandleRecord state{HandleKind::AssemblyState, engine.owner_id};
    state.index = qv::engine::create_state(engine);
    HandleRecord occurrences[2];
    for (std::uint64_t i = 0; i < 2; ++i) {
        occurrences[i] = HandleRecord{HandleKind::Occurrence, engine.owner_id, state.index};
        occurrences[i].index = qv::engine::append_occurrence(
            engine, state, tmpl, [&] { return std::vector<std::string>{"o" + std::to_string(i)}; },
            i ? std::optional<HandleRecord>(occurrences[0]) : std::nullopt);
    }
    qv::materialize::ExternalLiterals literals;
    for (std::size_t r = 0; r < record_count && r < 16; ++r) {
        HandleRecord target{HandleKind::Record, engine.owner_id, state.index};
        target.occurrence_index = occurrences[0].index;
        target.template_record_index = r;
        const std::string_view kind = kinds[r];
        if (kind == "identifier.demand") {
            qv::engine::append_overlay(engine, state, target, "identifier", "renamed");
        } else if (kind == "external.bind") {
            literals[qv::engine::append_overlay(engine, state, target, "external", "e")] = "(1, x)";
        } else if (const std::string_view operation = filling_operation(kind); !operation.empty()) {
            qv::engine::append_edge(engine, state, target, occurrences[1], std::string(operation), 0);
        }
    }
    (void)qv::assembly::build_plan(engine, qv::engine::state_at(engine, state.index), 0);
    const qv::materialize::Composition composed = qv::materialize::materialize_state(
        engine, qv::engine::state_at(engine, state.index), 0, literals, parse_literal, identifier_as_written);
    (void)qv::ir::count_nodes(composed.module);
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
        qv::package::Package package = qv::package::extract_package(qv::package::PackageInputs{
            module, records, "sig", "template:0000000000000000", "compile line=1", line_number});
        compose_with_itself(qv::ir::clone(module), std::move(package));
    } catch (const qv::SchemaError&) {
        // A template the marker rules refuse, or a composition they refuse.
    } catch (const qv::StaleHandle&) {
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
