// Python side of candidate queries and request batches: reading requests and
// batch entries with the shared dict readers, and writing results. The search
// and the batch driver are in candidates.cpp and batch.cpp.
//
// Requests are read while arguments are converted, before the engine is
// borrowed, since iterating them runs the caller's Python code; a failure is
// kept and reported where the order of checks reads the request.
#include <limits>

#include "assembly/batch.h"
#include "assembly/candidates.h"
#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/dict_reader.h"
#include "module/function.h"
#include "module/pyclass.h"
#include "module/pyvalue.h"
#include "store/store_py.h"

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

py::Ref record_id_list(const RecordId& id) { return store::record_id_list(id.occurrence, id.record); }

py::Ref index_list(const std::vector<std::uint64_t>& indexes) {
    py::Ref list = py::new_list();
    for (std::uint64_t index : indexes) py::append(list.get(), py::u64(index));
    return list;
}

py::Ref candidates_result(const std::vector<Candidate>& found, bool composable) {
    py::Ref list = py::new_list();
    for (const Candidate& candidate : found) {
        py::Ref row = py::new_dict();
        py::set_item(row.get(), "target_record", record_id_list(candidate.target));
        if (composable) py::set_item(row.get(), "production_records", index_list(candidate.production_records));
        py::append(list.get(), row);
    }
    py::Ref summary = py::new_dict();
    py::set_item(summary.get(), "candidate_count", py::u64(found.size()));
    py::Ref result = py::new_dict();
    py::set_item(result.get(), "candidates", list);
    py::set_item(result.get(), "diagnostic_summary", summary);
    return result;
}

py::Ref event_dict(const engine::Engine& engine, std::uint64_t state, const BatchEvent& event) {
    py::Ref dict = py::new_dict();
    auto set = [&](const char* key, py::Ref value) { py::set_item(dict.get(), key, value); };
    static constexpr const char* kKinds[] = {"composable", "identifier", "external"};
    set("kind", py::str(kKinds[static_cast<int>(event.kind)]));
    set("request_index", py::u64(event.request_index));
    set("target_record", record_id_list(event.target));
    if (event.kind == ResourceKind::Composable) {
        HandleRecord source{HandleKind::Occurrence};
        source.owner_id = engine.owner_id;
        source.state_index = state;
        source.index = event.source_occurrence;
        set("production_records", index_list(event.production_records));
        set("source_build_path", py::str_list(event.source_build_path));
        set("source_occurrence_id", py::u64(event.source_occurrence));
        set("source_occurrence_handle", engine::make_handle(source));
        set("edge_id", py::u64(event.edge_id));
        set("operation_key", py::str(event.operation_key));
        set("order", py::i64(event.order));
        set("mark_satisfied", py::boolean(event.mark_satisfied));
    } else {
        set("overlay_id", py::u64(event.overlay_id));
        set("source_label", py::str(event.source_label));
        if (event.kind == ResourceKind::External) set("value_token", py::u64(event.value_token));
    }
    return dict;
}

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
                return candidates_result(search_candidates(engine, assembly, read, bindings, &productions), true);
            });

QV_FUNCTION(assembly_state_query_demand_candidates,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}, RequestParam{"request"}),
            [](const engine::Engine& engine, const HandleRecord& state, frame::Deferred<CandidateRequest>& request) {
                const AssemblyState& assembly = engine::resolve_state(engine, state);
                const CandidateRequest read = request.take();
                const EffectiveBindings bindings = query_bindings(engine, assembly, read);
                return candidates_result(search_candidates(engine, assembly, read, bindings, nullptr), false);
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
                py::Ref events = py::new_list();
                for (const BatchEvent& event : applied.events)
                    py::append(events.get(), event_dict(engine, state.index, event));
                py::Ref summary = py::new_dict();
                py::set_item(summary.get(), "candidate_count", py::u64(applied.candidate_count));
                py::set_item(summary.get(), "request_count", py::u64(input.entries.size()));
                py::Ref result = py::new_dict();
                py::set_item(result.get(), "events", events);
                py::set_item(result.get(), "diagnostic_summary", summary);
                return result;
            });

}  // namespace
}  // namespace qv::assembly
