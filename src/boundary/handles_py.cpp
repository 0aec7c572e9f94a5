/*
 * Builds one Python class per handle kind from a single table, each class boxing a copy of a
 * HandleRecord. Each attribute carries a Field tag in its getset closure, and get_field turns it
 * back into the field to read. snapshot() looks up the class by the record's kind and writes that
 * class's snapshot fields in order. build_type creates a type the first time it is asked for and
 * stores it in the table entry, whose vectors hold the getset, method and slot arrays the type
 * points to. For this reason the table must not grow once any type is built. handle_argument and
 * optional_handle_argument check an argument against its kind's type and return a copy of its
 * record.
 */
#include "boundary/handles_py.h"

#include <memory>

#include "py/exceptions.h"
#include "py/pyclass.h"
#include "py/pyvalue.h"
#include "py/registry.h"

namespace qv::engine {
namespace {

// An intptr_t base, so each tag can travel through the void* closure of a getset entry and back.
enum class Field : std::intptr_t { Kind, OwnerId, StateIndex, Index, OccurrenceIndex, TemplateRecordIndex, Generation };

struct FieldInfo {
    Field field;
    const char* name;
};

constexpr FieldInfo kKind{Field::Kind, "kind"};
constexpr FieldInfo kOwnerId{Field::OwnerId, "owner_id"};
constexpr FieldInfo kStateIndex{Field::StateIndex, "state_index"};
constexpr FieldInfo kIndex{Field::Index, "index"};
constexpr FieldInfo kOccurrenceIndex{Field::OccurrenceIndex, "occurrence_index"};
constexpr FieldInfo kTemplateRecordIndex{Field::TemplateRecordIndex, "template_record_index"};
constexpr FieldInfo kGeneration{Field::Generation, "generation"};

const HandleRecord& record_of(PyObject* self) { return py::unbox<HandleRecord>(self); }

// Every Field has a case; the throw is reached only for a value outside the enum.
py::Ref field_value(const HandleRecord& record, Field field) {
    switch (field) {
        case Field::Kind: return py::str(kind_text(record.kind));
        case Field::OwnerId: return py::u64(record.owner_id);
        case Field::StateIndex: return py::u64(record.state_index);
        case Field::Index: return py::u64(record.index);
        case Field::OccurrenceIndex: return py::u64(record.occurrence_index);
        case Field::TemplateRecordIndex: return py::u64(record.template_record_index);
        case Field::Generation: return py::u64(record.generation);
    }
    throw InternalFailure("unknown handle field");
}

PyObject* get_field(PyObject* self, void* closure) {
    return py::guarded([&] {
        // The closure is decoded back into the Field that build_type stored in it.
        return field_value(record_of(self), static_cast<Field>(reinterpret_cast<std::intptr_t>(closure)));
    });
}

// One class description: attributes in declaration order and snapshot keys in
// order (an empty snapshot list means the class has no snapshot() method).
struct ClassInfo {
    HandleKind kind;
    const char* name;
    // Attribute names of the class, in declaration order; each becomes one getset entry.
    std::vector<FieldInfo> attributes;
    std::vector<FieldInfo> snapshot;
    // The four fields from here down start empty and are filled by build_type; spec.name points
    // into qualified_name, so that string must live as long as the type.
    std::vector<PyGetSetDef> getset{};
    std::vector<PyMethodDef> methods{};
    std::vector<PyType_Slot> slots{};
    std::string qualified_name{};
    PyType_Spec spec{};
    PyTypeObject* type = nullptr;
};

PyObject* method_snapshot(PyObject* self, PyObject*);

std::vector<ClassInfo>& classes() {
    // A function-local static, so the table is built once, on the first call.
    static std::vector<ClassInfo> table = [] {
        std::vector<ClassInfo> t;
        // The workspace has no snapshot keys, so its class gets no snapshot() method.
        t.push_back({HandleKind::Workspace, "NativeMaterializationWorkspaceHandle", {kKind, kGeneration}, {}});
        t.push_back({HandleKind::Template, "NativeTemplateHandle", {kKind, kIndex},
                     {kOwnerId, kKind, kIndex, kGeneration}});
        t.push_back({HandleKind::AssemblyState, "NativeAssemblyStateHandle", {kKind, kIndex},
                     {kOwnerId, kKind, kIndex, kGeneration}});
        // Occurrence, edge and overlay handles share one attribute and snapshot layout.
        for (auto [kind, name] : {std::pair{HandleKind::Occurrence, "NativeOccurrenceHandle"},
                                  std::pair{HandleKind::Edge, "NativeEdgeHandle"},
                                  std::pair{HandleKind::Overlay, "NativeOverlayHandle"}}) {
            t.push_back({kind, name, {kKind, kIndex, kStateIndex},
                         {kOwnerId, kKind, kStateIndex, kIndex, kGeneration}});
        }
        // The record snapshot includes state_index, though it is not an attribute of the class.
        t.push_back({HandleKind::Record, "NativeRecordHandle", {kKind, kOccurrenceIndex, kTemplateRecordIndex},
                     {kOwnerId, kKind, kStateIndex, kOccurrenceIndex, kTemplateRecordIndex, kGeneration}});
        return t;
    }();
    return table;
}

// A linear search of the table; a kind with no entry throws InternalFailure.
ClassInfo& class_info(HandleKind kind) {
    for (auto& info : classes())
        if (info.kind == kind) return info;
    throw InternalFailure("unknown handle kind");
}

PyObject* method_snapshot(PyObject* self, PyObject*) {
    return py::guarded([&] {
        const HandleRecord& record = record_of(self);
        py::Ref dict = py::new_dict();
        // The key list comes from the record's own kind, so keys follow the class the record
        // belongs to.
        for (const FieldInfo& f : class_info(record.kind).snapshot)
            py::set_item(dict.get(), f.name, field_value(record, f.field));
        return dict;
    });
}

PyTypeObject* build_type(ClassInfo& info) {
    // Returns the cached type, so the vectors below are filled only once and their data() pointers
    // stay valid.
    if (info.type) return info.type;
    for (const FieldInfo& f : info.attributes)
        info.getset.push_back({f.name, get_field, nullptr, nullptr,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(f.field))});
    // The null entry ends the getset array; the methods array gets the same ending below.
    info.getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    if (!info.snapshot.empty())
        info.methods.push_back(frame::noargs("snapshot", method_snapshot, "snapshot($self)\n--\n\n"));
    info.methods.push_back({nullptr, nullptr, 0, nullptr});
    info.slots = {
        {Py_tp_dealloc, reinterpret_cast<void*>(py::box_dealloc<HandleRecord>)},
        {Py_tp_getset, info.getset.data()},
        {Py_tp_methods, info.methods.data()},
        {0, nullptr},
    };
    info.qualified_name = std::string("_quorvel_native_engine.") + info.name;
    info.spec = {info.qualified_name.c_str(), static_cast<int>(sizeof(py::Box<HandleRecord>)), 0,
                 py::kClassFlags, info.slots.data()};
    // type_from_spec receives info.type, where the created type is kept for the check at the top.
    return py::type_from_spec(info.spec, info.type);
}

template <HandleKind Kind>
void add_class(module::ModuleBuilder& builder) {
    // Asking for the type here builds it when the module is assembled.
    builder.add_type(handle_class_name(Kind), handle_type(Kind));
}

QV_REGISTER_MEMBER(NativeMaterializationWorkspaceHandle, add_class<HandleKind::Workspace>);
QV_REGISTER_MEMBER(HANDLE_KIND_MATERIALIZATION_WORKSPACE, [](module::ModuleBuilder& b) {
    b.add_string("HANDLE_KIND_MATERIALIZATION_WORKSPACE", "materialization-workspace");
});
QV_REGISTER_MEMBER(NativeTemplateHandle, add_class<HandleKind::Template>);
QV_REGISTER_MEMBER(NativeAssemblyStateHandle, add_class<HandleKind::AssemblyState>);
QV_REGISTER_MEMBER(NativeOccurrenceHandle, add_class<HandleKind::Occurrence>);
QV_REGISTER_MEMBER(NativeRecordHandle, add_class<HandleKind::Record>);
QV_REGISTER_MEMBER(NativeEdgeHandle, add_class<HandleKind::Edge>);
QV_REGISTER_MEMBER(NativeOverlayHandle, add_class<HandleKind::Overlay>);

}  // namespace

PyTypeObject* handle_type(HandleKind kind) { return build_type(class_info(kind)); }

const char* handle_class_name(HandleKind kind) { return class_info(kind).name; }

// The record is copied into a new box of the class for its own kind.
py::Ref make_handle(const HandleRecord& record) {
    return py::box_new(handle_type(record.kind), std::make_unique<HandleRecord>(record));
}

HandleRecord handle_argument(const frame::Args& args, std::size_t index, HandleKind kind) {
    // The instance check uses the requested kind's type, so a handle of another kind is rejected;
    // the record returned is a copy.
    return record_of(args.instance(index, handle_type(kind), handle_class_name(kind)));
}

std::optional<HandleRecord> optional_handle_argument(const frame::Args& args, std::size_t index,
                                                     HandleKind kind) {
    PyObject* obj = args.optional_instance(index, handle_type(kind), handle_class_name(kind));
    // A null object means the argument was absent, which yields nullopt.
    if (obj == nullptr) return std::nullopt;
    return record_of(obj);
}

}  // namespace qv::engine
