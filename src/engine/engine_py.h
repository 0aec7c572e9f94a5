// Python side of engines: the EngineHandle class and how other subsystems
// take an engine argument.
#pragma once

#include <Python.h>

#include "engine/engine.h"
#include "module/callframe.h"
#include "module/pyref.h"

namespace qv::engine {

PyTypeObject* engine_handle_type();

// Converts an EngineHandle argument without borrowing the engine.
//
// A call converts every argument before it borrows anything: converting can
// run Python code (`__index__`, iteration) that uses the same engine, and
// that code must find the engine free. So a function body converts the
// engine argument with this, then the other arguments, then borrows.
PyObject* engine_argument(const frame::Args& args, std::size_t index);

// The engine inside an EngineHandle argument, borrowed for the whole call:
// shared for readers, exclusive for operations that register or append.
// Constructed after every argument of the call has been converted.
class SharedEngine {
public:
    SharedEngine(const frame::Args& args, std::size_t index);
    const Engine& operator*() const { return *engine_; }
    const Engine* operator->() const { return engine_; }

private:
    PyObject* object_;
    frame::SharedBorrow borrow_;
    const Engine* engine_;
};

class ExclusiveEngine {
public:
    ExclusiveEngine(const frame::Args& args, std::size_t index);
    Engine& operator*() const { return *engine_; }
    Engine* operator->() const { return engine_; }

private:
    PyObject* object_;
    frame::ExclusiveBorrow borrow_;
    Engine* engine_;
};

// The engine snapshot dict (also what EngineHandle.snapshot() returns).
py::Ref engine_snapshot_dict(const Engine& engine);

}  // namespace qv::engine
