// Translation of engine errors into the Python exceptions of the error model.
#pragma once

#include <Python.h>

#include <string_view>
#include <type_traits>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "py/pyref.h"
#include "support/errors.h"

#if defined(__GNUC__)
#define QV_NO_UNDEFINED_CHECKS __attribute__((noinline, no_sanitize_undefined))
#else
#define QV_NO_UNDEFINED_CHECKS
#endif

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
// The same, with `notes` added to the exception (BaseException.add_note).
[[noreturn]] void raise(PyObject* type, std::string_view message, const ErrorNotes& notes);
[[noreturn]] void raise_type_error(std::string_view message);

// Calls run(body) with C++ exceptions translated: its result, or null with
// the pending exception set. Compiled apart from the bodies it runs, and
// without the undefined-behaviour checks: the forced unwinding below
// carries no exception object, so catching it binds the handler's
// reference to null, which the sanitizer reports although nothing reads
// it. The bodies themselves keep every check.
QV_NO_UNDEFINED_CHECKS PyObject* run_guarded(PyObject* (*run)(void*), void* body);

// Runs `body` with C++ exceptions translated; returns the new reference it
// produced, or null with the pending exception set.
//
// Neither noexcept nor a sink for everything: when the interpreter is
// finalizing, a thread that waits for the interpreter lock (in `body`, or in
// Python code `body` calls) is ended with pthread_exit, and its forced
// unwinding must pass through here to the thread's start.
template <class Body>
PyObject* guarded(Body&& body) {
    using Stored = std::remove_reference_t<Body>;
    return run_guarded([](void* b) -> PyObject* { return (*static_cast<Stored*>(b))().release(); },
                       const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace qv::py
