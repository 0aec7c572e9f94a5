#include "py/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "support/interrupt.h"
#include "support/stack_limit.h"

namespace qv::py {
namespace {

void set_message(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(),
                                                       static_cast<Py_ssize_t>(message.size())));
    if (!text) return;  // MemoryError (or a decoding error) is pending instead
    PyErr_SetObject(type, text.get());
}

// Adds `notes` to the pending exception. A note that cannot be added (no
// memory) is left out: the exception itself is what the caller must see.
void add_notes(const ErrorNotes& notes) {
    if (notes.lines.empty() || !PyErr_Occurred()) return;
    PyObject* raised = PyErr_GetRaisedException();
    for (const std::string& line : notes.lines) {
        Ref text = Ref::steal(PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
        Ref added = text ? Ref::steal(PyObject_CallMethod(raised, "add_note", "O", text.get())) : Ref();
        if (!added) PyErr_Clear();
    }
    PyErr_SetRaisedException(raised);
}

[[noreturn]] void abort_at_boundary() noexcept {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

PyObject* internal_failure_type() {
    static PyObject* type = PyErr_NewException("_quorvel_native_engine.InternalFailure",
                                               PyExc_BaseException, nullptr);
    return type;
}

namespace {

// Ctrl-C between two steps of a long native loop: the signal's handler runs
// here, and its exception (KeyboardInterrupt) ends the call.
void check_signals() { check_status(PyErr_CheckSignals()); }

}  // namespace

PyObject* run_guarded(PyObject* (*run)(void*), void* body) {
    const interrupt::Scope signals(&check_signals);
    try {
        return run(body);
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

void set_error_from_current_exception() noexcept {
    try {
        try {
            throw;
        } catch (const PyErrorSet&) {
            if (!PyErr_Occurred())
                set_message(internal_failure_type(), "error reported without a pending exception");
        } catch (const SchemaError& e) {
            set_message(PyExc_ValueError, std::string("native schema error: ") + e.what());
            add_notes(e.notes);
        } catch (const StaleHandle& e) {
            set_message(PyExc_RuntimeError, std::string("native stale handle: ") + e.what());
        } catch (const stack::Exhausted& e) {
            // CPython's wording when its own ast construction runs out of stack.
            set_message(PyExc_RecursionError, std::string("maximum recursion depth exceeded during ") + e.during);
        } catch (const InternalFailure& e) {
            PyObject* type = internal_failure_type();
            if (type) set_message(type, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::exception& e) {
            PyObject* type = internal_failure_type();
            if (type) set_message(type, e.what());
        } catch (...) {
            PyObject* type = internal_failure_type();
            if (type) set_message(type, "unknown native failure");
        }
    } catch (...) {
        abort_at_boundary();
    }
}

void raise(PyObject* type, std::string_view message) {
    set_message(type, message);
    throw PyErrorSet{};
}

void raise(PyObject* type, std::string_view message, const ErrorNotes& notes) {
    set_message(type, message);
    add_notes(notes);
    throw PyErrorSet{};
}

void raise_type_error(std::string_view message) { raise(PyExc_TypeError, message); }

}  // namespace qv::py
