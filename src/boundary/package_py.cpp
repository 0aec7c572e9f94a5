/*
 * Turns a template package, meaning its string, path, AST-path and binding-set tables plus typed
 * rows that refer to them by id, into Python values, either as one dict or by calling a host
 * object's per-kind method once per row. A Values object, made once per call, resolves ids and
 * caches each string and AST-path str, so repeated ids share one object. row_list and replay_rows
 * drive it field by field, in each row kind's dict_order or call_order. The Python functions
 * extract a package from source, register it in the engine as a template, or read a registered
 * template's package. Replay into a fresh host object runs after the engine borrow ends.
 */
#include "boundary/package_py.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "boundary/extract_py.h"
#include "py/exceptions.h"
#include "py/pyvalue.h"
#include "py/function.h"
#include "py/registry.h"
#include "package/build.h"
#include "package/rows.h"

namespace qv::package {
namespace {

using py::Ref;

// The schema tag written as the dict's first entry, and the module and class that lower_into_host
// imports to build the host object.
constexpr const char* kSchema = "quorvel.lower-template-package.v2";
constexpr const char* kHostModule = "quorvel.lower_engine.package_v2";
constexpr const char* kHostClass = "LowerTemplatePackageV2";

// Comment payloads are string literals, which may hold lone surrogates.
Ref text(std::string_view value) {
    // Ref::check turns a failed decode (a NULL result) into a raised error instead of a null Ref.
    return Ref::check(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogatepass"));
}

// Python values of one package, each str made once per call: rows refer to
// the same few strings over and over.
class Values {
public:
    // Lists are used for package_dict output, tuples for replay arguments; this choice affects
    // every path, string list and flag sequence.
    enum class Sequence { List, Tuple };

    // Both caches are sized to their table's count and indexed directly by id, so every id handed
    // to string() or ast_path() must be below that count. Each slot stays a null Ref until its
    // first use.
    Values(const Tables& tables, Sequence sequence)
        : tables_(tables), sequence_(sequence), strings_(tables.string_count()), ast_paths_(tables.ast_path_count()) {}

    // For example, a string id referenced by 100 rows creates one str; the other 99 uses get the
    // cached object.
    Ref string(Id id) { return cached(strings_, id, [&] { return text(tables_.string_at(id)); }); }
    Ref ast_path(Id id) { return cached(ast_paths_, id, [&] { return text(tables_.ast_path_at(id)); }); }

    // Paths are not cached: each call builds a new sequence, and its element strings come from
    // text() rather than the string cache.
    Ref path(Id id) {
        const std::vector<std::string>& elements = tables_.path_at(id);
        return sequence(elements.size(), [&](std::size_t i) { return text(elements[i]); });
    }
    Ref strings(const std::vector<Id>& ids) {
        return sequence(ids.size(), [&](std::size_t i) { return string(ids[i]); });
    }
    Ref binding_set(Id id) { return strings(tables_.binding_set_at(id)); }
    Ref flags(const Flags& flags) {
        return sequence(flags.size(), [&](std::size_t i) { return text(flags[i]); });
    }

    // When a field has no value accessor, v is nullptr. Only NoFlags and NoText never read v;
    // every other kind dereferences it, so it needs an accessor.
    template <class Row>
    Ref field(const Field<Row>& field, const Row& row) {
        const void* v = field.value ? field.value(row) : nullptr;
        switch (field.kind) {
        case FieldKind::RowId: return py::u64(stored<Id>(v));
        case FieldKind::OptRowId: return optional(stored<std::optional<Id>>(v), [](Id i) { return py::u64(i); });
        case FieldKind::Count: return py::u64(stored<std::uint64_t>(v));
        case FieldKind::OptLine:
            return optional(stored<std::optional<std::uint32_t>>(v), [](std::uint32_t l) { return py::u64(l); });
        case FieldKind::Text: return string(stored<Id>(v));
        case FieldKind::OptText: return optional(stored<std::optional<Id>>(v), [&](Id i) { return string(i); });
        case FieldKind::OptTextOrEmpty: {
            const auto& value = stored<std::optional<Id>>(v);
            // Unlike OptText, an absent value becomes "" rather than None.
            return value ? string(*value) : py::str("");
        }
        case FieldKind::Texts: return strings(stored<std::vector<Id>>(v));
        case FieldKind::Path: return path(stored<Id>(v));
        case FieldKind::OptPath: return optional(stored<std::optional<Id>>(v), [&](Id i) { return path(i); });
        case FieldKind::AstPath: return ast_path(stored<Id>(v));
        case FieldKind::OptAstPath: return optional(stored<std::optional<Id>>(v), [&](Id i) { return ast_path(i); });
        case FieldKind::BindingSet: return binding_set(stored<Id>(v));
        case FieldKind::Flags: return flags(stored<Flags>(v));
        // An empty list or tuple: with size 0 the item lambda is never called.
        case FieldKind::NoFlags: return sequence(0, [](std::size_t) { return Ref(); });
        case FieldKind::NoText: return py::str("");
        }
        // Reached only for a kind value outside the listed enumerators.
        throw InternalFailure("unknown package field kind");
    }

private:
    // A field's value, as rows.h says a field of its kind is stored.
    template <class T>
    static const T& stored(const void* value) {
        // The cast is only correct when T matches how rows.h stores a field of that kind; field()
        // picks T from the kind.
        return *static_cast<const T*>(value);
    }
    template <class Make>
    static Ref cached(std::vector<Ref>& cache, Id id, Make make) {
        // Filled lazily: make() runs at most once per id while the cache lives.
        if (!cache[id]) cache[id] = make();
        return Ref::borrow(cache[id].get());
    }
    template <class T, class Make>
    static Ref optional(const std::optional<T>& value, Make make) {
        // An empty optional becomes None; otherwise make() converts the held value.
        return value ? make(*value) : py::none();
    }
    template <class Item>
    Ref sequence(std::size_t size, Item item) {
        const auto n = static_cast<Py_ssize_t>(size);
        if (sequence_ == Sequence::Tuple) {
            Ref tuple = Ref::check(PyTuple_New(n));
            // SetItem steals the reference released from item(i), and slots are filled in index
            // order, so every slot is set before the tuple is returned.
            for (Py_ssize_t i = 0; i < n; ++i) py::check_status(PyTuple_SetItem(tuple.get(), i, item(i).release()));
            return tuple;
        }
        Ref list = py::new_list(n);
        for (Py_ssize_t i = 0; i < n; ++i) py::check_status(PyList_SetItem(list.get(), i, item(i).release()));
        return list;
    }

    const Tables& tables_;
    Sequence sequence_;
    std::vector<Ref> strings_;
    std::vector<Ref> ast_paths_;
};

template <class Row, std::size_t N, std::size_t C>
Ref row_list(Values& values, const RowKind<Row, N, C>& kind, const std::vector<Row>& rows) {
    // dict_order maps each key position to a field index. Keys are built once per row kind, not
    // once per row.
    const std::array<std::size_t, N> dict_order = kind.dict_order();
    std::array<Ref, N> keys;
    for (std::size_t k = 0; k < N; ++k) keys[k] = py::str(kind.fields[dict_order[k]].name);
    Ref list = py::new_list(static_cast<Py_ssize_t>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Ref dict = py::new_dict();
        for (std::size_t k = 0; k < N; ++k)
            py::check_status(PyDict_SetItem(dict.get(), keys[k].get(), values.field(kind.fields[dict_order[k]], rows[r]).get()));
        // The list slot steals the dict's reference, hence release().
        py::check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(r), dict.release()));
    }
    return list;
}

template <class Row, std::size_t N, std::size_t C>
void replay_rows(Values& values, PyObject* host, const RowKind<Row, N, C>& kind, const std::vector<Row>& rows) {
    // Row kinds without call keys (C == 0) produce no calls at all during replay.
    if constexpr (C > 0) {
        const std::array<std::size_t, C> call_order = kind.call_order();
        Ref method = py::str(kind.method);
        // The keyword-name tuple is built once per kind and shared by every row's call, in
        // call_order.
        Ref kwnames = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(C)));
        for (std::size_t k = 0; k < C; ++k)
            py::check_status(PyTuple_SetItem(kwnames.get(), static_cast<Py_ssize_t>(k), py::str(kind.call_keys[k]).release()));
        for (const Row& row : rows) {
            std::array<Ref, C> arguments;
            // Slot 0 holds the host as the single positional argument (hence the count 1),
            // followed by the C keyword values in kwnames order.
            std::array<PyObject*, C + 1> vector{};
            vector[0] = host;
            for (std::size_t k = 0; k < C; ++k) {
                arguments[k] = values.field(kind.fields[call_order[k]], row);
                vector[k + 1] = arguments[k].get();
            }
            // The method's return value is discarded. Ref::check throws on NULL, so the first
            // failing call stops the replay.
            Ref result = Ref::check(PyObject_VectorcallMethod(method.get(), vector.data(), 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                              kwnames.get()));
        }
    }
}

}  // namespace

