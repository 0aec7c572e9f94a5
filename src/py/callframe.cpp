/*
 * Binds a vectorcall argument array and its keyword-name tuple to a fixed positional-or-keyword
 * signature. Unknown, duplicate, surplus or missing arguments raise TypeError in CPython's
 * wording. The constructor fills a fixed slot array that every accessor reads; nullptr in a slot
 * means the default applies. The `_or` and `optional_` accessors turn that, and for `optional_`
 * also None, into a fallback before converting. Every type mismatch goes through conversion_error.
 * SharedBorrow and ExclusiveBorrow take a BorrowFlag atomically and raise RuntimeError when a
 * conflicting holder exists.
 */
#include "py/callframe.h"

#include <iterator>
#include <string>

#include "py/exceptions.h"
#include "py/pyvalue.h"

namespace qv::frame {
namespace {

std::string quoted_name(const char* name) { return std::string("'") + name + "'"; }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": CPython's list of missing names.
std::string join_names(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) {
            if (names.size() == 2)
                out += " and ";
            else if (k + 1 == names.size())
                out += ", and ";
            else
                out += ", ";
        }
        out += quoted_name(names[k]);
    }
    return out;
}

// "{fn} {what} '{key}'", with str(key) as CPython's own binding writes it.
[[noreturn]] void raise_keyword_error(const std::string& fn, const char* what, PyObject* key) {
    py::Ref message = py::Ref::check(PyUnicode_FromFormat("%s %s '%S'", fn.c_str(), what, key));
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw py::PyErrorSet{};
}

}  // namespace

Args::Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig) {
    const std::size_t count = sig.params.size();
    // values_ has 8 slots, and a longer signature is refused before any index could pass them.
    if (count > std::size(values_)) throw InternalFailure("signature of " + std::string(sig.name) + " is too long");
    const std::string fn = std::string(sig.name) + "()";
    // PyVectorcall_NARGS drops the offset flag bit from nargs, leaving the plain count.
    const auto positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));

    // Positional arguments beyond count are not stored. They are reported after the keyword
    // checks, so an unknown keyword is reported first.
    for (std::size_t k = 0; k < positional && k < count; ++k) values_[k] = args[k];

    if (kwnames != nullptr) {
        // Keyword values follow the positional ones in args, so the k-th keyword's value is
        // args[positional + k].
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            // A keyword can be any str, lone surrogates included, which has
            // no UTF-8 form: it is compared and quoted as a str object.
            PyObject* key = PyTuple_GetItem(kwnames, k);  // borrowed
            std::size_t slot = count;
            for (std::size_t p = 0; p < count; ++p) {
                if (PyUnicode_CompareWithASCIIString(key, sig.params[p]) == 0) {
                    slot = p;
                    break;
                }
            }
            if (slot == count) raise_keyword_error(fn, "got an unexpected keyword argument", key);
            // The slot may already hold a positional argument or an earlier keyword.
            if (values_[slot] != nullptr) raise_keyword_error(fn, "got multiple values for argument", key);
            values_[slot] = args[positional + static_cast<std::size_t>(k)];
        }
    }

    // With required 1, count 2 and 3 given, the message reads "f() takes from 1 to 2 positional
    // arguments but 3 were given".
    if (positional > count) {
        std::string takes;
        if (sig.required == count)
            takes = std::to_string(count) + (count == 1 ? " positional argument" : " positional arguments");
        else
            takes = "from " + std::to_string(sig.required) + " to " + std::to_string(count) +
                    " positional arguments";
        py::raise_type_error(fn + " takes " + takes + " but " + std::to_string(positional) +
                             (positional == 1 ? " was given" : " were given"));
    }

    std::vector<const char*> missing;
    // Only the first `required` slots have no default, and a slot filled by keyword counts as
    // given.
    for (std::size_t p = 0; p < sig.required; ++p)
        if (values_[p] == nullptr) missing.push_back(sig.params[p]);
    if (!missing.empty()) {
        py::raise_type_error(fn + " missing " + std::to_string(missing.size()) + " required positional " +
                             (missing.size() == 1 ? "argument: " : "arguments: ") + join_names(missing));
    }
}

