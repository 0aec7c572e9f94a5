#include "materialize/materializer.h"

#include <algorithm>
#include <utility>

#include "ir/markers.h"
#include "ir/ast_path.h"
#include "materialize/cleanup.h"
#include "materialize/edges.h"
#include "materialize/overlays.h"
#include "materialize/splices.h"
#include "materialize/walks.h"
#include "support/errors.h"
#include "support/quote.h"
#include "surfaces/vocabulary.h"
#include "support/interrupt.h"

namespace qv::materialize {

using surfaces::Operation;

std::uint64_t root_occurrence(const assembly::AssemblyState& state, std::optional<std::uint64_t> requested) {
    if (requested) {
        if (*requested >= state.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
        return *requested;
    }
    for (std::size_t i = 0; i < state.occurrences.size(); ++i)
        if (!state.occurrences[i].parent) return i;
    throw SchemaError("native assembly state has no root occurrence");
}

namespace {

// Edges of one target record and operation, in edge-index order.
struct Group {
    std::uint64_t record = 0;
    Operation operation = Operation::Other;
    std::string_view operation_key;  // the edges' text: groups of unknown keys differ by it
    std::vector<std::uint64_t> edges;
    // Statement groups edit the statement path of their marker or elif
    // placeholder; the others edit at their locator's path.
    bool statement = false;
    std::string path_text;
    std::vector<ir::PathSegment> path;
};

// Descending on paths: more segments first, then segment by segment (name
// by bytes, then index, an absent index above any index).
bool applies_before(const Group& a, const Group& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    for (std::size_t i = 0; i < a.path.size(); ++i) {
        const ir::PathSegment& x = a.path[i];
        const ir::PathSegment& y = b.path[i];
        if (x.name != y.name) return x.name > y.name;
        if (x.index != y.index) {
            if (!x.index) return true;
            if (!y.index) return false;
            return *x.index > *y.index;
        }
    }
    return false;
}

bool is_statement_operation(Operation op) {
    return op == Operation::SpliceBodyAtMarker || op == Operation::AppendClause;
}

// A template's source may hold a literal reference marker: it spells
// "quorvel_ref", or it has non-ASCII identifiers that could normalize to it.
bool may_hold_literal_refs(const ir::Module& module) {
    const std::string_view source = module.source.view();
    if (source.find(ir::marker_callee(ir::Marker::Ref)) != std::string_view::npos) return true;
    return std::any_of(source.begin(), source.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

class Materializer {
public:
    Materializer(const store::Catalog& catalog, const assembly::AssemblyState& state, const ExternalLiterals& literals,
                 const LiteralParser& parse_literal, IdentifierNormalizer normalize)
        : catalog_(catalog),
          state_(state),
          literals_(literals),
          parse_literal_(parse_literal),
          normalize_(normalize),
          incoming_(state.occurrences.size()),
          overlays_(state.occurrences.size()),
          uses_(state.occurrences.size(), 0),
          memo_(state.occurrences.size()),
          productions_(state.occurrences.size()),
          progress_(state.occurrences.size(), Progress::Pending) {
        for (std::size_t e = 0; e < state.edges.size(); ++e) {
            const std::uint64_t target = state.edges[e].target.occurrence;
            if (target < incoming_.size()) incoming_[target].push_back(e);
        }
        for (std::size_t o = 0; o < state.overlays.size(); ++o) {
            const std::uint64_t target = state.overlays[o].target.occurrence;
            if (target < overlays_.size()) overlays_[target].push_back(o);
        }
    }

    Composition run(std::uint64_t root) {
        count_uses(root);
        std::vector<Frame> stack;
        stack.push_back(enter(root));
        while (true) {
            interrupt::poll();
            Frame& top = stack.back();
            const std::vector<std::uint64_t>& edges = incoming_[top.occurrence];
            if (top.next_edge < edges.size()) {
                const std::uint64_t source = state_.edges[edges[top.next_edge++]].source;
                if (source < progress_.size() && progress_[source] == Progress::Done) continue;
                stack.push_back(enter(source));
                continue;
            }
            finish(top);
            const std::uint64_t done = top.occurrence;
            memo_[done] = std::move(top.module);
            progress_[done] = Progress::Done;
            stack.pop_back();
            if (stack.empty()) break;
        }
        Composition out{std::move(*memo_[root]), std::move(retained_)};
        pending_.expand(out.module.body, out.module.arena);
        return out;
    }

private:
    enum class Progress : std::uint8_t { Pending, Running, Done };
    enum class Scan : std::uint8_t { Unknown, No, Yes };

    struct Frame {
        std::uint64_t occurrence;
        ir::Module module;
        std::size_t next_edge = 0;
    };

    // How often each reachable occurrence's module is read as an edge
    // source: every edge into a reachable target counts once.
    void count_uses(std::uint64_t root) {
        std::vector<bool> reached(state_.occurrences.size(), false);
        std::vector<std::uint64_t> work{root};
        reached[root] = true;
        while (!work.empty()) {
            const std::uint64_t target = work.back();
            work.pop_back();
            for (std::uint64_t e : incoming_[target]) {
                const std::uint64_t source = state_.edges[e].source;
                if (source >= reached.size()) continue;
                ++uses_[source];
                if (!reached[source]) {
                    reached[source] = true;
                    work.push_back(source);
                }
            }
        }
    }

    const store::TemplateEntry& template_of(std::uint64_t occurrence) const {
        return store::template_at(catalog_, state_.occurrences[occurrence].template_id);
    }

    Frame enter(std::uint64_t occurrence) {
        // progress_ has one entry per occurrence: an unknown one cannot be running.
        if (occurrence >= state_.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
        if (progress_[occurrence] == Progress::Running) {
            SchemaError cycle("cycle detected while materializing native occurrence graph");
            cycle.notes.add(describe_occurrence(occurrence) + " is reached again through its own edges");
            throw cycle;
        }
        try {
            const store::TemplateEntry& entry = template_of(occurrence);
            if (!entry.module) throw SchemaError("native template does not carry native parser IR");
            progress_[occurrence] = Progress::Running;
            Frame frame{occurrence, ir::clone(*entry.module)};
            productions_[occurrence] = resolve_productions(frame.module, entry);
            return frame;
        } catch (SchemaError& error) {
            note_occurrence(error.notes, occurrence);
            throw;
        }
    }

    // Notes of a failure, written only once it is known.
    std::string describe_occurrence(std::uint64_t occurrence) const {
        const assembly::Occurrence& at = state_.occurrences[occurrence];
        return "occurrence " + std::to_string(occurrence) + " at build path " + text::quoted_list(at.build_path) +
               " (template " + std::to_string(at.template_id) + ")";
    }

    void note_occurrence(ErrorNotes& notes, std::uint64_t occurrence) const {
        notes.add("while materializing " + describe_occurrence(occurrence));
    }

    // "record 3 "name"": a target record of `occurrence`'s template.
    std::string describe_target(const assembly::RecordId& target) const {
        const store::TemplateEntry& entry = template_of(target.occurrence);
        std::string out = "record " + std::to_string(target.record);
        if (target.record < entry.records.size())
            out += " " + text::quote(entry.records[static_cast<std::size_t>(target.record)].resource_name);
        return out;
    }

    void note_edges(ErrorNotes& notes, const std::vector<std::uint64_t>& edges) const {
        constexpr std::size_t kListed = 4;
        for (std::size_t k = 0; k < edges.size() && k < kListed; ++k) {
            const assembly::Edge& edge = state_.edges[edges[k]];
            notes.add("while applying edge " + std::to_string(edges[k]) + " (" + text::quote(edge.operation_key) +
                      " into " + describe_target(edge.target) + ", from occurrence " + std::to_string(edge.source) +
                      ")");
        }
        if (edges.size() > kListed)
            notes.add("and " + std::to_string(edges.size() - kListed) + " more edges of that operation on that record");
    }

    void note_overlay(ErrorNotes& notes, std::uint64_t index) const {
        const assembly::Overlay& overlay = state_.overlays[index];
        notes.add("while applying overlay " + std::to_string(index) + " (kind " + text::quote(overlay.kind) +
                  ", label " + text::quote(overlay.source_label) + ", on " + describe_target(overlay.target) + ")");
    }

    void finish(Frame& frame) {
        try {
            finish_module(frame);
        } catch (SchemaError& error) {
            // The notes of the edge or overlay being applied come after the
            // occurrence's: keep that reading order.
            ErrorNotes inner = std::move(error.notes);
            error.notes = {};
            note_occurrence(error.notes, frame.occurrence);
            for (const std::string& line : inner.lines) error.notes.add(line);
            throw;
        }
    }

    void finish_module(Frame& frame) {
        apply_edges(frame);
        const bool overlaid = apply_overlays(frame);
        // Without overlays nothing below a finished list changed since it
        // was finished, so its pass can be skipped; renames and bindings
        // can reach into any list, and then every list is cleaned again.
        std::vector<void*> finished;
        clean_up(frame.module, CleanupOptions{.trust_marks = !overlaid, .finished = &finished, .pending = &pending_,
                                             .normalize = normalize_});
        if (overlaid || template_may_hold_literal_refs(frame.occurrence))
            lower_literal_refs(frame.module, normalize_, !overlaid);
        mark_finished(finished);
    }

    // The source scan, once per template: a chain of one template's
    // occurrences would otherwise scan the same source at every level.
    bool template_may_hold_literal_refs(std::uint64_t occurrence) {
        const std::uint64_t id = state_.occurrences[occurrence].template_id;
        if (id >= refs_by_template_.size()) refs_by_template_.resize(id + 1, Scan::Unknown);
        Scan& scan = refs_by_template_[id];
        if (scan == Scan::Unknown) scan = may_hold_literal_refs(*template_of(occurrence).module) ? Scan::Yes : Scan::No;
        return scan == Scan::Yes;
    }

    // The occurrence's incoming edges grouped by (target record, operation),
    // each group's path parsed.
    std::vector<Group> groups_of(const Frame& frame) const {
        std::vector<Group> groups;
        std::map<std::pair<std::uint64_t, std::string_view>, std::size_t> by_key;
        for (std::uint64_t e : incoming_[frame.occurrence]) {
            const assembly::Edge& edge = state_.edges[e];
            const auto [at, fresh] = by_key.try_emplace({edge.target.record, edge.operation_key}, groups.size());
            if (fresh) {
                Group group;
                group.record = edge.target.record;
                group.operation = edge.operation;
                group.operation_key = edge.operation_key;
                groups.push_back(std::move(group));
            }
            groups[at->second].edges.push_back(e);
        }
        const store::TemplateEntry& target = template_of(frame.occurrence);
        for (Group& g : groups) {
            g.statement = is_statement_operation(g.operation);
            const std::string& locator = record_path(target, g.record);
            if (!g.statement)
                g.path_text = locator;
            else if (g.operation == Operation::AppendClause)
                g.path_text = std::string(elif_target_path(locator));
            else
                g.path_text = std::string(ir::marker_statement_path(locator));
            g.path = ir::parse_ast_path(g.path_text);  // views into path_text: groups stay put from here
        }
        return groups;
    }

    // The order groups are applied in. Groups that edit inside statements
    // come first: they never change the length of a statement list, so the
    // statement groups' paths still hold after them, while a block splice or
    // an elif chain would move what an expression or argument path points
    // at. Within each part, deeper and later positions go first, so that an
    // argument splice cannot shift a sibling hole still to come.
    static std::vector<const Group*> application_order(const std::vector<Group>& groups) {
        std::vector<const Group*> order;
        for (const Group& g : groups) order.push_back(&g);
        std::stable_sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
            if (a->statement != b->statement) return b->statement;
            if (applies_before(*a, *b)) return true;
            if (applies_before(*b, *a)) return false;
            if (a->record != b->record) return a->record < b->record;
            return a->operation_key < b->operation_key;
        });
        return order;
    }

    void apply_edges(Frame& frame) {
        const store::TemplateEntry& target = template_of(frame.occurrence);
        const std::vector<Group> groups = groups_of(frame);
        for (const Group* group : application_order(groups)) {
            std::vector<EdgeSource> sources;
            std::vector<std::uint64_t> spent;
            for (std::uint64_t e : group->edges) {
                const std::uint64_t source = state_.edges[e].source;
                if (!memo_[source]) throw InternalFailure("materialized source occurrence is no longer held");
                const bool last = --uses_[source] == 0;
                sources.push_back(
                    EdgeSource{&*memo_[source], &template_of(source), &productions_[source], &pending_, last});
                if (last) spent.push_back(source);
            }
            try {
                if (group->operation == Operation::AppendClause) expand_elif_bodies(group->edges, sources);
                apply_group(frame.module, target, *group, sources, pending_, normalize_);
            } catch (SchemaError& error) {
                note_edges(error.notes, group->edges);
                throw;
            }
            // The last use took these modules' nodes over: their memory now
            // belongs to the result.
            for (std::uint64_t source : spent) {
                retained_.push_back(std::move(memo_[source]->arena));
                memo_[source].reset();
            }
        }
    }

    // An elif branch is the one statement of its production's body: the
    // statements parked there are counted as themselves. A production that
    // cannot be read fails later, where the operation reads it.
    void expand_elif_bodies(const std::vector<std::uint64_t>& edges, const std::vector<EdgeSource>& sources) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            ir::Module& body = *memo_[state_.edges[edges[i]].source];
            try {
                const WalkEnd at = production_at(sources[i], surfaces::production::kElif, Walk::StatementRead);
                if (auto* function = at.statement->get_if<ir::FunctionDef>()) pending_.expand(function->body, body.arena);
            } catch (const SchemaError&) {
            } catch (const StaleHandle&) {
            }
        }
    }

    static void apply_group(ir::Module& module, const store::TemplateEntry& target, const Group& group,
                            const std::vector<EdgeSource>& sources, PendingSplices& pending,
                            IdentifierNormalizer normalize) {
        const std::string& path = record_path(target, group.record);
        switch (group.operation) {
        case Operation::SpliceBodyAtMarker: return splice_block_sources(module, path, sources, &pending);
        case Operation::AppendClause: return append_clauses(module, path, sources);
        case Operation::ReplaceExpression:
            if (sources.size() != 1)
                throw SchemaError("native recursive materializer expected one `" + std::string(group.operation_key) +
                                  "` edge");
            return replace_expression(module, path, sources.front());
        case Operation::SpliceParameters: {
            const std::string& resource = target.records[static_cast<std::size_t>(group.record)].resource_name;
            return splice_parameters(module, path, resource, merged_parameters(sources, module));
        }
        case Operation::SpliceCallArguments:
            return splice_arguments(module, path, merged_arguments(sources, path, module, normalize));
        default:
            throw SchemaError("native recursive materializer cannot apply `" + std::string(group.operation_key) + "`");
        }
    }

    // Applies the occurrence's overlays in overlay order; true when there
    // was at least one.
    bool apply_overlays(Frame& frame) {
        const store::TemplateEntry& target = template_of(frame.occurrence);
        // Renames and bindings reach every statement, parked ones included.
        if (!overlays_[frame.occurrence].empty()) pending_.expand(frame.module.body, frame.module.arena);
        for (std::uint64_t index : overlays_[frame.occurrence]) {
            interrupt::poll();  // each overlay walks the whole tree
            const assembly::Overlay& overlay = state_.overlays[index];
            try {
                apply_overlay(frame.module, target, overlay, index);
            } catch (SchemaError& error) {
                note_overlay(error.notes, index);
                throw;
            }
        }
        return !overlays_[frame.occurrence].empty();
    }

    void apply_overlay(ir::Module& module, const store::TemplateEntry& target, const assembly::Overlay& overlay,
                       std::uint64_t index) const {
        if (overlay.renames()) {
            rename_identifier(module, overlay_old_name(target, overlay), normalize_(overlay.source_label));
        } else if (overlay.resolved_kind == assembly::OverlayKind::External) {
            const auto literal = literals_.find(index);
            if (literal == literals_.end()) throw SchemaError("native materializer is missing external literal");
            const ir::Module parsed = parse_literal_(literal->second);
            bind_external(module, normalize_(overlay.source_label), *parsed.body[0].as<ir::ExprStmt>().value);
        } else {
            throw SchemaError("native recursive materializer cannot apply `" + overlay.kind + "` overlay");
        }
    }

    const store::Catalog& catalog_;
    const assembly::AssemblyState& state_;
    const ExternalLiterals& literals_;
    const LiteralParser& parse_literal_;
    IdentifierNormalizer normalize_;
    std::vector<std::vector<std::uint64_t>> incoming_;  // per target occurrence, edge indexes in order
    std::vector<std::vector<std::uint64_t>> overlays_;  // per target occurrence, overlay indexes in order
    std::vector<std::uint32_t> uses_;                   // reads left of each module as an edge source
    std::vector<std::optional<ir::Module>> memo_;
    // Found while each module was a fresh copy of its template: the
    // occurrence's own splices and clean-up move statements, not these.
    std::vector<ResolvedProductions> productions_;
    std::vector<Progress> progress_;
    std::vector<ir::Arena> retained_;
    PendingSplices pending_;
    std::vector<Scan> refs_by_template_;  // by template id
};

}  // namespace

Composition materialize_state(const store::Catalog& catalog, const assembly::AssemblyState& state,
                              std::uint64_t root, const ExternalLiterals& literals,
                              const LiteralParser& parse_literal, IdentifierNormalizer normalize) {
    return Materializer(catalog, state, literals, parse_literal, normalize).run(root);
}

}  // namespace qv::materialize
