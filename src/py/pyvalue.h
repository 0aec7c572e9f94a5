// Thin builders for the Python values the engine returns. Each returns an
// owned Ref or throws PyErrorSet with the pending exception.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "py/pyref.h"

namespace qv::py {

inline Ref str(std::string_view text) {
    return Ref::check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline Ref u64(std::uint64_t value) { return Ref::check(PyLong_FromUnsignedLongLong(value)); }
inline Ref i64(std::int64_t value) { return Ref::check(PyLong_FromLongLong(value)); }
inline Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
inline Ref none() { return Ref::borrow(Py_None); }
inline Ref f64(double value) { return Ref::check(PyFloat_FromDouble(value)); }
inline Ref seconds(std::uint64_t nanoseconds) { return f64(static_cast<double>(nanoseconds) / 1e9); }

inline Ref new_dict() { return Ref::check(PyDict_New()); }
inline Ref new_list(Py_ssize_t size = 0) { return Ref::check(PyList_New(size)); }

// Inserts `value` under `key`; the dict keeps its own reference.
// A new list of str.
template <class Strings>
Ref str_list(const Strings& items) {
    Ref list = new_list();
    for (const auto& item : items) check_status(PyList_Append(list.get(), str(item).get()));
    return list;
}

inline void set_item(PyObject* dict, const char* key, const Ref& value) {
    check_status(PyDict_SetItemString(dict, key, value.get()));
}
inline void append(PyObject* list, const Ref& value) { check_status(PyList_Append(list, value.get())); }

// The UTF-8 text of a str object (the interpreter's own encoding error for
// lone surrogates).
inline std::string_view utf8(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) throw PyErrorSet{};
    return {data, static_cast<std::size_t>(size)};
}

// The type's short name, as `type(obj).__name__`.
std::string type_name(PyObject* obj);

}  // namespace qv::py
