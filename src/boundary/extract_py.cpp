/*
 * Extracts one template source into marker records and turns them into a structural-inventory
 * snapshot, and exposes that path and a validation-only entry to Python. extract_template parses
 * the source, checks marker placement over the whole module, walks it into records, then derives
 * the key and summary. It polls for interrupts between these stages. structural_inventory_snapshot
 * then writes one template row, one locator row per record, one occurrence row and one record row
 * per record through an InventoryWriter. The template and the occurrence both get id 0, and each
 * marker's position i serves as its locator and record id.
 */
#include "boundary/extract_py.h"

#include "boundary/engine_py.h"
#include "extract/validate.h"
#include "py/exceptions.h"
#include "py/pyvalue.h"
#include "py/function.h"
#include "pyast/parse_service.h"
#include "support/sha256.h"
#include "boundary/store_py.h"

namespace qv::extract {

using py::Ref;

// An absent argument gives 1; for example 4294967295 passes, while 4294967296 raises OverflowError
// before the narrowing cast.
std::uint32_t line_number_argument(const frame::Args& args, std::size_t index) {
    const std::uint64_t value = args.u64_or(index, kDefaultLineNumber);
    if (value > UINT32_MAX) py::raise(PyExc_OverflowError, "Python int too large for C unsigned int");
    return static_cast<std::uint32_t>(value);
}

std::string template_key(std::string_view source) {
    // Keeps 16 of the 64 hex digits.
    return "template:" + hash::sha256_hex(source).substr(0, 16);
}

ExtractedTemplate extract_template(std::string_view source, std::string_view filename, std::uint32_t line_number) {
    ExtractedTemplate out;
    out.module = pyast::parse_source_or_raise(source, filename);
    interrupt::poll();
    // Placement is checked over the whole module before the walk, so a violation stops extraction
    // before any record exists.
    check_marker_placement(out.module, source);
    interrupt::poll();
    out.records = extract_template_inventory(out.module, source, line_number);
    out.template_key = template_key(source);
    // The summary takes the record count after the walk, so it matches the rows written below.
    out.source_summary = source_summary(line_number, out.records.size());
    return out;
}

Ref structural_inventory_snapshot(const surfaces::SurfaceBundle& bundle, const ExtractedTemplate& extracted) {
    // A single static path shared by every occurrence row this function writes.
    static const std::vector<std::string> kBuildPath{"Template"};
    const std::vector<MarkerRecord>& records = extracted.records;
    store::InventoryWriter out(bundle);
    out.add(store::TemplateRow{.record_count = records.size(),
                               .source_summary = extracted.source_summary,
                               .template_id = 0,
                               .template_key = extracted.template_key});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MarkerRecord& r = records[i];
        // Locator ids are the record positions 0 to n-1, all top-level with no parent.
        out.add(store::LocatorRow{.ast_path = r.ast_path,
                                  .authored_summary = r.authored_summary,
                                  .locator_id = i,
                                  .materialization_anchor = r.operation(),
                                  .parent_locator_id = std::nullopt,
                                  .role_key = r.role_key(),
                                  .template_id = 0});
    }
    // Exactly one occurrence, id 0 and no parent, to which every record row below is tied.
    out.add(store::OccurrenceRow{
        .build_path = kBuildPath, .occurrence_id = 0, .parent_occurrence_id = std::nullopt, .template_id = 0});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MarkerRecord& r = records[i];
        // locator_id and template_record_id are both i, so record i points at locator i; every
        // record starts unsatisfied.
        out.add(store::RecordRow{.code_owner = r.owner_path,
                                 .inventory_kind = r.inventory_kind(),
                                 .locator_id = i,
                                 .occurrence_id = 0,
                                 .resource_name = r.resource_name,
                                 .semantic_summary = r.semantic_summary,
                                 .satisfied = false,
                                 .surface_key = r.surface_key(),
                                 .template_record_id = i});
    }
    return out.finish();
}

namespace {

QV_FUNCTION(extract_template_snapshot,
            (engine::SharedEngineParam{"engine"}, frame::TextParam{"source"}, frame::OptionalTextParam{"filename"},
             LineNumberParam{"line_number"}),
            [](const engine::Engine& engine, std::string_view source, std::optional<std::string_view> filename,
               std::uint32_t line_number) {
                engine::ensure_open(engine);
                // The registered bundle is required because the inventory writer is built from it.
                if (!engine.surface_bundle) throw SchemaError("surface bundle has not been registered");
                const ExtractedTemplate extracted =
                    extract_template(source, filename.value_or(kExtractionFilename), line_number);
                return structural_inventory_snapshot(*engine.surface_bundle, extracted);
            });

QV_FUNCTION(compile_validate_source, (frame::TextParam{"source"}, frame::OptionalTextParam{"filename"}),
            [](std::string_view source, std::optional<std::string_view> filename) {
                // Needs no engine and defaults to "<quorvel>", not the extraction default; it
                // returns None on success and otherwise raises from parse or validation.
                const ir::Module module = pyast::parse_source_or_raise(source, filename.value_or("<quorvel>"));
                validate_authored_source(module, source);
                return py::none();
            });

}  // namespace
}  // namespace qv::extract