// The resulting key order is: schema, three header strings, the four tables, then one list per row
// kind.
Ref package_dict(const Package& package) {
    const Tables& t = package.tables;
    Values values(t, Values::Sequence::List);
    Ref dict = py::new_dict();
    py::set_item(dict.get(), "schema", py::str(kSchema));
    // The header values are fixed ids into the string table, resolved through the same cache as
    // the rows.
    py::set_item(dict.get(), "surface_bundle_signature", values.string(Package::kBundleSignature));
    py::set_item(dict.get(), "template_key", values.string(Package::kTemplateKey));
    py::set_item(dict.get(), "source_summary", values.string(Package::kSourceSummary));

    Ref strings = py::new_list();
    // Walking the whole string table fills the cache, so Text fields in the rows below reuse these
    // same str objects.
    for (Id id = 0; id < t.string_count(); ++id) py::append(strings.get(), values.string(id));
    py::set_item(dict.get(), "string_table", strings);
    Ref paths = py::new_list();
    for (Id id = 0; id < t.path_count(); ++id) py::append(paths.get(), values.path(id));
    py::set_item(dict.get(), "path_table", paths);
    Ref ast_paths = py::new_list();
    for (Id id = 0; id < t.ast_path_count(); ++id) py::append(ast_paths.get(), values.ast_path(id));
    py::set_item(dict.get(), "ast_path_table", ast_paths);
    Ref binding_sets = py::new_list();
    // Each binding set becomes a dict with keys binding_set_id and names, where names is the list
    // of its strings.
    for (Id id = 0; id < t.binding_set_count(); ++id) {
        Ref entry = py::new_dict();
        py::set_item(entry.get(), "binding_set_id", py::u64(id));
        py::set_item(entry.get(), "names", values.binding_set(id));
        py::append(binding_sets.get(), entry);
    }
    py::set_item(dict.get(), "binding_sets", binding_sets);

    // Each kind's rows go under its list_key, in the order for_each_row_kind visits the kinds.
    rows::for_each_row_kind(package, [&](const auto& kind, const auto& list) {
        py::check_status(PyDict_SetItem(dict.get(), py::str(kind.list_key).get(), row_list(values, kind, list).get()));
    });
    return dict;
}

