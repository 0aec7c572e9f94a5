"""Generate the repetitive parts of the native IR from tools/ir_nodes.txt.

Usage: gen_ir.py <outdir>

Writes, into <outdir>:
  ir_nodes.gen.h       node structs, family variants, kind enums, kind names
  ir_visit.gen.h       visit_children(): a node's children in field order
  pyast_convert.gen.inc  per-kind converter bodies for qv::pyast::Converter
Files are rewritten only when their content changes, so that an unchanged
description does not force a rebuild.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CPP_NAME_OVERRIDES = {"Expr": "ExprStmt"}  # the statement Expr vs the family Expr


class Field:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind

    @property
    def cpp_name(self):
        # C++ keywords that are also ast field names
        return {"type": "type", "default": "default_"}.get(self.name, self.name)


class NodeClass:
    def __init__(self, py_name, cpp_name, family, located, fields):
        self.py_name = py_name
        self.cpp_name = cpp_name
        self.family = family
        self.located = located
        self.fields = fields
        self.boxed = False


class Family:
    def __init__(self, asdl, cpp):
        self.asdl = asdl
        self.cpp = cpp
        self.nodes = []
        self.chain = None  # (node, field): links that nest without bound


def parse_description(path):
    families = []
    auxes = []
    current = None
    with open(path) as fh:
        for raw in fh:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "family":
                current = Family(words[1], words[2])
                families.append(current)
            elif words[0] == "boxed":
                for name in words[1:]:
                    for n in current.nodes:
                        if n.py_name == name:
                            n.boxed = True
            elif words[0] == "chain":
                node = next(n for n in current.nodes if n.py_name == words[1])
                field = next(f for f in node.fields if f.name == words[2])
                if current.chain or field.kind != current.asdl + "*":
                    raise SystemExit("a family has at most one chain, through a list of its own kind: " + line)
                current.chain = (node, field)
            elif words[0] == "node":
                py = words[1]
                fields = [Field(*w.split(":")) for w in words[2:]]
                current.nodes.append(
                    NodeClass(py, CPP_NAME_OVERRIDES.get(py, py), current, True, fields))
            elif words[0] == "aux":
                asdl, py, cpp, loc = words[1:5]
                fields = [Field(*w.split(":")) for w in words[5:]]
                node = NodeClass(py, cpp, None, loc == "located", fields)
                node.cpp = cpp
                node.asdl = asdl
                auxes.append(node)
            else:
                raise SystemExit("unknown directive: " + line)
    return families, auxes


def build_types(families, auxes):
    by_asdl = {}
    for fam in families:
        by_asdl[fam.asdl] = ("family", fam.cpp)
    for aux in auxes:
        by_asdl[aux.asdl] = ("aux", aux.cpp)
    return by_asdl


SCALAR_TYPES = {
    "ident": "std::string",
    "ident?": "OptText",
    "ident*": "std::vector<std::string>",
    "str?": "OptText",
    "int": "std::int32_t",
    "level": "std::uint32_t",
    "constant": "ConstantValue",
    "ctx": "ExprContext",
    "boolop": "BoolOperator",
    "operator": "BinOperator",
    "unaryop": "UnaryOperator",
    "cmpop*": "std::vector<CmpOperator>",
    "arguments": "Box<Arguments>",
    "expr?*": "std::vector<Box<Expr>>",
}


def cpp_type(kind, types):
    if kind in SCALAR_TYPES:
        return SCALAR_TYPES[kind]
    base = kind.rstrip("*?")
    _, cpp = types[base]
    if kind.endswith("*"):
        return "std::vector<%s>" % cpp
    return "Box<%s>" % cpp


def field_default(kind):
    if kind in ("int", "level"):
        return " = 0"
    if kind == "ctx":
        return " = ExprContext::Load"
    return "{}"


def all_node_kinds(families, auxes):
    names = ["Module"]
    for fam in families:
        names += [n.py_name for n in fam.nodes]
    names += [a.py_name for a in auxes]
    names += ["arguments", "arg", "TypeIgnore"]
    return names


def kind_ident(py_name):
    return py_name


def emit_chain_destructor(fam, w):
    node, field = fam.chain
    w("// Each link of a chain of %s nodes sits in the %s of the one before, so" % (node.py_name, field.cpp_name))
    w("// the plain destructors would recurse once per link. The chain is cut into")
    w("// single links here and freed front to back, whatever its length.")
    w("inline %s::~%s() {" % (fam.cpp, fam.cpp))
    w("    %s* link = get_if<%s>();" % (node.cpp_name, node.cpp_name))
    w("    if (!link || link->%s.size() != 1) return;" % field.cpp_name)
    w("    std::vector<%s> rest = std::move(link->%s);" % (fam.cpp, field.cpp_name))
    w("    while (rest.size() == 1) {")
    w("        %s* next = rest.front().get_if<%s>();" % (node.cpp_name, node.cpp_name))
    w("        if (!next || next->%s.empty()) break;" % field.cpp_name)
    w("        std::vector<%s> after = std::move(next->%s);" % (fam.cpp, field.cpp_name))
    w("        rest = std::move(after);")
    w("    }")
    w("}")
    w("")


def gen_nodes_header(families, auxes, types):
    out = []
    w = out.append
    w("// Generated by tools/gen_ir.py from tools/ir_nodes.txt; do not edit.")
    w("#pragma once")
    w("")
    w("#include <array>")
    w("#include <cstdint>")
    w("#include <string>")
    w("#include <string_view>")
    w("#include <type_traits>")
    w("#include <variant>")
    w("#include <vector>")
    w("")
    w('#include "ir/base.h"')
    w("")
    w("namespace qv::ir {")
    w("")
    for fam in families:
        w("struct %s;" % fam.cpp)
    for aux in auxes:
        w("struct %s;" % aux.cpp)
    w("")
    # node kinds per family
    for fam in families:
        w("enum class %sKind : std::uint8_t {" % fam.cpp)
        for n in fam.nodes:
            w("    %s," % n.py_name)
        w("};")
        w("inline constexpr std::size_t k%sKindCount = %d;" % (fam.cpp, len(fam.nodes)))
        w("")
    # global node kinds (everything the counting table can hold)
    names = all_node_kinds(families, auxes)
    w("// Every class that the node-count table can name.")
    w("enum class NodeKind : std::uint8_t {")
    for n in names:
        w("    %s," % n)
    w("};")
    w("inline constexpr std::size_t kNodeKindCount = %d;" % len(names))
    w("inline constexpr std::array<std::string_view, kNodeKindCount> kNodeKindNames = {")
    for n in names:
        w('    "%s",' % n)
    w("};")
    order = sorted(range(len(names)), key=lambda i: names[i].encode())
    w("// NodeKind values in byte-wise order of their names.")
    w("inline constexpr std::array<NodeKind, kNodeKindCount> kNodeKindsByName = {")
    for i in order:
        w("    NodeKind::%s," % names[i])
    w("};")
    w("")
    # structs: family members
    for fam in families:
        for n in fam.nodes:
            w("struct %s {" % n.cpp_name)
            for f in n.fields:
                w("    %s %s%s;" % (cpp_type(f.kind, types), f.cpp_name, field_default(f.kind)))
            w("};")
        w("")
    for aux in auxes:
        w("struct %s {" % aux.cpp)
        if aux.located:
            w("    Range range;")
        for f in aux.fields:
            w("    %s %s%s;" % (cpp_type(f.kind, types), f.cpp_name, field_default(f.kind)))
        w("};")
    w("")
    w("// How a family member is held in its variant: by value, or boxed for the")
    w("// few large and rare kinds so that the common ones stay small. as<T>()")
    w("// and get_if<T>() hide the difference.")
    w("template <class T> struct StoredAs { using type = T; };")
    for fam in families:
        for n in fam.nodes:
            if n.boxed:
                w("template <> struct StoredAs<%s> { using type = Box<%s>; };" % (n.cpp_name, n.cpp_name))
    w("")
    for fam in families:
        stored = ["Box<%s>" % n.cpp_name if n.boxed else n.cpp_name for n in fam.nodes]
        w("struct %s {" % fam.cpp)
        w("    using Variant = std::variant<%s>;" % ", ".join(stored))
        w("    Range range;")
        w("    Variant node;")
        w("")
        w("    %s() = default;" % fam.cpp)
        w("    template <class T>")
        w("    %s(Range r, T&& n) : range(r), node(wrap(std::forward<T>(n))) {}" % fam.cpp)
        w("    %s(const %s& other) : range(other.range), node((guard_copy_depth(), other.node)) {}" % (fam.cpp, fam.cpp))
        w("    %s(%s&&) noexcept = default;" % (fam.cpp, fam.cpp))
        w("    %s& operator=(const %s&) = default;" % (fam.cpp, fam.cpp))
        w("    %s& operator=(%s&&) noexcept = default;" % (fam.cpp, fam.cpp))
        w("    ~%s()%s;" % (fam.cpp, "" if fam.chain else " = default"))
        w("    %sKind kind() const noexcept { return static_cast<%sKind>(node.index()); }" % (fam.cpp, fam.cpp))
        w("    // Like std::get: the wrong kind throws std::bad_variant_access.")
        w("    template <class T> T& as() {")
        w("        T* p = get_if<T>();")
        w("        if (!p) throw std::bad_variant_access();")
        w("        return *p;")
        w("    }")
        w("    template <class T> const T& as() const { return const_cast<%s*>(this)->as<T>(); }" % fam.cpp)
        w("    template <class T> T* get_if() noexcept {")
        w("        using S = typename StoredAs<T>::type;")
        w("        if constexpr (std::is_same_v<S, T>) {")
        w("            return std::get_if<T>(&node);")
        w("        } else {")
        w("            S* b = std::get_if<S>(&node);")
        w("            return b ? b->get() : nullptr;")
        w("        }")
        w("    }")
        w("    template <class T> const T* get_if() const noexcept { return const_cast<%s*>(this)->get_if<T>(); }" % fam.cpp)
        w("")
        w("private:")
        w("    template <class T>")
        w("    static decltype(auto) wrap(T&& n) {")
        w("        using N = std::remove_cv_t<std::remove_reference_t<T>>;")
        w("        using S = typename StoredAs<N>::type;")
        w("        if constexpr (std::is_same_v<S, N>) return static_cast<T&&>(n);")
        w("        else return S(N(std::forward<T>(n)));")
        w("    }")
        w("};")
        w("")
        if fam.chain:
            emit_chain_destructor(fam, w)
    # kind lookups
    for fam in families:
        w("inline NodeKind node_kind(const %s& n) noexcept {" % fam.cpp)
        w("    static constexpr NodeKind table[] = {%s};" % ", ".join("NodeKind::%s" % n.py_name for n in fam.nodes))
        w("    return table[n.node.index()];")
        w("}")
        w("inline std::string_view kind_name(const %s& n) noexcept {" % fam.cpp)
        w("    return kNodeKindNames[static_cast<std::size_t>(node_kind(n))];")
        w("}")
    for aux in auxes:
        w("inline NodeKind node_kind(const %s&) noexcept { return NodeKind::%s; }" % (aux.cpp, aux.py_name))
    w("inline NodeKind node_kind(const Arguments&) noexcept { return NodeKind::arguments; }")
    w("inline NodeKind node_kind(const Arg&) noexcept { return NodeKind::arg; }")
    w("")
    w("}  // namespace qv::ir")
    return "\n".join(out) + "\n"


CHILD_KINDS_SINGLE = ("expr", "expr?", "pattern", "pattern?", "arguments")


def is_child_list(kind, types):
    if not kind.endswith("*") or kind in ("ident*", "cmpop*", "expr?*"):
        return False
    return kind[:-1] in types


def gen_visit_header(families, auxes, types):
    out = []
    w = out.append
    w("// Generated by tools/gen_ir.py from tools/ir_nodes.txt; do not edit.")
    w("//")
    w("// visit_children(node, v) calls v(field, index, child) for every child node")
    w("// in the order of the class's fields; index is -1 for a single-valued field.")
    w("// Children are Stmt, Expr, Pattern, TypeParam, the auxiliary structs,")
    w("// Arguments and Arg. Absent optional children are skipped. Constness of")
    w("// `node` carries over to the children handed to v.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("#include <string_view>")
    w("#include <type_traits>")
    w("#include <variant>")
    w("")
    w('#include "ir_nodes.gen.h"')
    w("")
    w("namespace qv::ir {")
    w("")
    w("template <class N, class T>")
    w("inline constexpr bool kIsNode = std::is_same_v<std::remove_const_t<N>, T>;")
    w("")
    node_types = [f.cpp for f in families] + [a.cpp for a in auxes] + ["Arguments", "Arg"]
    w("// One of the node types that visit_children hands out, each wrapped in P")
    w("// (a pointer template, say).")
    w("template <template <class> class P>")
    w("using AnyNode = std::variant<%s>;" % ", ".join("P<%s>" % t for t in node_types))
    w("")

    def emit_fields(fields, w, indent="    "):
        for f in fields:
            k = f.kind
            fn = '"%s"' % f.name
            if k in ("expr?", "pattern?", "expr", "pattern"):
                w("%sif (n.%s) v(std::string_view(%s), std::int32_t(-1), *n.%s);" % (indent, f.cpp_name, fn, f.cpp_name))
            elif k == "arguments":
                w("%sif (n.%s) v(std::string_view(%s), std::int32_t(-1), *n.%s);" % (indent, f.cpp_name, fn, f.cpp_name))
            elif k == "expr?*":
                w("%sfor (std::int32_t i = 0; i < std::int32_t(n.%s.size()); ++i)" % (indent, f.cpp_name))
                w("%s    if (n.%s[i]) v(std::string_view(%s), i, *n.%s[i]);" % (indent, f.cpp_name, fn, f.cpp_name))
            elif is_child_list(k, types):
                w("%sfor (std::int32_t i = 0; i < std::int32_t(n.%s.size()); ++i)" % (indent, f.cpp_name))
                w("%s    v(std::string_view(%s), i, n.%s[i]);" % (indent, fn, f.cpp_name))

    all_structs = []
    for fam in families:
        all_structs += fam.nodes
    all_structs += auxes
    for n in all_structs:
        cpp = n.cpp_name if n.family else n.cpp
        w("template <class N, class V>")
        w("    requires kIsNode<N, %s>" % cpp)
        used = any(f.kind in CHILD_KINDS_SINGLE or f.kind == "expr?*" or is_child_list(f.kind, types) for f in n.fields)
        w("void visit_fields(N& %s, V& %s) {" % ("n" if used else "", "v" if used else ""))
        emit_fields(n.fields, w)
        w("}")
    # Arguments: Python's field order, with defaults derived from the pairs.
    w("template <class N, class V>")
    w("    requires kIsNode<N, Arguments>")
    w("void visit_fields(N& n, V& v) {")
    w("    for (std::int32_t i = 0; i < std::int32_t(n.posonlyargs.size()); ++i)")
    w('        v(std::string_view("posonlyargs"), i, n.posonlyargs[i].param);')
    w("    for (std::int32_t i = 0; i < std::int32_t(n.args.size()); ++i)")
    w('        v(std::string_view("args"), i, n.args[i].param);')
    w('    if (n.vararg) v(std::string_view("vararg"), std::int32_t(-1), *n.vararg);')
    w("    for (std::int32_t i = 0; i < std::int32_t(n.kwonlyargs.size()); ++i)")
    w('        v(std::string_view("kwonlyargs"), i, n.kwonlyargs[i].param);')
    w("    for (std::int32_t i = 0; i < std::int32_t(n.kwonlyargs.size()); ++i)")
    w('        if (n.kwonlyargs[i].default_value) v(std::string_view("kw_defaults"), i, *n.kwonlyargs[i].default_value);')
    w('    if (n.kwarg) v(std::string_view("kwarg"), std::int32_t(-1), *n.kwarg);')
    w("    std::int32_t k = 0;")
    w("    for (auto& p : n.posonlyargs)")
    w('        if (p.default_value) v(std::string_view("defaults"), k++, *p.default_value);')
    w("    for (auto& p : n.args)")
    w('        if (p.default_value) v(std::string_view("defaults"), k++, *p.default_value);')
    w("}")
    w("template <class N, class V>")
    w("    requires kIsNode<N, Arg>")
    w("void visit_fields(N& n, V& v) {")
    w('    if (n.annotation) v(std::string_view("annotation"), std::int32_t(-1), *n.annotation);')
    w("}")
    w("")
    for fam in families:
        w("template <class N, class V>")
        w("    requires kIsNode<N, %s>" % fam.cpp)
        w("void visit_children(N& node, V&& v) {")
        w("    switch (node.kind()) {")
        for n in fam.nodes:
            w("    case %sKind::%s:" % (fam.cpp, n.py_name))
            w("        visit_fields(node.template as<%s>(), v);" % n.cpp_name)
            w("        break;")
        w("    }")
        w("}")
    for cpp in [a.cpp for a in auxes] + ["Arguments", "Arg"]:
        w("template <class N, class V>")
        w("    requires kIsNode<N, %s>" % cpp)
        w("void visit_children(N& node, V&& v) {")
        w("    visit_fields(node, v);")
        w("}")
    w("")
    w("}  // namespace qv::ir")
    return "\n".join(out) + "\n"


def conv_call(f):
    k = f.kind
    if k == "int" or k == "level":
        return "conv_int(n.%s)" % f.cpp_name
    if k == "ident":
        return "conv_ident(n.%s)" % f.cpp_name
    if k == "constant":
        return "conv_constant(n.%s)" % f.cpp_name
    return "conv(n.%s)" % f.cpp_name


def gen_convert_inc(families, auxes):
    out = []
    w = out.append
    w("// Generated by tools/gen_ir.py from tools/ir_nodes.txt; do not edit.")
    w("// Included inside namespace qv::pyast by the converter; every node is built")
    w("// children first, from its fields in _fields order.")
    w("")

    def body(n, range_expr, indent):
        nf = len(n.fields)
        if nf:
            w("%sRef f[%d] = {%s};" % (indent, nf, ", ".join(conv_call(f) for f in n.fields)))
            fields = "f, %d" % nf
        else:
            fields = "nullptr, 0"
        if range_expr:
            w("%sreturn make_located(ir::NodeKind::%s, %s, %s);" % (indent, n.py_name, fields, range_expr))
        else:
            w("%sreturn make(ir::NodeKind::%s, %s);" % (indent, n.py_name, fields))

    for fam in families:
        w("Ref Converter::conv_node(const ir::%s& s) {" % fam.cpp)
        w("    check_stack();")
        w("    switch (s.kind()) {")
        for n in fam.nodes:
            w("    case ir::%sKind::%s: {" % (fam.cpp, n.py_name))
            if n.fields:
                w("        const auto& n = s.as<ir::%s>();" % n.cpp_name)
            body(n, "s.range", "        ")
            w("    }")
        w("    }")
        w('    throw_internal("unknown %s kind");' % fam.asdl)
        w("}")
        w("")
    for aux in auxes:
        w("Ref Converter::conv_node(const ir::%s& n) {" % aux.cpp)
        body(aux, "n.range" if aux.located else None, "    ")
        w("}")
        w("")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path) as fh:
            if fh.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as fh:
        fh.write(text)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: gen_ir.py <outdir>")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    families, auxes = parse_description(os.path.join(HERE, "ir_nodes.txt"))
    types = build_types(families, auxes)
    write_if_changed(os.path.join(outdir, "ir_nodes.gen.h"), gen_nodes_header(families, auxes, types))
    write_if_changed(os.path.join(outdir, "ir_visit.gen.h"), gen_visit_header(families, auxes, types))
    write_if_changed(os.path.join(outdir, "pyast_convert.gen.inc"), gen_convert_inc(families, auxes))


if __name__ == "__main__":
    main()
