// Python side of candidate queries and request batches: reading requests and
// batch entries with the shared dict readers, and writing results. The search
// and the batch driver are in candidates.cpp and batch.cpp.
//
// Requests are read while arguments are converted, before the engine is
// borrowed, since iterating them runs the caller's Python code; a failure is
// kept and reported where the order of checks reads the request.
#include <array>
#include <limits>

#include "assembly/batch.h"
#include "assembly/candidates.h"
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "py/dict_reader.h"
#include "py/function.h"
#include "py/pyclass.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "boundary/store_py.h"

namespace qv::assembly {
namespace {

using engine::HandleKind;
using engine::HandleParam;
using engine::HandleRecord;
using engine::SharedEngineParam;

// The next item of a Python iterator, or null at its end.
py::Ref next_item(const py::Ref& iterator) {
    py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()));
    if (!item && PyErr_Occurred()) throw py::PyErrorSet{};
    return item;
}

// None, or an iterable of strings.
std::optional<std::vector<std::string>> optional_strings(const py::DictReader& d, const char* name) {
    PyObject* value = d.require(name);
    if (value == Py_None) return std::nullopt;
    return py::read_strings(value, name);
}

// None, or an iterable of (occurrence index, source name, target name).
std::vector<IdentifierBinding> read_bindings(const py::DictReader& d) {
    constexpr const char* kName = "identifier_bindings";
    std::vector<IdentifierBinding> out;
    PyObject* value = d.require(kName);
    if (value == Py_None) return out;
    auto fail = [&](const char* what) { throw SchemaError(std::string(kName) + " " + what); };
    py::Ref entries = py::Ref::check(PyObject_GetIter(value));
    while (py::Ref entry = next_item(entries)) {
        // A fourth item is enough to refuse the entry: it is not drained.
        py::Ref items = py::Ref::check(PyObject_GetIter(entry.get()));
        py::Ref triple[3];
        std::size_t count = 0;
        while (count < 4) {
            py::Ref item = next_item(items);
            if (!item) break;
            if (count < 3) triple[count] = std::move(item);
            ++count;
        }
        if (count != 3) fail("entries must be triples");
        auto occurrence = py::as_unsigned(triple[0].get(), std::numeric_limits<std::uint64_t>::max());
        if (!occurrence) fail("occurrence indexes must be unsigned integers");
        auto source = py::as_str(triple[1].get());
        if (!source) fail("source names must be strings");
        auto target = py::as_str(triple[2].get());
        if (!target) fail("target names must be strings");
        out.push_back({*occurrence, std::move(*source), std::move(*target)});
    }
    return out;
}

// The keys a candidate request and a batch entry share, in reading order.
void read_match_fields(const py::DictReader& d, CandidateRequest& request) {
    request.name = d.optional_str("name");
    request.build_match = optional_strings(d, "build_match");
    request.owner_match = optional_strings(d, "owner_match");
}

CandidateRequest read_candidate_request(PyObject* dict) {
    const py::DictReader d(dict);
    CandidateRequest request;
    read_match_fields(d, request);
    request.target_inventory_kinds = d.strs("target_inventory_kinds");
    request.identifier_bindings = read_bindings(d);
    return request;
}

// A candidate request argument: must be a dict (argument error otherwise);
// its keys are read at once and a failure kept for the body.
struct RequestParam {
    const char* name;

    frame::Deferred<CandidateRequest> convert(const frame::Args& a, std::size_t i) const {
        PyObject* dict = a.dict(i);
        return frame::Deferred<CandidateRequest>([&] { return read_candidate_request(dict); });
    }
};

// Absent or of another kind, the key fails alike.
HandleRecord template_field(PyObject* dict) {
    py::Ref key = py::str("source_template");
    PyObject* value = PyDict_GetItemWithError(dict, key.get());  // borrowed
    if (value == nullptr && PyErr_Occurred()) throw py::PyErrorSet{};
    if (value == nullptr || !PyObject_TypeCheck(value, engine::handle_type(HandleKind::Template)))
        throw SchemaError("source_template must be a native template handle");
    return py::unbox<HandleRecord>(value);
}

struct BatchInput {
    std::vector<BatchEntry> entries;
    // The composable entries' template handles, in reading order, for the
    // engine checks that run before anything is applied.
    std::vector<HandleRecord> source_templates;
    std::optional<frame::Deferred<bool>> read;  // holds a reading failure
};

