#include "py/pyref.h"

#include "py/exceptions.h"

#include <chrono>
#include <thread>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace qv::py {
namespace {

// CPython itself parks its threads this way at exit from 3.14 on.
[[noreturn]] void wait_for_process_exit() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

// (No undefined-behaviour checks: see run_guarded in py/exceptions.h.)
QV_NO_UNDEFINED_CHECKS void release_reference(PyObject* obj) noexcept {
    // A thread without the lock has no current thread state, and
    // PyThreadState_GetDict() is null exactly then (or when the thread's
    // dict cannot be made, where leaking is the safe choice too).
    if (PyThreadState_GetDict() == nullptr) return;
#if defined(__GLIBCXX__)
    try {
        Py_DECREF(obj);
    } catch (abi::__forced_unwind&) {
        wait_for_process_exit();
    }
#else
    Py_DECREF(obj);
#endif
}

}  // namespace qv::py
