/*
 * Builds the template inventory in two passes: the marker walk first appends records for markers
 * inside the module, then template-level records are appended for the module as a whole. A single
 * payload statement that is a funcargs call gives a funcargs production. A single expression
 * statement that is not an insert call gives an expression production. A block production is added
 * unless the single payload is a funcargs call or the params def, and its line comes from the
 * root-line rule. make_record builds every record's summaries.
 */
#include "extract/inventory.h"

#include <utility>

#include "extract/walk.h"
#include "ir/line_index.h"

namespace qv::extract {

MarkerRecord make_record(const MarkerRow& row, std::string resource_name, std::string ast_path, std::uint32_t line,
                         std::vector<std::string> owner_path) {
    MarkerRecord r;
    r.row = row;
    r.resource_name = std::move(resource_name);
    r.ast_path = std::move(ast_path);
    r.line = line;
    r.owner_path = std::move(owner_path);
    r.authored_summary = r.resource_name + " at line " + std::to_string(line);

    std::string owner;
    // Owner names are joined with '/', so ["Outer", "method"] gives "Outer/method"; an empty path
    // gives ".".
    for (const std::string& name : r.owner_path) {
        if (!owner.empty()) owner += '/';
        owner += name;
    }
    if (owner.empty()) owner = ".";
    // After the row's inventory kind, a name x with an empty owner path gives "name=x owner=.
    // build_path=."; build_path is always "." here.
    r.semantic_summary.append(row.inventory_kind)
        .append(" name=")
        .append(r.resource_name)
        .append(" owner=")
        .append(owner)
        .append(" build_path=.");
    return r;
}

std::string source_summary(std::uint32_t line_number, std::size_t record_count) {
    return "compile line=" + std::to_string(line_number) + " records=" + std::to_string(record_count);
}

namespace {

bool is_def_named(const ir::Stmt& s, std::string_view name) {
    if (const auto* f = s.get_if<ir::FunctionDef>()) return f->name == name;
    if (const auto* f = s.get_if<ir::AsyncFunctionDef>()) return f->name == name;
    return false;
}

// Statement kinds whose own line may stand for the template's root.
bool gives_root_line(const ir::Stmt& s) {
    switch (s.kind()) {
    case ir::StmtKind::FunctionDef:
    case ir::StmtKind::AsyncFunctionDef:
    case ir::StmtKind::ClassDef:
    case ir::StmtKind::Return:
    case ir::StmtKind::Assign:
    case ir::StmtKind::AnnAssign:
    case ir::StmtKind::If:
    case ir::StmtKind::With:
    case ir::StmtKind::Try:
    case ir::StmtKind::Import:
    case ir::StmtKind::ImportFrom:
    case ir::StmtKind::Expr: return true;
    default: return false;
    }
}

// The line the root record reports: the first non-metadata statement of the
// one `__quorvel_root__` function if there is exactly one, else of the
// module; the caller's line when that statement gives no useful line.
std::uint32_t root_line(const ir::Module& module, const ir::LineIndex& lines, std::uint32_t line_number) {
    const ir::Seq<ir::Stmt>* scope = &module.body;
    const ir::FunctionDef* root_function = nullptr;
    std::size_t root_functions = 0;
    for (const ir::Stmt& s : module.body) {
        const auto* f = s.get_if<ir::FunctionDef>();
        // Only top-level plain defs whose name starts with kRootPrefix count; with none or with
        // two or more of them, the module body stays the scope.
        if (f != nullptr && f->name.starts_with(kRootPrefix)) {
            root_function = f;
            ++root_functions;
        }
    }
    if (root_functions == 1) scope = &root_function->body;
    if (scope->empty()) return line_number;

    // If every statement is metadata, the first statement is kept anyway and the kind check below
    // decides.
    const ir::Stmt* chosen = &scope->front();
    for (const ir::Stmt& s : *scope) {
        if (!is_metadata_statement(s)) {
            chosen = &s;
            break;
        }
    }
    if (!gives_root_line(*chosen)) return line_number;
    const std::uint32_t line = lines.position(chosen->range.start).line;
    return line == 1 ? line_number : line;
}

// The records of the template as a whole, after the walk: a single payload
// expression is a production of its own, and every template except the
// parameter and call-argument productions supplies a block.
void append_template_records(const ir::Module& module, const ir::LineIndex& lines, std::uint32_t line_number,
                             std::vector<MarkerRecord>& records) {
    const ir::Stmt* only_payload = nullptr;
    std::size_t only_index = 0;
    std::size_t payloads = 0;
    for (std::size_t i = 0; i < module.body.size(); ++i) {
        if (is_metadata_statement(module.body[i])) continue;
        // Counts non-metadata statements and keeps the first one; a count other than one clears
        // it, so two payloads give no production.
        if (++payloads == 1) {
            only_payload = &module.body[i];
            only_index = i;
        }
    }
    if (payloads != 1) only_payload = nullptr;

    bool funcargs = false;
    bool parameter_production = false;
    if (only_payload != nullptr) {
        // The path points at the value of the payload statement by its index, e.g. "body[2]/value"
        // when two metadata statements come before it.
        const std::string value_path = "body[" + std::to_string(only_index) + "]/value";
        const std::uint32_t line = lines.position(only_payload->range.start).line;
        funcargs = is_call_statement(*only_payload, ir::Marker::Funcargs);
        parameter_production = is_def_named(*only_payload, ir::marker_callee(ir::Marker::Params));
        if (funcargs) {
            records.push_back(make_record(rows::kFuncargsProduction, "__funcargs__", value_path, line, {}));
        } else if (only_payload->get_if<ir::ExprStmt>() != nullptr &&
                   !is_call_statement(*only_payload, ir::Marker::Insert)) {
            records.push_back(make_record(rows::kExpressionProduction, "__expr__", value_path, line, {}));
        }
    }
    // A parameter production adds no record itself but still suppresses the block record.
    if (!funcargs && !parameter_production)
        records.push_back(make_record(rows::kBlockProduction, "__block__", ".", root_line(module, lines, line_number), {}));
}

}  // namespace

std::vector<MarkerRecord> extract_template_inventory(const ir::Module& module, std::string_view source,
                                                     std::uint32_t line_number) {
    const ir::LineIndex lines(source);
    const ImportExportNames names = collect_import_export_names(module);
    std::vector<MarkerRecord> records;
    // Walk records come first and template-level records after, so positions, which become locator
    // ids, follow this order.
    walk_template_markers(module, lines, names, records);
    append_template_records(module, lines, line_number, records);
    return records;
}

}  // namespace qv::extract
