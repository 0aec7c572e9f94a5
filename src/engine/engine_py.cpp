/*
 * Exposes Engine to Python as the EngineHandle type, a box holding one Engine and a borrow flag,
 * together with four module functions. The attribute getters, snapshot(), engine_snapshot and
 * engine_assert_same_owner take a shared borrow on the flag, while engine_close takes an exclusive
 * one through ExclusiveEngine. Every entry point runs its body inside py::guarded. The type, the
 * functions and the HANDLE_KIND_ENGINE string are added to the module through the registration
 * macros.
 */
#include "engine/engine_py.h"

#include <memory>

#include "module/errors.h"
#include "module/pyclass.h"
#include "module/pyvalue.h"
#include "module/registry.h"

namespace qv::engine {
namespace {

using EngineBox = py::Box<Engine>;

constexpr const char* kClassName = "EngineHandle";

Engine& engine_of(PyObject* obj) { return py::unbox<Engine>(obj); }
frame::BorrowFlag& flag_of(PyObject* obj) { return py::borrow_flag<Engine>(obj); }

// Attribute getters and snapshot() borrow the object shared.
template <class Read>
PyObject* read_engine(PyObject* self, Read read) {
    // The shared borrow lasts for the whole call of `read`, so the returned object is built while
    // the engine is borrowed.
    return py::guarded([&] {
        frame::SharedBorrow borrow(flag_of(self));
        return read(engine_of(self));
    });
}

// None of the getters calls ensure_open, so epoch, generation and closed stay readable after
// engine_close, and closed is how a caller sees that state.
PyObject* get_engine_epoch(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::u64(e.engine_epoch); });
}
PyObject* get_kind(PyObject* self, void*) {
    return read_engine(self, [](const Engine&) { return py::str("engine"); });
}
PyObject* get_generation(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::u64(e.generation); });
}
PyObject* get_closed(PyObject* self, void*) {
    return read_engine(self, [](const Engine& e) { return py::boolean(e.closed); });
}
// Unlike the engine_snapshot function, this method does not check that the engine is open, so it
// also answers on a closed engine.
PyObject* method_snapshot(PyObject* self, PyObject*) {
    return read_engine(self, [](const Engine& e) { return engine_snapshot_dict(e); });
}

// The attributes are read-only because every setter slot is null; the all-null entry ends the
// table.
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

// Instances are sized to hold an EngineBox; an item size of 0 means there is no variable-length
// part.
PyType_Spec engine_spec = {
    "_quorvel_native_engine.EngineHandle",
    static_cast<int>(sizeof(EngineBox)),
    0,
    py::kClassFlags,
    engine_slots,
};

// engine_create(request=None)
const frame::Signature kCreate{"engine_create", {"request"}, 0};
PyObject* py_engine_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kCreate, args, nargs, kwnames);
        PyObject* request = a.object(0);
        // The request is checked only for being a dict or None. Each new engine gets a fresh owner
        // id from create_engine.
        if (request != Py_None && !PyDict_Check(request))
            throw SchemaError("engine_create request must be a dict or None");
        return py::box_new(engine_handle_type(), std::make_unique<Engine>(create_engine()));
    });
}

// engine_close(handle)
const frame::Signature kClose{"engine_close", {"handle"}, 1};
PyObject* py_engine_close(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kClose, args, nargs, kwnames);
        // Closing needs the exclusive borrow. close_engine throws if the engine is already closed,
        // so a second engine_close on the same handle fails.
        ExclusiveEngine engine(a, 0);
        close_engine(*engine);
        return py::none();
    });
}

// engine_snapshot(handle)
const frame::Signature kSnapshot{"engine_snapshot", {"handle"}, 1};
PyObject* py_engine_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kSnapshot, args, nargs, kwnames);
        SharedEngine engine(a, 0);
        // The open check comes after the argument and borrow are taken, so a wrong argument type
        // is reported before a closed engine.
        ensure_open(*engine);
        return engine_snapshot_dict(*engine);
    });
}

