// Python side of the item handles: their classes, how they are issued, and how
// an operation reads a handle argument.
#pragma once

#include <Python.h>

#include <optional>

#include "engine/handles.h"
#include "module/callframe.h"
#include "module/pyref.h"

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

}  // namespace qv::engine
