/*
 * Exposes template extraction to Python. It parses a template source, checks marker placement and
 * extracts the ordered marker records. From those records and the engine's registered surface
 * bundle it builds the structural inventory snapshot dict. The snapshot describes one template
 * with id 0 and one occurrence with id 0, plus one locator and one record per marker record, both
 * keyed by the record's position. compile_validate_source only parses and validates, then returns
 * None.
 */
#include "extract/extract_py.h"

#include <array>

#include "engine/engine_py.h"
#include "extract/validate.h"
#include "module/errors.h"
#include "module/pyvalue.h"
#include "module/function.h"
#include "pyast/parse_service.h"
#include "support/sha256.h"
#include "surfaces/surfaces_py.h"

namespace qv::extract {

using py::Ref;

std::uint32_t line_number_argument(const frame::Args& args, std::size_t index) {
    // A missing argument takes kDefaultLineNumber; a value above UINT32_MAX raises OverflowError
    // before the cast could truncate it, so 4294967296 raises.
    const std::uint64_t value = args.u64_or(index, kDefaultLineNumber);
    if (value > UINT32_MAX) py::raise(PyExc_OverflowError, "Python int too large for C unsigned int");
    return static_cast<std::uint32_t>(value);
}

std::string template_key(std::string_view source) {
    // The key is the first 16 hex digits of the source's SHA-256, so identical source text always
    // yields the same key.
    return "template:" + hash::sha256_hex(source).substr(0, 16);
}

ExtractedTemplate extract_template(std::string_view source, std::string_view filename, std::uint32_t line_number) {
    ExtractedTemplate out;
    // Parse errors raise before any record is built, and placement is checked on the parsed module
    // before the inventory is extracted.
    out.module = pyast::parse_source_or_raise(source, filename);
    check_marker_placement(out.module, source);
    out.records = extract_template_inventory(out.module, source, line_number);
    out.template_key = template_key(source);
    // The record count covers both the walked marker records and the template-level records.
    out.source_summary = source_summary(line_number, out.records.size());
    return out;
}

Ref structural_inventory_snapshot(const surfaces::SurfaceBundle& bundle, const ExtractedTemplate& extracted) {
    const std::vector<MarkerRecord>& records = extracted.records;
    Ref dict = py::new_dict();
    py::set_item(dict.get(), "schema", py::str("quorvel.structural-inventory.v1"));
    py::set_item(dict.get(), "surface_bundle", surfaces::surface_bundle_snapshot_dict(bundle));

    Ref templates = py::new_list();
    {
        Ref entry = py::new_dict();
        py::set_item(entry.get(), "record_count", py::u64(records.size()));
        py::set_item(entry.get(), "source_summary", py::str(extracted.source_summary));
        py::set_item(entry.get(), "template_id", py::u64(0));
        py::set_item(entry.get(), "template_key", py::str(extracted.template_key));
        py::append(templates.get(), entry);
    }
    py::set_item(dict.get(), "templates", templates);

    Ref locators = py::new_list();
    // Locator ids are record positions, so the record at index i gets locator i; parent locators
    // are always None here.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MarkerRecord& r = records[i];
        Ref entry = py::new_dict();
        py::set_item(entry.get(), "ast_path", py::str(r.ast_path));
        py::set_item(entry.get(), "authored_summary", py::str(r.authored_summary));
        py::set_item(entry.get(), "locator_id", py::u64(i));
        py::set_item(entry.get(), "materialization_anchor", py::str(r.operation()));
        py::set_item(entry.get(), "parent_locator_id", py::none());
        py::set_item(entry.get(), "role_key", py::str(r.role_key()));
        py::set_item(entry.get(), "template_id", py::u64(0));
        py::append(locators.get(), entry);
    }
    py::set_item(dict.get(), "locators", locators);

