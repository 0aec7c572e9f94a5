/*
 * Spells exported functions and supplies the out-of-line parts of the parameter kinds. spell walks
 * the parameters once, filling the binding Signature, the doc text and the first ordering fault.
 * The parameter kinds contribute their quoted or numeric defaults and their string-list
 * conversion.
 */
#include "py/function.h"

#include "py/dict_reader.h"

namespace qv::frame {

std::optional<std::string> TextParam::default_text() const {
    if (fallback == nullptr) return std::nullopt;
    // For example, the fallback abc is spelled "abc", with the quotes, in the doc.
    return std::string("\"") + fallback + "\"";
}

std::optional<std::string> U64Param::default_text() const {
    if (!fallback) return std::nullopt;
    return std::to_string(*fallback);
}

std::vector<std::string> StringsParam::convert(const Args& a, std::size_t i) const {
    return py::read_strings(a.object(i), name);
}

Spelling spell(const char* name, bool method, const std::vector<ParamSpelling>& params) {
    Spelling out{Signature{name, {}, 0}, std::string(name) + "(", {}};
    if (method) out.doc += params.empty() ? "$self" : "$self, ";
    for (std::size_t k = 0; k < params.size(); ++k) {
        const ParamSpelling& p = params[k];
        out.signature.params.push_back(p.name);
        if (k > 0) out.doc += ", ";
        out.doc += p.name;
        if (p.default_text) {
            out.doc += "=" + *p.default_text;
        } else if (out.signature.required == k) {
            ++out.signature.required;
        } else if (out.fault.empty()) {
            out.fault = std::string("parameter '") + p.name + "' of " + name + "() follows a parameter with a default";
        }
    }
    // The trailing "\n--\n\n" is what CPython reads as the end of a __text_signature__.
    out.doc += ")\n--\n\n";
    return out;
}

}  // namespace qv::frame