void Args::conversion_error(std::size_t i, std::string_view reason) const {
    py::raise_type_error(std::string("argument '") + sig_.params[i] + "': " + std::string(reason));
}

std::string_view Args::text(std::size_t i) const {
    PyObject* value = values_[i];
    if (!PyUnicode_Check(value))
        conversion_error(i, "'" + py::type_name(value) + "' object is not an instance of 'str'");
    return py::utf8(value);
}

std::string_view Args::text_or(std::size_t i, std::string_view fallback) const {
    return values_[i] ? text(i) : fallback;
}

std::optional<std::string_view> Args::optional_text(std::size_t i) const {
    if (values_[i] == nullptr || values_[i] == Py_None) return std::nullopt;
    return text(i);
}

namespace {

py::Ref index_of(PyObject* value) {
    return py::Ref::check(PyNumber_Index(value));
}

}  // namespace

std::uint64_t Args::u64(std::size_t i) const {
    PyObject* value = values_[i];
    // PyIndex_Check comes first so that a non-integer gets the argument-named message. A negative
    // or too-large value makes the conversion return -1 with OverflowError pending, and that error
    // is passed on.
    if (!PyIndex_Check(value))
        conversion_error(i, "'" + py::type_name(value) + "' object cannot be interpreted as an integer");
    py::Ref number = index_of(value);
    unsigned long long result = PyLong_AsUnsignedLongLong(number.get());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyErrorSet{};
    return result;
}

std::uint64_t Args::u64_or(std::size_t i, std::uint64_t fallback) const {
    return values_[i] ? u64(i) : fallback;
}

std::optional<std::uint64_t> Args::optional_u64(std::size_t i) const {
    if (values_[i] == nullptr || values_[i] == Py_None) return std::nullopt;
    return u64(i);
}

std::int64_t Args::i64(std::size_t i) const {
    PyObject* value = values_[i];
    if (!PyIndex_Check(value))
        conversion_error(i, "'" + py::type_name(value) + "' object cannot be interpreted as an integer");
    py::Ref number = index_of(value);
    long long result = PyLong_AsLongLong(number.get());
    if (result == -1 && PyErr_Occurred()) throw py::PyErrorSet{};
    return result;
}

PyObject* Args::instance(std::size_t i, PyTypeObject* type, const char* class_name) const {
    PyObject* value = values_[i];
    // An absent argument is treated as None, so it gets the None-specific message.
    if (value == nullptr) value = Py_None;
    if (PyObject_TypeCheck(value, type)) return value;
    if (value == Py_None)
        conversion_error(i, std::string("'None' is not an instance of '") + class_name + "'");
    conversion_error(i, "'" + py::type_name(value) + "' object is not an instance of '" + class_name + "'");
}

PyObject* Args::dict(std::size_t i) const {
    PyObject* value = object(i);
    if (!PyDict_Check(value))
        conversion_error(i, "'" + py::type_name(value) + "' object is not an instance of 'dict'");
    return value;
}

PyObject* Args::optional_instance(std::size_t i, PyTypeObject* type, const char* class_name) const {
    if (values_[i] == nullptr || values_[i] == Py_None) return nullptr;
    return instance(i, type, class_name);
}

SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    // The weak compare-exchange reloads `current` on failure, so the exclusive-holder check reruns
    // on the fresh value each time around. The acquire ordering pairs with the release in both
    // destructors.
    std::int64_t current = flag.state.load(std::memory_order_relaxed);
    do {
        if (current < 0) py::raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!flag.state.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
    // The exclusive state is taken only from 0, so any shared or exclusive holder makes it fail.
    std::int64_t expected = 0;
    if (!flag.state.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        py::raise(PyExc_RuntimeError, "Already borrowed");
}

}  // namespace qv::frame