    Ref occurrences = py::new_list();
    {
        Ref entry = py::new_dict();
        py::set_item(entry.get(), "build_path", py::str_list(std::array<std::string_view, 1>{"Template"}));
        py::set_item(entry.get(), "occurrence_id", py::u64(0));
        py::set_item(entry.get(), "parent_occurrence_id", py::none());
        py::set_item(entry.get(), "template_id", py::u64(0));
        py::append(occurrences.get(), entry);
    }
    py::set_item(dict.get(), "occurrences", occurrences);

    Ref record_list = py::new_list();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MarkerRecord& r = records[i];
        Ref entry = py::new_dict();
        py::set_item(entry.get(), "code_owner", py::str_list(r.owner_path));
        py::set_item(entry.get(), "inventory_kind", py::str(r.inventory_kind()));
        py::set_item(entry.get(), "locator_id", py::u64(i));
        py::set_item(entry.get(), "occurrence_id", py::u64(0));
        // The record id is the pair [occurrence id, template record id], here [0, i].
        Ref record_id = py::new_list();
        py::append(record_id.get(), py::u64(0));
        py::append(record_id.get(), py::u64(i));
        py::set_item(entry.get(), "record_id", record_id);
        py::set_item(entry.get(), "resource_name", py::str(r.resource_name));
        py::set_item(entry.get(), "semantic_summary", py::str(r.semantic_summary));
        Ref state = py::new_dict();
        py::set_item(state.get(), "satisfied", py::boolean(false));
        py::set_item(state.get(), "visible", py::boolean(true));
        py::set_item(entry.get(), "state", state);
        py::set_item(entry.get(), "surface_key", py::str(r.surface_key()));
        py::set_item(entry.get(), "template_record_id", py::u64(i));
        py::append(record_list.get(), entry);
    }
    py::set_item(dict.get(), "records", record_list);

    // Edges, overlays, the materialization streams and diagnostics are all empty in this snapshot.
    py::set_item(dict.get(), "edges", py::new_list());
    py::set_item(dict.get(), "overlays", py::new_list());

    Ref materialization = py::new_dict();
    py::set_item(materialization.get(), "artifact_requests", py::new_list());
    py::set_item(materialization.get(), "debug_views", py::new_dict());
    py::set_item(materialization.get(), "hygiene_stream", py::new_list());
    py::set_item(materialization.get(), "operation_stream", py::new_list());
    py::set_item(materialization.get(), "root_occurrence_id", py::none());
    py::set_item(dict.get(), "materialization", materialization);

    py::set_item(dict.get(), "diagnostics", py::new_list());
    return dict;
}

namespace {

QV_FUNCTION(extract_template_snapshot,
            (engine::SharedEngineParam{"engine"}, frame::TextParam{"source"}, frame::OptionalTextParam{"filename"},
             LineNumberParam{"line_number"}),
            [](const engine::Engine& engine, std::string_view source, std::optional<std::string_view> filename,
               std::uint32_t line_number) {
                // The engine is borrowed shared for the whole call; a closed engine, or one with
                // no registered surface bundle, raises before the source is parsed.
                engine::ensure_open(engine);
                if (!engine.surface_bundle) throw SchemaError("surface bundle has not been registered");
                const ExtractedTemplate extracted =
                    extract_template(source, filename.value_or(kExtractionFilename), line_number);
                return structural_inventory_snapshot(*engine.surface_bundle, extracted);
            });

QV_FUNCTION(compile_validate_source, (frame::TextParam{"source"}, frame::OptionalTextParam{"filename"}),
            [](std::string_view source, std::optional<std::string_view> filename) {
                // Uses the default filename "<quorvel>" when none is given, and runs source
                // validation on the parsed module; it returns None on success and raises
                // otherwise.
                const ir::Module module = pyast::parse_source_or_raise(source, filename.value_or("<quorvel>"));
                validate_authored_source(module, source);
                return py::none();
            });

}  // namespace
}  // namespace qv::extract
