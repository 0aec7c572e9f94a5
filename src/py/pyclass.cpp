/*
 * Builds a class from its spec on the first call and caches it; a failed build leaves the cache
 * null, so a later call retries.
 */
#include "py/pyclass.h"

namespace qv::py {

PyTypeObject* type_from_spec(PyType_Spec& spec, PyTypeObject*& cache) {
    if (cache == nullptr) {
        PyObject* type = PyType_FromSpec(&spec);
        if (type == nullptr) throw PyErrorSet{};
        cache = reinterpret_cast<PyTypeObject*>(type);
    }
    return cache;
}

}  // namespace qv::py
