/*
 * Reads a type's short name and copies its UTF-8 text.
 */
#include "py/pyvalue.h"

namespace qv::py {

std::string type_name(PyObject* obj) {
    Ref name = Ref::check(PyType_GetName(Py_TYPE(obj)));
    return std::string(utf8(name.get()));
}

}  // namespace qv::py
