// Python side of whole compositions: the assembly state materialized into one
// CPython `ast.Module`.
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "materialize/external_literal.h"
#include "materialize/materializer.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "pyast/converter.h"
#include "pyast/parse_service.h"

#include <memory>

namespace qv::materialize {
namespace {

using engine::HandleKind;
using engine::HandleRecord;

// The external literal table, checked entry by entry in dict order. Integer
// keys that no overlay index can equal (negative, or past 64 bits) are kept
// out of the table: they can never be looked up.
ExternalLiterals read_literals(PyObject* dict) {
    ExternalLiterals literals;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyLong_Check(key)) throw SchemaError("external literal keys must be integers");
        if (!PyUnicode_Check(value)) throw SchemaError("external literal values must be expression source strings");
        const std::string_view text = py::utf8(value);
        const unsigned long long index = PyLong_AsUnsignedLongLong(key);
        if (index == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        literals[index] = std::string(text);
    }
    return literals;
}

QV_FUNCTION(assembly_state_materialize_to_python_ast,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"state", HandleKind::AssemblyState},
             frame::DictParam{"external_literals"}, frame::OptionalU64Param{"root_occurrence_index"},
             frame::TextParam{"location_policy", "fix_missing"}),
            [](const engine::Engine& engine, const HandleRecord& state_handle, PyObject* external_literals,
               std::optional<std::uint64_t> root_index, std::string_view policy) {
                const assembly::AssemblyState& state = engine::resolve_state(engine, state_handle);
                const std::uint64_t root = root_occurrence(state, root_index);
                const ExternalLiterals literals = read_literals(external_literals);
                // The composition owns its tree: it is converted, with any
                // `ast` code that runs, once the engine is free again.
                auto composed = std::make_shared<const Composition>(materialize_state(
                    engine, state, root, literals, parse_external_literal, pyast::normalized_identifier));
                return frame::Unborrowed{[composed, policy] { return pyast::module_ast(composed->module, policy); }};
            });

}  // namespace
}  // namespace qv::materialize