// engine_assert_same_owner(left, right)
const frame::Signature kSameOwner{"engine_assert_same_owner", {"left", "right"}, 2};
PyObject* py_engine_assert_same_owner(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kSameOwner, args, nargs, kwnames);
        // Both arguments are type-checked before either borrow is taken, so a right argument that
        // is not an EngineHandle fails before any borrow or open check on left.
        engine_argument(a, 0);
        engine_argument(a, 1);
        SharedEngine left(a, 0);
        SharedEngine right(a, 1);
        ensure_open(*left);
        ensure_open(*right);
        // Returns True or throws kForeignHandle. Each engine made by engine_create draws its own
        // owner id, so two distinct handles from it fail here.
        ensure_owner(*left, right->owner_id);
        return py::boolean(true);
    });
}

PyMethodDef create_def = frame::fastcall("engine_create", py_engine_create, "engine_create(request=None)\n--\n\n");
PyMethodDef close_def = frame::fastcall("engine_close", py_engine_close, "engine_close(handle)\n--\n\n");
PyMethodDef snapshot_def = frame::fastcall("engine_snapshot", py_engine_snapshot, "engine_snapshot(handle)\n--\n\n");
PyMethodDef same_owner_def = frame::fastcall("engine_assert_same_owner", py_engine_assert_same_owner,
                                             "engine_assert_same_owner(left, right)\n--\n\n");

QV_REGISTER_MEMBER(EngineHandle, [](module::ModuleBuilder& b) { b.add_type(kClassName, engine_handle_type()); });
QV_REGISTER_FUNCTION(engine_create, create_def);
QV_REGISTER_FUNCTION(engine_close, close_def);
QV_REGISTER_FUNCTION(engine_snapshot, snapshot_def);
QV_REGISTER_FUNCTION(engine_assert_same_owner, same_owner_def);
QV_REGISTER_MEMBER(HANDLE_KIND_ENGINE, [](module::ModuleBuilder& b) { b.add_string("HANDLE_KIND_ENGINE", "engine"); });

}  // namespace

PyTypeObject* engine_handle_type() {
    static PyTypeObject* type = nullptr;
    return py::type_from_spec(engine_spec, type);
}

PyObject* engine_argument(const frame::Args& args, std::size_t index) {
    return args.instance(index, engine_handle_type(), kClassName);
}

// The argument is type-checked through engine_argument before its borrow flag is read, and the
// borrow is held as long as this object exists.
SharedEngine::SharedEngine(const frame::Args& args, std::size_t index)
    : object_(engine_argument(args, index)), borrow_(flag_of(object_)), engine_(&engine_of(object_)) {}

ExclusiveEngine::ExclusiveEngine(const frame::Args& args, std::size_t index)
    : object_(engine_argument(args, index)), borrow_(flag_of(object_)), engine_(&engine_of(object_)) {}

// Does not check that the engine is open; its callers decide that. Keys keep insertion order.
// Without a registered bundle, surface_bundle_registered is False and the three counts are 0; for
// a new engine, for example, closed is False, generation is 0 and all counts are 0.
py::Ref engine_snapshot_dict(const Engine& engine) {
    py::Ref dict = py::new_dict();
    const auto* bundle = engine.surface_bundle ? &*engine.surface_bundle : nullptr;
    py::set_item(dict.get(), "engine_epoch", py::u64(engine.engine_epoch));
    py::set_item(dict.get(), "owner_id", py::u64(engine.owner_id));
    py::set_item(dict.get(), "kind", py::str("engine"));
    py::set_item(dict.get(), "index", py::u64(engine.index));
    py::set_item(dict.get(), "generation", py::u64(engine.generation));
    py::set_item(dict.get(), "closed", py::boolean(engine.closed));
    py::set_item(dict.get(), "surface_bundle_registered", py::boolean(bundle != nullptr));
    py::set_item(dict.get(), "surface_count", py::u64(bundle ? bundle->surfaces.size() : 0));
    py::set_item(dict.get(), "operation_count", py::u64(bundle ? bundle->operations.size() : 0));
    py::set_item(dict.get(), "pattern_count", py::u64(bundle ? bundle->patterns.size() : 0));
    return dict;
}

}  // namespace qv::engine
