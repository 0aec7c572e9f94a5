// Python side of the template store: registration from a snapshot dict and
// the template and locator listings embedded in assembly-state snapshots.
#pragma once

#include <Python.h>

#include <vector>

#include "module/pyref.h"
#include "store/template_entry.h"

namespace qv::store {

// Reads a structural-inventory snapshot in the documented order of checks.
// `locator_base` is not set.
TemplateEntry read_template_snapshot(PyObject* snapshot);

// One dict per template: record_count, source_summary, template_id, template_key.
py::Ref template_listing(const std::vector<TemplateEntry>& templates);

// One dict per locator of every template, with global locator ids.
py::Ref locator_listing(const std::vector<TemplateEntry>& templates);

}  // namespace qv::store