void replay(const Package& package, PyObject* host) {
    // The cache here belongs to this replay only and is freed when it returns.
    Values values(package.tables, Values::Sequence::Tuple);
    rows::for_each_row_kind(package, [&](const auto& kind, const auto& list) { replay_rows(values, host, kind, list); });
}

namespace {

// A new host object (imported afresh on every call: nothing of the host is
// kept) with the package's rows replayed into it.
Ref lower_into_host(const Package& package) {
    const Tables& t = package.tables;
    // The module is imported on every call; if the import fails, Ref::check raises before any row
    // is replayed.
    Ref host_module = Ref::check(PyImport_ImportModule(kHostModule));
    Ref host_class = Ref::check(PyObject_GetAttrString(host_module.get(), kHostClass));
    Ref keywords = py::new_dict();
    // The header strings are made with text() directly, since no Values cache exists at this
    // point.
    py::set_item(keywords.get(), "template_key", text(t.string_at(Package::kTemplateKey)));
    py::set_item(keywords.get(), "source_summary", text(t.string_at(Package::kSourceSummary)));
    py::set_item(keywords.get(), "surface_bundle_signature", text(t.string_at(Package::kBundleSignature)));
    Ref no_arguments = Ref::check(PyTuple_New(0));
    // The host is constructed with keyword arguments only.
    Ref host = Ref::check(PyObject_Call(host_class.get(), no_arguments.get(), keywords.get()));
    // The host is returned only after a full replay. If a host method raises, the exception
    // propagates and the half-filled host is released.
    replay(package, host.get());
    return host;
}

struct ExtractedPackage {
    Package package;
    ir::Module module;
};

// Extraction of a template source into its package, with the engine's
// bundle; the parsed module comes back with it.
ExtractedPackage extract_from_source(const engine::Engine& engine, std::string_view source,
                                     std::optional<std::string_view> filename, std::uint32_t line_number) {
    const surfaces::SurfaceBundle& bundle = engine::registered_bundle(engine);
    extract::ExtractedTemplate extracted =
        extract::extract_template(source, filename.value_or(extract::kExtractionFilename), line_number);
    Package package = extract_package(PackageInputs{extracted.module, extracted.records, bundle.bundle_signature,
                                                    extracted.template_key, extracted.source_summary, line_number});
    return ExtractedPackage{std::move(package), std::move(extracted.module)};
}

// Throws SchemaError when the template entry has no package, so callers may dereference
// entry.package.
const store::TemplateEntry& package_template(const engine::Engine& engine, const engine::HandleRecord& handle) {
    const store::TemplateEntry& entry = engine::resolve_template(engine, handle);
    if (!entry.package) throw SchemaError("native template does not carry package-v2 rows");
    return entry;
}

QV_FUNCTION(register_template_package_v2_source,
            (engine::ExclusiveEngineParam{"engine"}, frame::TextParam{"source"}, frame::OptionalTextParam{"filename"},
             extract::LineNumberParam{"line_number"}),
            [](engine::Engine& engine, std::string_view source, std::optional<std::string_view> filename,
               std::uint32_t line_number) {
                // The engine must be open before extraction starts, and it is checked again before
                // the entry is appended.
                engine::ensure_open(engine);
                ExtractedPackage extracted = extract_from_source(engine, source, filename, line_number);
                engine::ensure_open(engine);
                engine::registered_bundle(engine);
                // The parsed module moves into the entry: the template's only copy.
                store::TemplateEntry entry =
                    store::entry_from_package(std::make_shared<const Package>(std::move(extracted.package)),
                                              std::make_shared<const ir::Module>(std::move(extracted.module)));
                // The returned handle refers to the newly appended template entry.
                return engine::make_handle(engine::append_template(engine, std::move(entry)));
            });

QV_FUNCTION(extract_template_package_v2_snapshot,
            (engine::SharedEngineParam{"engine"}, frame::TextParam{"source"}, frame::OptionalTextParam{"filename"},
             extract::LineNumberParam{"line_number"}),
            [](const engine::Engine& engine, std::string_view source, std::optional<std::string_view> filename,
               std::uint32_t line_number) {
                engine::ensure_open(engine);
                // Nothing is registered here: the package is only described, and the parsed module
                // is dropped with the extraction result.
                return package_dict(extract_from_source(engine, source, filename, line_number).package);
            });

QV_FUNCTION(lower_template_package_v2_from_registered_template,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"template", engine::HandleKind::Template}),
            [](const engine::Engine& engine, const engine::HandleRecord& handle) {
                // The package is immutable and shared: the replay, which runs
                // the host's Python methods, needs no borrow of the engine, so
                // those methods may call the engine themselves, and other
                // threads' calls are not refused meanwhile.
                std::shared_ptr<const Package> package = package_template(engine, handle).package;
                // The lambda keeps the shared package alive until the deferred lowering has run.
                return frame::Unborrowed{[package] { return lower_into_host(*package); }};
            });

QV_FUNCTION(template_package_v2_snapshot,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"template", engine::HandleKind::Template}),
            [](const engine::Engine& engine, const engine::HandleRecord& handle) {
                // package_template has already rejected entries without a package, so the
                // dereference is on a non-null pointer.
                return package_dict(*package_template(engine, handle).package);
            });

}  // namespace
}  // namespace qv::package
