// Python side of engines: the EngineHandle class and how other subsystems
// take an engine argument.
#pragma once

#include <Python.h>

#include "engine/engine.h"
#include "py/callframe.h"
#include "py/pyref.h"

namespace qv::engine {

PyTypeObject* engine_handle_type();

// Converts an EngineHandle argument without borrowing the engine.
PyObject* engine_argument(const frame::Args& args, std::size_t index);

// The engine inside an EngineHandle (already converted), borrowed while the
// guard lives: shared for readers, exclusive for operations that register or
// append.
class SharedEngine {
public:
    explicit SharedEngine(PyObject* handle);
    const Engine& operator*() const { return *engine_; }
    const Engine* operator->() const { return engine_; }

private:
    frame::SharedBorrow borrow_;
    const Engine* engine_;
};

class ExclusiveEngine {
public:
    explicit ExclusiveEngine(PyObject* handle);
    Engine& operator*() const { return *engine_; }
    Engine* operator->() const { return engine_; }

private:
    frame::ExclusiveBorrow borrow_;
    Engine* engine_;
};

// An EngineHandle parameter (py/function.h): converted like any other,
// borrowed for the whole call once every parameter is converted, so Python
// code run by a conversion (`__index__`, iteration) finds the engine free.
// The body receives `const Engine&` (shared) or `Engine&` (exclusive).
template <class Guard>
struct EngineParam {
    const char* name;

    PyObject* convert(const frame::Args& a, std::size_t i) const { return engine_argument(a, i); }
    Guard borrow(PyObject* handle) const { return Guard(handle); }
};
using SharedEngineParam = EngineParam<SharedEngine>;
using ExclusiveEngineParam = EngineParam<ExclusiveEngine>;

// The engine snapshot dict (also what EngineHandle.snapshot() returns).
py::Ref engine_snapshot_dict(const Engine& engine);

}  // namespace qv::engine
