// Python side of the template store: registration from a structural-inventory
// snapshot dict, and the one writer of such dicts (extraction and assembly
// states both write them).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/pyref.h"
#include "module/pyvalue.h"
#include "store/template_entry.h"
#include "surfaces/surface_bundle.h"

namespace qv::store {

// Reads a structural-inventory snapshot in the documented order of checks.
// `locator_base` is not set.
TemplateEntry read_template_snapshot(PyObject* snapshot);

// The rows of a structural-inventory snapshot. Each row kind is written by
// one function of InventoryWriter, keys in sorted order; `record_id` and
// `target_record_id` are written [occurrence_id, template_record_id].
struct TemplateRow {
    std::uint64_t record_count;
    std::string_view source_summary;
    std::uint64_t template_id;
    std::string_view template_key;
};

struct LocatorRow {
    std::string_view ast_path;
    std::string_view authored_summary;
    std::uint64_t locator_id;
    std::string_view materialization_anchor;
    std::optional<std::uint64_t> parent_locator_id;
    std::string_view role_key;
    std::uint64_t template_id;
};

struct OccurrenceRow {
    const std::vector<std::string>& build_path;
    std::uint64_t occurrence_id;
    std::optional<std::uint64_t> parent_occurrence_id;
    std::uint64_t template_id;
};

struct RecordRow {
    const std::vector<std::string>& code_owner;
    std::string_view inventory_kind;
    std::uint64_t locator_id;
    std::uint64_t occurrence_id;
    std::string_view resource_name;
    std::string_view semantic_summary;
    bool satisfied;  // state: {"satisfied": satisfied, "visible": not satisfied}
    std::string_view surface_key;
    std::uint64_t template_record_id;
};

struct EdgeRow {
    std::uint64_t edge_id;
    std::string_view operation_key;
    std::int64_t order;
    std::uint64_t source_occurrence_id;
    std::uint64_t target_occurrence_id;
    std::uint64_t target_template_record_id;
};

struct OverlayRow {
    std::string_view kind;
    std::uint64_t overlay_id;
    std::string_view source_label;
    std::uint64_t target_occurrence_id;
    std::uint64_t target_template_record_id;
};

// [occurrence_id, template_record_id], the list form of a record id.
py::Ref record_id_list(std::uint64_t occurrence_id, std::uint64_t template_record_id);

// Writes the structural-inventory snapshot dict ("quorvel.structural-inventory.v1")
// for every producer: each adds its rows, and finish() assembles the dict with
// keys schema, surface_bundle, templates, locators, occurrences, records,
// edges, overlays, materialization (before any plan) and diagnostics.
class InventoryWriter {
public:
    explicit InventoryWriter(const surfaces::SurfaceBundle& bundle);

    void add(const TemplateRow& row);
    void add(const LocatorRow& row);
    void add(const OccurrenceRow& row);
    void add(const RecordRow& row);
    void add(const EdgeRow& row);
    void add(const OverlayRow& row);
    // Every registered template and its locators, with global locator ids.
    void add_templates(const std::vector<TemplateEntry>& templates);

    py::Ref finish();

private:
    const surfaces::SurfaceBundle& bundle_;
    py::Ref templates_ = py::new_list();
    py::Ref locators_ = py::new_list();
    py::Ref occurrences_ = py::new_list();
    py::Ref records_ = py::new_list();
    py::Ref edges_ = py::new_list();
    py::Ref overlays_ = py::new_list();
};

}  // namespace qv::store
