/*
 * Connects the parser to the host interpreter. ParseRequest reads the host's int_max_str_digits
 * and minor version into the parse options, and the parse then runs with the interpreter lock
 * released or held. finish_parse either raises SyntaxError with source-excerpt notes or, when the
 * outcome asks for it, rewrites identifiers in place to the NFKC form produced by the host's
 * unicodedata. The normalizer is a visitor handed to ir::for_each_node: it touches only identifier
 * fields and writes replacement text into the module's own arena, so the new views live as long as
 * the module.
 */
#include "pyast/parse_service.h"

#include <string>

#include "ir/each_node.h"
#include "py/exceptions.h"
#include "py/pyref.h"
#include "py/pyvalue.h"
#include "parser/line_ends.h"
#include "parser/literals.h"

namespace qv::pyast {
namespace {

using py::Ref;

std::uint64_t host_int_max_str_digits() {
    Ref sys = Ref::check(PyImport_ImportModule("sys"));
    Ref fn = Ref::check(PyObject_GetAttrString(sys.get(), "get_int_max_str_digits"));
    Ref value = Ref::check(PyObject_CallNoArgs(fn.get()));
    // PyLong_AsUnsignedLongLong signals failure as -1 with an error set; only that pairing is
    // treated as an error and propagated as PyErrorSet.
    unsigned long long v = PyLong_AsUnsignedLongLong(value.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyErrorSet{};
    return v;
}

// unicodedata.normalize("NFKC", ...) of the host, looked up once per use.
class Nfkc {
public:
    // Imports unicodedata and keeps normalize and the "NFKC" string, so each later call costs one
    // vectorcall; an import or lookup failure throws from the constructor.
    Nfkc() {
        Ref unicodedata = Ref::check(PyImport_ImportModule("unicodedata"));
        normalize_ = Ref::check(PyObject_GetAttrString(unicodedata.get(), "normalize"));
        form_ = py::str("NFKC");
    }

    std::string operator()(std::string_view text) const {
        Ref in = py::str(text);
        PyObject* args[2] = {form_.get(), in.get()};
        // A Python error raised by normalize is turned into an exception by Ref::check.
        Ref out = Ref::check(PyObject_Vectorcall(normalize_.get(), args, 2, nullptr));
        return std::string(py::utf8(out.get()));
    }

private:
    Ref normalize_;
    Ref form_;
};

// Non-ASCII identifiers are stored as written; CPython stores their NFKC form.
class IdentifierNormalizer {
public:
    explicit IdentifierNormalizer(ir::Arena& arena) : arena_(arena) {}

    // The normalized form is new text in the module's arena.
    void fix(ir::Text& s) {
        // Only text that identifier_needs_nfkc flags is replaced; all other text keeps its
        // original arena storage.
        if (parser::identifier_needs_nfkc(s.view())) s = arena_.text(nfkc_(s.view()));
    }
    void fix(ir::OptText& s) {
        if (s) fix(*s);
    }

    // Called for every node by ir::for_each_node.
    void operator()(ir::Stmt& s) {
        if (auto* f = s.get_if<ir::FunctionDef>()) fix(f->name);
        else if (auto* f = s.get_if<ir::AsyncFunctionDef>()) fix(f->name);
        else if (auto* c = s.get_if<ir::ClassDef>()) fix(c->name);
        else if (auto* g = s.get_if<ir::Global>()) for (auto& n : g->names) fix(n);
        else if (auto* g = s.get_if<ir::Nonlocal>()) for (auto& n : g->names) fix(n);
        else if (auto* i = s.get_if<ir::ImportFrom>()) fix(i->module);
    }
    void operator()(ir::Expr& e) {
        if (auto* n = e.get_if<ir::Name>()) fix(n->id);
        else if (auto* a = e.get_if<ir::Attribute>()) fix(a->attr);
    }
    void operator()(ir::Pattern& p) {
        if (auto* m = p.get_if<ir::MatchAs>()) fix(m->name);
        else if (auto* m = p.get_if<ir::MatchStar>()) fix(m->name);
        else if (auto* m = p.get_if<ir::MatchMapping>()) fix(m->rest);
        else if (auto* m = p.get_if<ir::MatchClass>()) for (auto& n : m->kwd_attrs) fix(n);
    }
    void operator()(ir::TypeParam& t) {
        if (auto* v = t.get_if<ir::TypeVar>()) fix(v->name);
        else if (auto* v = t.get_if<ir::ParamSpec>()) fix(v->name);
        else if (auto* v = t.get_if<ir::TypeVarTuple>()) fix(v->name);
    }
    void operator()(ir::Arg& a) { fix(a.arg); }
    void operator()(ir::Keyword& k) { fix(k.arg); }
    void operator()(ir::Alias& a) {
        fix(a.name);
        fix(a.asname);
    }
    void operator()(ir::ExceptHandler& h) { fix(h.name); }
    // Node types without identifier fields fall through to this catch-all and are left unchanged.
    template <class N>
    void operator()(N&) {}

private:
    ir::Arena& arena_;
    Nfkc nfkc_;
};

}  // namespace

std::string normalized_identifier(std::string_view text) {
    // Text that needs no NFKC pass is copied without touching Python; otherwise a fresh Nfkc, with
    // its own unicodedata lookup, is built for this one call.
    if (!parser::identifier_needs_nfkc(text)) return std::string(text);
    return Nfkc()(text);
}

ParseRequest::ParseRequest(std::string_view source_text, std::string_view filename_text)
    : source(source_text), filename(filename_text) {
    options.int_max_str_digits = host_int_max_str_digits();
    // Py_Version keeps the minor version in bits 16–23, e.g. 0x030C04F0 gives 0x0C, which is 12.
    options.host_minor_version = static_cast<std::uint32_t>((Py_Version >> 16) & 0xFF);
}

parser::ParseOutcome parse_without_lock(const ParseRequest& request) {
    // The lock is released for the whole parse, so request.source must stay valid and nothing
    // inside may touch Python objects.
    return without_lock([&] { return parser::parse_module_ir(request.source, request.options); });
}

parser::ParseOutcome parse_with_lock(const ParseRequest& request) {
    return parser::parse_module_ir(request.source, request.options);
}

ir::Module finish_parse(const ParseRequest& request, parser::ParseOutcome outcome) {
    if (!outcome.ok) {
        std::string message = outcome.error.description + " at byte offset " +
                              std::to_string(outcome.error.offset) + " in " + request.filename;
        ErrorNotes notes;
        // Each excerpt line from place_excerpt becomes one note on the SyntaxError, pointing at
        // the failing offset.
        for (const std::string& line : parser::place_excerpt(request.source, outcome.error.offset, request.filename))
            notes.add(line);
        py::raise(PyExc_SyntaxError, message, notes);
    }
    if (outcome.needs_nfkc) {
        // This runs after the parse, with the lock held, because the normalizer calls into Python.
        IdentifierNormalizer normalizer(outcome.module.arena);
        ir::for_each_node(outcome.module, normalizer);
    }
    return std::move(outcome.module);
}

ir::Module parse_source_or_raise(std::string_view source, std::string_view filename) {
    ParseRequest request(source, filename);
    return finish_parse(request, parse_with_lock(request));
}

}  // namespace qv::pyast
