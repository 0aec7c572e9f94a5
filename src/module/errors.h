// Translation of engine errors into the Python exceptions of the error model.
#pragma once

#include <Python.h>

#include <string_view>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "module/pyref.h"
#include "support/errors.h"

namespace qv::py {

// The exception class raised for broken internal invariants; derived directly
// from BaseException. Created once per process.
PyObject* internal_failure_type();

// Sets the pending exception for the C++ exception currently being handled.
// Must be called from inside a catch block. Never throws: if translation
// itself fails, the process ends.
void set_error_from_current_exception() noexcept;

// Raise helpers that set a Python exception and throw PyErrorSet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] void raise_type_error(std::string_view message);

// Runs `body` with C++ exceptions translated; returns the new reference it
// produced, or null with the pending exception set.
//
// Neither noexcept nor a sink for everything: when the interpreter is
// finalizing, a thread that waits for the interpreter lock (in `body`, or in
// Python code `body` calls) is ended with pthread_exit, and its forced
// unwinding must pass through here to the thread's start.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        Ref result = body();
        return result.release();
    }
#if defined(__GLIBCXX__)
    catch (abi::__forced_unwind&) {
        throw;
    }
#endif
    catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

}  // namespace qv::py
