// Readers for the fields of caller-supplied dicts.
//
// A reader wraps one dict and reads one key per call, in the order the
// caller's contract states; the first failure throws SchemaError with the
// shared wording ("missing field: x", "x must be a string", ...). List-valued
// keys are consumed through Python iteration, so any iterable is accepted and
// an error raised by the iteration itself passes through unchanged.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/pyref.h"

namespace qv::py {

class DictReader {
public:
    // `dict` must be a dict or dict subclass (borrowed; must outlive the reader).
    explicit DictReader(PyObject* dict) : dict_(dict) {}

    std::string str(const char* name) const;
    std::optional<std::string> optional_str(const char* name) const;
    std::uint32_t u32(const char* name) const;
    std::uint64_t u64(const char* name) const;
    std::optional<std::uint64_t> optional_u64(const char* name) const;
    std::int64_t i64(const char* name) const;
    bool boolean(const char* name) const;
    // A nested dict: "x must be a dict" otherwise. The returned reference keeps
    // the nested dict alive.
    Ref dict(const char* name) const;

    // Calls `each(DictReader&)` for every entry of a list of dicts.
    template <class Each>
    void dicts(const char* name, Each&& each) const {
        Ref iterator = iterate(name);
        while (Ref item = next(iterator)) {
            if (!PyDict_Check(item.get())) fail_entries(name, "dicts");
            DictReader entry(item.get());
            each(entry);
        }
    }
    // The entries of a list of dicts, collected (each checked to be a dict).
    std::vector<Ref> dict_entries(const char* name) const;
    std::vector<std::string> strs(const char* name) const;
    std::vector<std::uint64_t> u64s(const char* name) const;

    // The value under `name` (borrowed), or a "missing field" error.
    PyObject* require(const char* name) const;

private:
    Ref iterate(const char* name) const;
    static Ref next(const Ref& iterator);
    [[noreturn]] static void fail_entries(const char* name, const char* what);

    PyObject* dict_;
};

// Reads any iterable of strings; "{name} entries must be strings" otherwise.
std::vector<std::string> read_strings(PyObject* iterable, const char* name);

// Value checks shared with readers of lists and arguments.
std::optional<std::string> as_str(PyObject* value);
std::optional<std::uint64_t> as_unsigned(PyObject* value, std::uint64_t max);

}  // namespace qv::py
