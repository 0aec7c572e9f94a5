// Python side of the template store: registration from a structural-inventory
// snapshot dict, and the one writer of such dicts (extraction and assembly
// states both write them).
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "py/pyref.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "store/template_entry.h"
#include "surfaces/surface_bundle.h"

namespace qv::store {

// Reads a structural-inventory snapshot in the documented order of checks.
// `locator_base` is not set.
TemplateEntry read_template_snapshot(PyObject* snapshot);

// The rows of a structural-inventory snapshot. Each row kind is described
// once in `rows`, keys in sorted order; `record_id` and `target_record_id` are
// written [occurrence_id, template_record_id].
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
    std::span<const std::string> build_path;
    std::uint64_t occurrence_id;
    std::optional<std::uint64_t> parent_occurrence_id;
    std::uint64_t template_id;
};

struct RecordRow {
    std::span<const std::string> code_owner;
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

// [occurrence_id, template_record_id], the pair a record id is written as.
constexpr std::array<std::uint64_t, 2> record_id_pair(std::uint64_t occurrence_id, std::uint64_t template_record_id) {
    return {occurrence_id, template_record_id};
}

namespace rows {
using enum py::ValueKind;

inline constexpr auto kTemplateRows = py::row_kind(
    py::field<Int, &TemplateRow::record_count>("record_count"),
    py::field<Text, &TemplateRow::source_summary>("source_summary"),
    py::field<Int, &TemplateRow::template_id>("template_id"),
    py::field<Text, &TemplateRow::template_key>("template_key"));

inline constexpr auto kLocatorRows = py::row_kind(
    py::field<Text, &LocatorRow::ast_path>("ast_path"),
    py::field<Text, &LocatorRow::authored_summary>("authored_summary"),
    py::field<Int, &LocatorRow::locator_id>("locator_id"),
    py::field<Text, &LocatorRow::materialization_anchor>("materialization_anchor"),
    py::field<OptInt, &LocatorRow::parent_locator_id>("parent_locator_id"),
    py::field<Text, &LocatorRow::role_key>("role_key"),
    py::field<Int, &LocatorRow::template_id>("template_id"));

inline constexpr auto kOccurrenceRows = py::row_kind(
    py::field<Texts, &OccurrenceRow::build_path>("build_path"),
    py::field<Int, &OccurrenceRow::occurrence_id>("occurrence_id"),
    py::field<OptInt, &OccurrenceRow::parent_occurrence_id>("parent_occurrence_id"),
    py::field<Int, &OccurrenceRow::template_id>("template_id"));

inline constexpr auto kRecordStates = py::row_kind(
    py::field<Bool, &RecordRow::satisfied>("satisfied"),
    py::field<Bool, [](const RecordRow& r) { return !r.satisfied; }>("visible"));

inline constexpr auto kRecordRows = py::row_kind(
    py::field<Texts, &RecordRow::code_owner>("code_owner"),
    py::field<Text, &RecordRow::inventory_kind>("inventory_kind"),
    py::field<Int, &RecordRow::locator_id>("locator_id"),
    py::field<Int, &RecordRow::occurrence_id>("occurrence_id"),
    py::field<Ints, [](const RecordRow& r) { return record_id_pair(r.occurrence_id, r.template_record_id); }>(
        "record_id"),
    py::field<Text, &RecordRow::resource_name>("resource_name"),
    py::field<Text, &RecordRow::semantic_summary>("semantic_summary"),
    py::part<kRecordStates>("state"),
    py::field<Text, &RecordRow::surface_key>("surface_key"),
    py::field<Int, &RecordRow::template_record_id>("template_record_id"));

inline constexpr auto kEdgeRows = py::row_kind(
    py::field<Int, &EdgeRow::edge_id>("edge_id"),
    py::field<Text, &EdgeRow::operation_key>("operation_key"),
    py::field<Int, &EdgeRow::order>("order"),
    py::field<Int, &EdgeRow::source_occurrence_id>("source_occurrence_id"),
    py::field<Ints,
              [](const EdgeRow& r) { return record_id_pair(r.target_occurrence_id, r.target_template_record_id); }>(
        "target_record_id"));

inline constexpr auto kOverlayRows = py::row_kind(
    py::field<Text, &OverlayRow::kind>("kind"),
    py::field<Int, &OverlayRow::overlay_id>("overlay_id"),
    py::field<Text, &OverlayRow::source_label>("source_label"),
    py::field<Ints,
              [](const OverlayRow& r) { return record_id_pair(r.target_occurrence_id, r.target_template_record_id); }>(
        "target_record_id"));

static_assert(kTemplateRows.keys_sorted() && kLocatorRows.keys_sorted() && kOccurrenceRows.keys_sorted() &&
              kRecordStates.keys_sorted() && kRecordRows.keys_sorted() && kEdgeRows.keys_sorted() &&
              kOverlayRows.keys_sorted());

}  // namespace rows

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
    py::RowListOf<rows::kTemplateRows> templates_{rows::kTemplateRows};
    py::RowListOf<rows::kLocatorRows> locators_{rows::kLocatorRows};
    py::RowListOf<rows::kOccurrenceRows> occurrences_{rows::kOccurrenceRows};
    py::RowListOf<rows::kRecordRows> records_{rows::kRecordRows};
    py::RowListOf<rows::kEdgeRows> edges_{rows::kEdgeRows};
    py::RowListOf<rows::kOverlayRows> overlays_{rows::kOverlayRows};
};

}  // namespace qv::store
