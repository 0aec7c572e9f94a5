// Python side of the surface bundle: reading a caller's bundle dict and
// building its snapshot dict.
#pragma once

#include <Python.h>

#include "py/pyref.h"
#include "surfaces/surface_bundle.h"

namespace qv::surfaces {

// Reads and validates a bundle dict in the documented order of checks.
SurfaceBundle read_surface_bundle(PyObject* bundle);

// The bundle as a new dict (also embedded by snapshots of other subsystems).
py::Ref surface_bundle_snapshot_dict(const SurfaceBundle& bundle);

}  // namespace qv::surfaces
