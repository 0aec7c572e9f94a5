// Python side of template packages: the package dict and the replay of a
// package into the host's lowering object.
#pragma once

#include <Python.h>

#include "py/pyref.h"
#include "package/package.h"

namespace qv::package {

// A new dict describing the whole package, every id resolved.
py::Ref package_dict(const Package& package);

// Calls the host object's add_* method once per row, keyword arguments
// only, kind by kind in replay order and rows in row order. The first
// exception raised by the host ends the replay and propagates.
void replay(const Package& package, PyObject* host);

}  // namespace qv::package
