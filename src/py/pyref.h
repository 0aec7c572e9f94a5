// Owning holder for Python object references.
//
// Every owned PyObject* in the engine lives in a Ref; a raw PyObject* is only
// ever a borrowed reference. Moving transfers ownership, copying is not
// allowed, and destruction releases the reference.
#pragma once

#include <Python.h>

#include <utility>

namespace qv::py {

// Thrown when a C-API call failed and left a Python exception pending. The
// call frame lets the pending exception reach the caller unchanged.
struct PyErrorSet {};

// Releases one owned reference, from a destructor (py/pyref.cpp).
//
// Once the interpreter is finalizing, a thread that waits for the
// interpreter lock (in Python code a call runs, or in a C-API call that lets
// the lock go) is ended with pthread_exit. Its forced unwinding runs
// destructors without the lock while the finalizing thread frees objects:
// such a reference is left to the exiting process. And a release that runs
// Python code (a finalizer) may be where the thread is ended: the unwinding
// may not leave the destructor, so the thread waits there for the process
// to exit.
void release_reference(PyObject* obj) noexcept;

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    // Takes ownership of a new reference; null is kept as null.
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Takes ownership of a new reference returned by a C-API call; null means
    // the call failed with a pending exception.
    static Ref check(PyObject* obj) {
        if (obj == nullptr) throw PyErrorSet{};
        return Ref(obj);
    }
    // Adds an owned reference to a borrowed one.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    void reset() noexcept {
        PyObject* old = std::exchange(obj_, nullptr);
        if (old != nullptr) release_reference(old);
    }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// Fails with the pending exception when a C-API status call returned -1.
inline void check_status(int status) {
    if (status < 0) throw PyErrorSet{};
}

}  // namespace qv::py
