// Entry point of the extension module: multi-phase initialisation whose only
// slot is the execution step that adds every registered member.
#include <Python.h>

#include "py/exceptions.h"
#include "py/registry.h"

namespace {

int exec_module(PyObject* module) {
    PyObject* ok = qv::py::guarded([&] {
        qv::module::ModuleBuilder builder(module);
        qv::module::add_registered_members(builder);
        return qv::py::Ref::borrow(Py_None);
    });
    if (ok == nullptr) return -1;
    Py_DECREF(ok);
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_quorvel_native_engine",
    "",       // empty docstring
    0,        // no per-module state
    nullptr,  // members are added by the execution step
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quorvel_native_engine(void) { return PyModuleDef_Init(&module_def); }