// The engine checks of a composable entry's template, run in reading order:
// owner, engine open, template in range.
void check_source_template(const engine::Engine& engine, const HandleRecord& source_template) {
    engine::ensure_owner(engine, source_template.owner_id);
    engine::ensure_open(engine);
    engine::template_at(engine, source_template.index);
}

// Reads every entry in order into `out`. An entry joins `out` as soon as it
// is known to be a dict, so that when reading fails the entries before, and
// the failing one as far as it got, are there for the engine checks that
// precede the failure.
void read_batch_entries(PyObject* requests, BatchInput& out) {
    py::Ref iterator = py::Ref::check(PyObject_GetIter(requests));
    while (py::Ref item = next_item(iterator)) {
        if (!PyDict_Check(item.get())) throw SchemaError("batch request entries must be dicts");
        const py::DictReader d(item.get());
        BatchEntry& entry = out.entries.emplace_back();
        const std::string kind = d.str("resource_kind");
        if (kind == "external") {
            entry.kind = ResourceKind::External;
            entry.value_token = d.u64("value_token");
        } else if (kind == "identifier") {
            entry.kind = ResourceKind::Identifier;
            entry.identifier = d.str("identifier");
        } else if (kind == "composable") {
            entry.kind = ResourceKind::Composable;
            out.source_templates.push_back(template_field(item.get()));
            entry.source_template = out.source_templates.back().index;
            entry.source_instance_name = d.str("source_instance_name");
            entry.operation_order = d.i64("operation_order");
        } else {
            throw SchemaError("unsupported batch resource kind: " + kind);
        }
        read_match_fields(d, entry.request);
        entry.request.target_inventory_kinds = batch_target_kinds(entry.kind);
        entry.allow_equivalent_demand_sites = d.boolean("allow_equivalent_demand_sites");
    }
}

struct BatchParam {
    const char* name;

    BatchInput convert(const frame::Args& a, std::size_t i) const {
        BatchInput input;
        PyObject* requests = a.object(i);
        input.read.emplace([&] {
            read_batch_entries(requests, input);
            return true;
        });
        return input;
    }
};

using enum py::ValueKind;

constexpr std::array<std::uint64_t, 2> record_id_pair(const RecordId& id) {
    return store::record_id_pair(id.occurrence, id.record);
}

// A demand candidate names its target; a composable one also the source's
// productions that fit it.
constexpr auto kDemandCandidates = py::row_kind(
    py::field<Ints, [](const Candidate& c) { return record_id_pair(c.target); }>("target_record"));

constexpr auto kComposableCandidates = py::row_kind(
    py::field<Ints, [](const Candidate& c) { return record_id_pair(c.target); }>("target_record"),
    py::field<Ints, &Candidate::production_records>("production_records"));

using Candidates = std::vector<Candidate>;

constexpr auto kCandidateSummary = py::row_kind(
    py::field<Int, [](const Candidates& found) { return found.size(); }>("candidate_count"));

template <const auto& Rows>
constexpr auto kCandidatesResult = py::row_kind(
    py::rows<[](const Candidates& found) -> const Candidates& { return found; }, Rows>("candidates"),
    py::part<kCandidateSummary>("diagnostic_summary"));

// One event of a batch, with what its source occurrence handle is made from.
struct EventRow {
    const engine::Engine& engine;
    std::uint64_t state;
    const BatchEvent& event;
};

constexpr bool composable(const EventRow& r) { return r.event.kind == ResourceKind::Composable; }
constexpr bool filled_by_overlay(const EventRow& r) { return r.event.kind != ResourceKind::Composable; }
constexpr bool external(const EventRow& r) { return r.event.kind == ResourceKind::External; }

py::Ref source_occurrence_handle(const EventRow& r) {
    HandleRecord source{HandleKind::Occurrence};
    source.owner_id = r.engine.owner_id;
    source.state_index = r.state;
    source.index = r.event.source_occurrence;
    return engine::make_handle(source);
}

constexpr const char* kEventKinds[] = {"composable", "identifier", "external"};

