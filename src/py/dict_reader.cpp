/*
 * Reads typed fields out of a Python dict for native code, turning each missing or ill-typed value
 * into a SchemaError that names the field. Every DictReader method fetches the borrowed value
 * through require, then checks it with as_str or as_unsigned. List-valued fields are walked with
 * iterate and next, so any iterable is accepted, and an error raised while iterating is thrown as
 * PyErrorSet with the Python exception still pending. read_strings does the same walk for a bare
 * iterable.
 */
#include "py/dict_reader.h"

#include <limits>

#include "py/pyvalue.h"
#include "support/errors.h"

namespace qv::py {
namespace {

[[noreturn]] void fail_kind(const char* name, const char* kind) {
    throw SchemaError(std::string(name) + " must be " + kind);
}

}  // namespace

std::optional<std::string> as_str(PyObject* value) {
    if (!PyUnicode_Check(value)) return std::nullopt;
    return std::string(utf8(value));
}

// Returns nullopt for a non-int, a negative value or one above max, so the caller chooses the
// message; any Python error other than overflow is thrown as PyErrorSet.
std::optional<std::uint64_t> as_unsigned(PyObject* value, std::uint64_t max) {
    if (!PyLong_Check(value)) return std::nullopt;
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (small == -1 && PyErr_Occurred()) throw PyErrorSet{};
    // A negative overflow means below the long long range, so the value is negative either way.
    // For example, -5 gives small=-5 and overflow=0, which returns nullopt.
    if (overflow < 0 || (overflow == 0 && small < 0)) return std::nullopt;
    if (overflow == 0) {
        // For u32, 2**32 fits a long long but exceeds the max of 4294967295, so it is rejected
        // here.
        if (static_cast<std::uint64_t>(small) > max) return std::nullopt;
        return static_cast<std::uint64_t>(small);
    }
    // A positive overflow is above LLONG_MAX but may still fit 64 unsigned bits, as 2**63 does.
    // 2**64 raises OverflowError, which is cleared so the caller reports the schema message
    // instead.
    unsigned long long big = PyLong_AsUnsignedLongLong(value);
    if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrorSet{};
        PyErr_Clear();
        return std::nullopt;
    }
    if (big > max) return std::nullopt;
    return big;
}

PyObject* DictReader::require(const char* name) const {
    Ref key = qv::py::str(name);
    // A null result means either that the key is absent or that an error occurred, for example a
    // key comparison raising; PyErr_Occurred tells the two apart.
    PyObject* value = PyDict_GetItemWithError(dict_, key.get());  // borrowed
    if (value == nullptr) {
        if (PyErr_Occurred()) throw PyErrorSet{};
        throw SchemaError(std::string("missing field: ") + name);
    }
    return value;
}

std::string DictReader::str(const char* name) const {
    auto text = as_str(require(name));
    if (!text) fail_kind(name, "a string");
    return *text;
}

std::optional<std::string> DictReader::optional_str(const char* name) const {
    PyObject* value = require(name);
    // The key must still be present; only an explicit None gives nullopt.
    if (value == Py_None) return std::nullopt;
    auto text = as_str(value);
    if (!text) fail_kind(name, "a string or None");
    return text;
}

std::uint32_t DictReader::u32(const char* name) const {
    auto number = as_unsigned(require(name), std::numeric_limits<std::uint32_t>::max());
    if (!number) fail_kind(name, "an unsigned integer");
    // The cast cannot truncate because as_unsigned already capped the value at the uint32 maximum.
    return static_cast<std::uint32_t>(*number);
}

std::uint64_t DictReader::u64(const char* name) const {
    auto number = as_unsigned(require(name), std::numeric_limits<std::uint64_t>::max());
    if (!number) fail_kind(name, "an unsigned integer");
    return *number;
}

std::optional<std::uint64_t> DictReader::optional_u64(const char* name) const {
    PyObject* value = require(name);
    if (value == Py_None) return std::nullopt;
    auto number = as_unsigned(value, std::numeric_limits<std::uint64_t>::max());
    if (!number) fail_kind(name, "an unsigned integer or None");
    return number;
}

std::int64_t DictReader::i64(const char* name) const {
    PyObject* value = require(name);
    if (!PyLong_Check(value)) fail_kind(name, "an integer");
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (number == -1 && PyErr_Occurred()) throw PyErrorSet{};
    // A value outside the int64 range gets the same "must be an integer" message as a non-int.
    if (overflow != 0) fail_kind(name, "an integer");
    return number;
}

bool DictReader::boolean(const char* name) const {
    PyObject* value = require(name);
    // Compared by identity, so 0, 1 and other truthy or falsy values are rejected.
    if (value == Py_True) return true;
    if (value == Py_False) return false;
    fail_kind(name, "a bool");
}

Ref DictReader::dict(const char* name) const {
    PyObject* value = require(name);
    if (!PyDict_Check(value)) fail_kind(name, "a dict");
    return Ref::borrow(value);
}

Ref DictReader::iterate(const char* name) const {
    // For a non-iterable value, PyObject_GetIter fails with Python's own TypeError, not a
    // SchemaError.
    return Ref::check(PyObject_GetIter(require(name)));
}

Ref DictReader::next(const Ref& iterator) {
    // A null result means either the end of iteration or an error; the pending-exception check
    // tells them apart, and an empty Ref ends the callers' while loops.
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    if (!item && PyErr_Occurred()) throw PyErrorSet{};
    return item;
}

void DictReader::fail_entries(const char* name, const char* what) {
    throw SchemaError(std::string(name) + " entries must be " + what);
}

std::vector<Ref> DictReader::dict_entries(const char* name) const {
    std::vector<Ref> out;
    Ref iterator = iterate(name);
    while (Ref item = next(iterator)) {
        // Each item is checked as it arrives, so entries already collected are dropped when a
        // later one fails.
        if (!PyDict_Check(item.get())) fail_entries(name, "dicts");
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<std::string> read_strings(PyObject* iterable, const char* name) {
    std::vector<std::string> out;
    Ref iterator = Ref::check(PyObject_GetIter(iterable));
    while (true) {
        Ref item = Ref::steal(PyIter_Next(iterator.get()));
        if (!item) {
            if (PyErr_Occurred()) throw PyErrorSet{};
            break;
        }
        auto text = as_str(item.get());
        if (!text) throw SchemaError(std::string(name) + " entries must be strings");
        out.push_back(std::move(*text));
    }
    return out;
}

// Shares read_strings with StringsParam, so both report "x entries must be strings" in the same
// words.
std::vector<std::string> DictReader::strs(const char* name) const { return read_strings(require(name), name); }

std::vector<std::uint64_t> DictReader::u64s(const char* name) const {
    std::vector<std::uint64_t> out;
    Ref iterator = iterate(name);
    while (Ref item = next(iterator)) {
        // Each element gets the same non-negative 64-bit check as u64, but a failure uses the
        // entries wording.
        auto number = as_unsigned(item.get(), std::numeric_limits<std::uint64_t>::max());
        if (!number) fail_entries(name, "unsigned integers");
        out.push_back(*number);
    }
    return out;
}

}  // namespace qv::py
