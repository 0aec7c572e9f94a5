// Heap classes whose instances wrap one native payload.
//
// Instances are created only by the module's functions: every class carries
// Py_TPFLAGS_DISALLOW_INSTANTIATION, so calling it from Python raises
// "cannot create '{module}.{name}' instances". Each class object is created
// once per process and shared by every import of the module.
#pragma once

#include <Python.h>

#include <memory>
#include <new>

#include "py/callframe.h"
#include "py/pyref.h"

namespace qv::py {

// Creates a class from its spec once; later calls return the same object.
// The returned pointer is borrowed (the process keeps one reference).
PyTypeObject* type_from_spec(PyType_Spec& spec, PyTypeObject*& cache);

// A Python object that owns a heap-allocated Payload and carries a borrow flag.
template <class Payload>
struct Box {
    PyObject_HEAD
    frame::BorrowFlag borrow;
    Payload* payload;
};

template <class Payload>
Ref box_new(PyTypeObject* type, std::unique_ptr<Payload> payload) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref obj = Ref::check(alloc(type, 0));
    auto* box = reinterpret_cast<Box<Payload>*>(obj.get());
    new (&box->borrow) frame::BorrowFlag();
    box->payload = payload.release();
    return obj;
}

template <class Payload>
void box_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* box = reinterpret_cast<Box<Payload>*>(self);
    delete box->payload;
    box->payload = nullptr;
    box->borrow.~BorrowFlag();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

template <class Payload>
Payload& unbox(PyObject* obj) {
    return *reinterpret_cast<Box<Payload>*>(obj)->payload;
}

template <class Payload>
frame::BorrowFlag& borrow_flag(PyObject* obj) {
    return reinterpret_cast<Box<Payload>*>(obj)->borrow;
}

// Spec flags shared by all of the module's classes.
inline constexpr unsigned int kClassFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

}  // namespace qv::py
