/*
 * Defines the EngineHandle Python class, which boxes one Engine, and the module functions that
 * create, close, snapshot and compare engines. Every read of a boxed engine goes through that
 * handle's borrow flag: the attribute getters and snapshot() take a shared borrow for the length
 * of one read, while SharedEngine and ExclusiveEngine hold a borrow for a whole call. The type is
 * built from engine_spec when engine_handle_type() is first asked for it, and a registration entry
 * adds it to the module. Snapshot dicts all come from the single row description kEngineSnapshot.
 */
#include "boundary/engine_py.h"

#include <memory>

#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyclass.h"
#include "py/pyvalue.h"
#include "py/rows.h"

namespace qv::engine {
namespace {

using EngineBox = py::Box<Engine>;

// Both the module attribute name and the name passed to args.instance when an argument is checked
// against the type.
constexpr const char* kClassName = "EngineHandle";

Engine& engine_of(PyObject* obj) { return py::unbox<Engine>(obj); }
frame::BorrowFlag& flag_of(PyObject* obj) { return py::borrow_flag<Engine>(obj); }

// Attribute getters and snapshot() borrow the object shared.
template <class Read>
PyObject* read_engine(PyObject* self, Read read) {
    // The borrow is scoped to the lambda, so it is released as soon as read returns and before the
    // result reaches Python.
    return py::guarded([&] {
        frame::SharedBorrow borrow(flag_of(self));
        return read(engine_of(self));
    });
}

PyObject* get_engine_epoch(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::u64(e.engine_epoch); });
}
PyObject* get_kind(PyObject* self, void*) {
    // The value is constant, but the getter still takes the shared borrow like the others.
    return read_engine(self, [](const Engine&) { return py::str("engine"); });
}
PyObject* get_generation(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::u64(e.generation); });
}
PyObject* get_closed(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::boolean(e.closed); });
}
// Unlike the module-level engine_snapshot, this calls no ensure_open, so a closed engine still
// yields a snapshot, with closed set to true.
PyObject* method_snapshot(PyObject* self, PyObject*) {
    return read_engine(self, [](const Engine& e) { return engine_snapshot_dict(e); });
}

// No entry has a setter, so every attribute is read-only; the all-null entry ends the array as
// CPython requires.
PyGetSetDef engine_getset[] = {
    {"engine_epoch", get_engine_epoch, nullptr, nullptr, nullptr},
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"generation", get_generation, nullptr, nullptr, nullptr},
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef engine_methods[] = {
    frame::noargs("snapshot", method_snapshot, "snapshot($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot engine_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(py::box_dealloc<Engine>)},
    {Py_tp_getset, engine_getset},
    {Py_tp_methods, engine_methods},
    {0, nullptr},
};

// The instance size is the whole box and the item size is 0, so instances are fixed-size.
PyType_Spec engine_spec = {
    "_quorvel_native_engine.EngineHandle",
    static_cast<int>(sizeof(EngineBox)),
    0,
    py::kClassFlags,
    engine_slots,
};

QV_FUNCTION(engine_create, (frame::OptionalObjectParam{"request"}), [](PyObject* request) {
    // The request is only type-checked: any dict is accepted and its contents are never read,
    // because create_engine takes no arguments.
    if (request != Py_None && !PyDict_Check(request)) throw SchemaError("engine_create request must be a dict or None");
    // The created Engine moves into a heap allocation whose ownership passes to the new box.
    return py::box_new(engine_handle_type(), std::make_unique<Engine>(create_engine()));
});

// Takes the exclusive borrow, so closing fails while any other borrow of the same handle is held.
QV_FUNCTION(engine_close, (ExclusiveEngineParam{"handle"}), [](Engine& engine) {
    close_engine(engine);
    return py::none();
});

QV_FUNCTION(engine_snapshot, (SharedEngineParam{"handle"}), [](const Engine& engine) {
    ensure_open(engine);
    return engine_snapshot_dict(engine);
});

QV_FUNCTION(engine_assert_same_owner, (SharedEngineParam{"left"}, SharedEngineParam{"right"}),
            [](const Engine& left, const Engine& right) {
                ensure_open(left);
                ensure_open(right);
                // Ownership is compared through right's owner_id, and only after both engines are
                // known to be open.
                ensure_owner(left, right.owner_id);
                return py::boolean(true);
            });

QV_REGISTER_MEMBER(EngineHandle, [](module::ModuleBuilder& b) { b.add_type(kClassName, engine_handle_type()); });
QV_REGISTER_MEMBER(HANDLE_KIND_ENGINE, [](module::ModuleBuilder& b) { b.add_string("HANDLE_KIND_ENGINE", "engine"); });

}  // namespace

// The static pointer is handed to py::type_from_spec with the spec, so later calls can reuse the
// type created by the first.
PyTypeObject* engine_handle_type() {
    static PyTypeObject* type = nullptr;
    return py::type_from_spec(engine_spec, type);
}

PyObject* engine_argument(const frame::Args& args, std::size_t index) {
    return args.instance(index, engine_handle_type(), kClassName);
}

// borrow_ is declared before engine_, so the borrow is taken before the pointer is stored; if the
// borrow cannot be taken, no guard exists.
SharedEngine::SharedEngine(PyObject* handle) : borrow_(flag_of(handle)), engine_(&engine_of(handle)) {}

ExclusiveEngine::ExclusiveEngine(PyObject* handle) : borrow_(flag_of(handle)), engine_(&engine_of(handle)) {}

namespace {

using enum py::ValueKind;

// Null when no bundle is registered; the count fields below test this before taking a size.
const surfaces::SurfaceBundle* bundle_of(const Engine& engine) {
    return engine.surface_bundle ? &*engine.surface_bundle : nullptr;
}

// The counts are 0 before a bundle is registered.
constexpr auto kEngineSnapshot = py::row_kind(
    py::field<Int, &Engine::engine_epoch>("engine_epoch"),
    py::field<Int, &Engine::owner_id>("owner_id"),
    py::field<Text, [](const Engine&) { return "engine"; }>("kind"),
    py::field<Int, &Engine::index>("index"),
    py::field<Int, &Engine::generation>("generation"),
    py::field<Bool, &Engine::closed>("closed"),
    py::field<Bool, [](const Engine& e) { return bundle_of(e) != nullptr; }>("surface_bundle_registered"),
    py::field<Int, [](const Engine& e) { return bundle_of(e) ? bundle_of(e)->surfaces.size() : 0; }>(
        "surface_count"),
    py::field<Int, [](const Engine& e) { return bundle_of(e) ? bundle_of(e)->operations.size() : 0; }>(
        "operation_count"),
    py::field<Int, [](const Engine& e) { return bundle_of(e) ? bundle_of(e)->patterns.size() : 0; }>(
        "pattern_count"));

}  // namespace

// Keys come out in field order, from engine_epoch to pattern_count.
py::Ref engine_snapshot_dict(const Engine& engine) { return py::row_dict(kEngineSnapshot, engine); }

}  // namespace qv::engine
