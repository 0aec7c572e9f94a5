// Unit tests of a package's interning tables, without Python: first-seen
// numbering, one entry per value, the comparison each table uses, and the
// sorting and string interning of binding sets.
#include <cstdio>
#include <string>
#include <vector>

#include "package/tables.h"

#include "check.h"

namespace {

using qv::package::Id;
using qv::package::Tables;

using check::expect;
using check::failures;

void strings_and_ast_paths() {
    Tables t;
    expect(t.string("sig") == 0 && t.string("key") == 1 && t.string("summary") == 2, "first-seen numbering");
    expect(t.string("key") == 1 && t.string_count() == 3, "a value is kept once");
    expect(t.string("") == 3 && t.string("") == 3, "the empty string is a value");
    expect(t.string("Key") == 4, "exact characters");
    // The AST path table numbers its own values.
    expect(t.ast_path("body[0]") == 0 && t.ast_path("") == 1 && t.ast_path("body[0]") == 0, "AST paths");
    expect(t.string_at(2) == "summary" && t.ast_path_at(1).empty(), "values by id");
}

void paths() {
    Tables t;
    Id ab = t.path({"a", "b"});
    expect(ab == 0 && t.path({"a", "b"}) == 0, "same elements, same id");
    // Element by element: no joining of elements can make two paths equal.
    expect(t.path({"ab"}) == 1 && t.path({"a:b"}) == 2 && t.path({"1:a", "b"}) == 3 && t.path({"a", "", "b"}) == 4,
           "different sequences stay apart");
    expect(t.path({}) == 5 && t.path({""}) == 6 && t.path({}) == 5, "the empty path and a path of one empty name");
    expect(t.path_at(0) == std::vector<std::string>{"a", "b"}, "path by id");
    expect(t.string_count() == 0, "paths intern no strings");
}

void binding_sets() {
    Tables t;
    t.string("first");
    Id s = t.binding_set({"y", "x", "y"});
    // Names sorted byte-wise without repeats, interned in that order.
    expect(s == 0 && t.string_count() == 3 && t.string_at(1) == "x" && t.string_at(2) == "y", "sorted names interned");
    expect(t.binding_set_at(0) == std::vector<Id>{1, 2}, "the set holds string ids");
    expect(t.binding_set({"x", "y"}) == 0 && t.binding_set({"y", "x", "x", "y"}) == 0, "any order and repeats share a set");
    expect(t.binding_set({}) == 1 && t.binding_set({}) == 1, "the empty set");
    // Byte-wise: upper case before lower case, multi-byte UTF-8 after ASCII.
    Id mixed = t.binding_set({"\xc3\xa9", "z", "Z"});
    const std::vector<Id>& names = t.binding_set_at(mixed);
    expect(names.size() == 3 && t.string_at(names[0]) == "Z" && t.string_at(names[1]) == "z" &&
               t.string_at(names[2]) == "\xc3\xa9",
           "byte-wise order");
}

}  // namespace

int main() {
    strings_and_ast_paths();
    paths();
    binding_sets();
    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
