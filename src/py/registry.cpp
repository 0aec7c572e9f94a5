/*
 * Collects member adders that static objects register during startup, then runs them once, in slot
 * order, into a module under construction. A ModuleBuilder sets each member as a module attribute
 * and appends its name to `__all__`.
 */
#include "py/registry.h"

#include <algorithm>
#include <vector>

#include "py/pyvalue.h"
#include "support/errors.h"

namespace qv::module {
namespace {

struct Entry {
    Member slot;
    MemberAdder adder;
};

// A function-local static, so registrations made by other files' static initialisers find the
// vector built, whatever the initialisation order.
std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

constexpr const char* kModuleName = "_quorvel_native_engine";

}  // namespace

MemberRegistration::MemberRegistration(Member slot, MemberAdder adder) {
    entries().push_back({slot, adder});
}

void add_registered_members(ModuleBuilder& builder) {
    std::vector<Entry> ordered = entries();
    std::sort(ordered.begin(), ordered.end(),
              [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
    // After sorting, a duplicate slot sits next to its twin, so checking neighbours catches it
    // before any adder runs.
    for (std::size_t k = 1; k < ordered.size(); ++k)
        if (ordered[k].slot == ordered[k - 1].slot) throw InternalFailure("module member registered twice");
    for (const Entry& entry : ordered) entry.adder(builder);
}

void ModuleBuilder::add_object(const char* name, py::Ref value) {
    // The list placed in the module is the same object that later names are appended to.
    if (!all_) {
        all_ = py::new_list();
        py::check_status(PyModule_AddObjectRef(module_, "__all__", all_.get()));
    }
    py::check_status(PyModule_AddObjectRef(module_, name, value.get()));
    py::append(all_.get(), py::str(name));
}

void ModuleBuilder::add_function(PyMethodDef& def) {
    py::Ref module_name = py::str(kModuleName);
    // The module name is given to each function object as its `__module__`.
    add_object(def.ml_name, py::Ref::check(PyCFunction_NewEx(&def, module_, module_name.get())));
}

void ModuleBuilder::add_type(const char* name, PyTypeObject* type) {
    add_object(name, py::Ref::borrow(reinterpret_cast<PyObject*>(type)));
}

void ModuleBuilder::add_string(const char* name, const char* value) { add_object(name, py::str(value)); }

}  // namespace qv::module
