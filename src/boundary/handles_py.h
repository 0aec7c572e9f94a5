// Python side of the item handles: their classes, how they are issued, and how
// an operation reads a handle argument.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "engine/handles.h"
#include "py/callframe.h"
#include "py/pyref.h"

namespace qv::engine {

PyTypeObject* handle_type(HandleKind kind);
const char* handle_class_name(HandleKind kind);

// A new handle object for `record` (always a new object).
py::Ref make_handle(const HandleRecord& record);

// The record of a handle argument of the given class.
HandleRecord handle_argument(const frame::Args& args, std::size_t index, HandleKind kind);
// The same for a parameter whose default is None.
std::optional<HandleRecord> optional_handle_argument(const frame::Args& args, std::size_t index,
                                                     HandleKind kind);

// Handle parameters of one class (py/function.h); the body receives a
// copy of the handle's record. Handles are not borrowed: the engine that
// resolves them is.
struct HandleParam {
    const char* name;
    HandleKind kind;

    HandleRecord convert(const frame::Args& a, std::size_t i) const { return handle_argument(a, i, kind); }
};

// The same with None as default (nullopt).
struct OptionalHandleParam {
    const char* name;
    HandleKind kind;

    std::optional<HandleRecord> convert(const frame::Args& a, std::size_t i) const {
        return optional_handle_argument(a, i, kind);
    }
    std::optional<std::string> default_text() const { return "None"; }
};

}  // namespace qv::engine