// A composable event reports the occurrence and edge it added, an identifier
// or external one the overlay.
constexpr auto kEvents = py::row_kind(
    py::field<Text, [](const EventRow& r) { return kEventKinds[static_cast<int>(r.event.kind)]; }>("kind"),
    py::field<Int, [](const EventRow& r) { return r.event.request_index; }>("request_index"),
    py::field<Ints, [](const EventRow& r) { return record_id_pair(r.event.target); }>("target_record"),
    py::field<Ints, [](const EventRow& r) -> const auto& { return r.event.production_records; }>(
        "production_records").when<composable>(),
    py::field<Texts, [](const EventRow& r) -> const auto& { return r.event.source_build_path; }>(
        "source_build_path").when<composable>(),
    py::field<Int, [](const EventRow& r) { return r.event.source_occurrence; }>("source_occurrence_id")
        .when<composable>(),
    py::field<Object, source_occurrence_handle>("source_occurrence_handle").when<composable>(),
    py::field<Int, [](const EventRow& r) { return r.event.edge_id; }>("edge_id").when<composable>(),
    py::field<Text, [](const EventRow& r) -> const auto& { return r.event.operation_key; }>("operation_key")
        .when<composable>(),
    py::field<Int, [](const EventRow& r) { return r.event.order; }>("order").when<composable>(),
    py::field<Bool, [](const EventRow& r) { return r.event.mark_satisfied; }>("mark_satisfied").when<composable>(),
    py::field<Int, [](const EventRow& r) { return r.event.overlay_id; }>("overlay_id").when<filled_by_overlay>(),
    py::field<Text, [](const EventRow& r) -> const auto& { return r.event.source_label; }>("source_label")
        .when<filled_by_overlay>(),
    py::field<Int, [](const EventRow& r) { return r.event.value_token; }>("value_token").when<external>());

struct BatchRow {
    const engine::Engine& engine;
    std::uint64_t state;
    const BatchResult& applied;
    std::uint64_t request_count;
};

py::Ref batch_events(const BatchRow& b) {
    py::RowListOf<kEvents> events(kEvents);
    for (const BatchEvent& event : b.applied.events) events.add(EventRow{b.engine, b.state, event});
    return events.list();
}

constexpr auto kBatchSummary = py::row_kind(
    py::field<Int, [](const BatchRow& b) { return b.applied.candidate_count; }>("candidate_count"),
    py::field<Int, &BatchRow::request_count>("request_count"));

constexpr auto kBatchResult = py::row_kind(
    py::field<Object, batch_events>("events"),
    py::part<kBatchSummary>("diagnostic_summary"));

QV_FUNCTION(assembly_state_query_composable_candidates,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"source_template", HandleKind::Template}, RequestParam{"request"}),
            [](const engine::Engine& engine, const HandleRecord& state, const HandleRecord& source_template,
               frame::Deferred<CandidateRequest>& request) {
                engine::ensure_open(engine);
                engine::ensure_owner(engine, state.owner_id);
                engine::ensure_owner(engine, source_template.owner_id);
                const surfaces::CompatibilityIndex& compatibility = engine::registered_compatibility(engine);
                const AssemblyState& assembly = engine::state_at(engine, state.index);
                const store::TemplateEntry& source = engine::template_at(engine, source_template.index);
                const CandidateRequest read = request.take();
                const EffectiveBindings bindings = query_bindings(engine, assembly, read);
                const ProductionSource productions{compatibility, source};
                return py::row_dict(kCandidatesResult<kComposableCandidates>,
                                    search_candidates(engine, assembly, read, bindings, &productions));
            });

QV_FUNCTION(assembly_state_query_demand_candidates,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}, RequestParam{"request"}),
            [](const engine::Engine& engine, const HandleRecord& state, frame::Deferred<CandidateRequest>& request) {
                const AssemblyState& assembly = engine::resolve_state(engine, state);
                const CandidateRequest read = request.take();
                const EffectiveBindings bindings = query_bindings(engine, assembly, read);
                return py::row_dict(kCandidatesResult<kDemandCandidates>,
                                    search_candidates(engine, assembly, read, bindings, nullptr));
            });

QV_FUNCTION(assembly_state_apply_request_batch,
            (engine::ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             BatchParam{"requests"}),
            [](engine::Engine& engine, const HandleRecord& state, BatchInput& input) {
                // Phase 1: the checks of every entry, in reading order.
                engine::ensure_open(engine);
                engine::ensure_owner(engine, state.owner_id);
                for (const HandleRecord& source_template : input.source_templates)
                    check_source_template(engine, source_template);
                input.read->take();
                // Phase 2.
                const BatchResult applied = apply_batch(engine, engine::state_at(engine, state.index), input.entries);
                return py::row_dict(kBatchResult, BatchRow{engine, state.index, applied, input.entries.size()});
            });

}  // namespace
}  // namespace qv::assembly
