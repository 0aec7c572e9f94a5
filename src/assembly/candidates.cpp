#include "assembly/candidates.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>

#include "support/errors.h"
#include "support/interrupt.h"
#include "support/quote.h"

namespace qv::assembly {
namespace {

// Characters a literal part may not hold (the operators are single ones).
constexpr const char* kReserved = ".+?*/";

bool is_operator(const std::string& part) {
    return part.size() == 1 && (part[0] == '*' || part[0] == '+' || part[0] == '?' || part[0] == '.');
}

// Runs when matching first reaches a part.
void check_part(const std::string& part) {
    if (part.empty()) throw SchemaError("invalid path selector: empty path selector part");
    if (!is_operator(part) && part.find_first_of(kReserved) != std::string::npos)
        throw SchemaError("invalid path selector: reserved path selector character in " + text::quote(part));
}

// Decided positions of one match. Small tables are dense; large ones keep
// only the positions reached, so a long selector against a long path costs
// memory in proportion to the work actually done.
class Memo {
public:
    Memo(std::size_t parts, std::size_t components) : width_(components + 1) {
        const std::size_t cells = (parts + 1) * width_;
        if (cells <= kDenseLimit) dense_.assign(cells, kUnknown);
    }
    // kUnknown, kFalse or kTrue.
    std::uint8_t get(std::size_t i, std::size_t j) const {
        const std::size_t key = i * width_ + j;
        if (!dense_.empty()) return dense_[key];
        auto it = sparse_.find(key);
        return it == sparse_.end() ? kUnknown : it->second;
    }
    void set(std::size_t i, std::size_t j, bool value) {
        const std::size_t key = i * width_ + j;
        const std::uint8_t v = value ? kTrue : kFalse;
        if (!dense_.empty())
            dense_[key] = v;
        else
            sparse_[key] = v;
    }

    static constexpr std::uint8_t kUnknown = 0, kFalse = 1, kTrue = 2;

private:
    static constexpr std::size_t kDenseLimit = std::size_t{1} << 16;
    std::size_t width_;
    std::vector<std::uint8_t> dense_;
    std::unordered_map<std::size_t, std::uint8_t> sparse_;
};

// A position being decided: its alternatives, tried in order.
struct Frame {
    std::size_t i, j;
    std::array<std::pair<std::size_t, std::size_t>, 2> alternatives;
    std::uint8_t count = 0;
    std::uint8_t next = 0;
};

}  // namespace

// Depth-first over positions with an explicit stack (the chain of open
// positions is as long as parts plus components, which caller data decides).
bool match_selector(const std::vector<std::string>& selector, const std::vector<std::string>& path,
                    std::uint64_t* work) {
    const std::size_t n = selector.size();
    const std::size_t m = path.size();
    Memo memo(n, m);
    std::vector<Frame> stack;

    // Decides (i, j) at once when it needs no alternative; otherwise pushes
    // its frame and returns nullopt.
    interrupt::Cadence cadence;
    auto open = [&](std::size_t i, std::size_t j) -> std::optional<bool> {
        if (work) ++*work;
        cadence.step();
        if (i == n) return j == m;
        const std::string& part = selector[i];
        check_part(part);
        Frame f{i, j, {}};
        auto add = [&](std::size_t a, std::size_t b) { f.alternatives[f.count++] = {a, b}; };
        const bool more = j < m;
        if (part == "*") {
            add(i + 1, j);
            if (more) add(i, j + 1);
        } else if (part == "+") {
            if (more) {
                add(i + 1, j + 1);
                add(i, j + 1);
            }
        } else if (part == "?") {
            add(i + 1, j);
            if (more) add(i + 1, j + 1);
        } else if (part == "." || (more && path[j] == part)) {
            if (more) add(i + 1, j + 1);
        }
        if (f.count == 0) return false;
        stack.push_back(f);
        return std::nullopt;
    };

    std::optional<bool> result = open(0, 0);
    if (result) return *result;
    while (true) {
        Frame& top = stack.back();
        std::optional<bool> decided;
        if (top.next == top.count) {
            decided = false;
        } else {
            auto [a, b] = top.alternatives[top.next];
            std::uint8_t known = memo.get(a, b);
            std::optional<bool> child;
            if (known != Memo::kUnknown) {
                child = known == Memo::kTrue;
            } else {
                child = open(a, b);
                if (!child) continue;  // a new frame is on top
                memo.set(a, b, *child);
            }
            if (*child)
                decided = true;
            else
                ++stack.back().next;
        }
        // Settle finished frames, handing each result to its parent.
        while (decided) {
            const Frame done = stack.back();
            stack.pop_back();
            memo.set(done.i, done.j, *decided);
            if (stack.empty()) return *decided;
            if (*decided) continue;  // the parent succeeds as well
            ++stack.back().next;
            decided.reset();
        }
    }
}

std::size_t EffectiveBindings::apply_overlays(const store::Catalog& catalog, const AssemblyState& state,
                                              std::size_t from) {
    for (std::size_t v = from; v < state.overlays.size(); ++v) {
        const Overlay& overlay = state.overlays[v];
        if (overlay.resolved_kind != OverlayKind::Identifier) continue;
        const store::RecordEntry& target = record_at(catalog, state, overlay.target);
        if (target.resource_name.empty())
            throw SchemaError("identifier overlay target record is missing a resource name");
        bind(overlay.target.occurrence, target.resource_name, overlay.source_label);
    }
    return state.overlays.size();
}

void EffectiveBindings::bind(std::uint64_t occurrence, std::string source_name, std::string target_name) {
    std::string& bound = by_occurrence_[occurrence][source_name];
    if (auto previous = by_target_.find(bound); previous != by_target_.end()) {
        previous->second.erase({occurrence, source_name});
        if (previous->second.empty()) by_target_.erase(previous);
    }
    by_target_[target_name].emplace(occurrence, std::move(source_name));
    bound = std::move(target_name);
}

const std::set<std::pair<std::uint64_t, std::string>>& EffectiveBindings::bound_to(
    const std::string& target_name) const {
    static const std::set<std::pair<std::uint64_t, std::string>> kNone;
    auto found = by_target_.find(target_name);
    return found == by_target_.end() ? kNone : found->second;
}

const std::string& EffectiveBindings::effective_name(std::uint64_t occurrence, const std::string& name) const {
    auto names = by_occurrence_.find(occurrence);
    if (names == by_occurrence_.end()) return name;
    auto bound = names->second.find(name);
    return bound == names->second.end() ? name : bound->second;
}

std::vector<std::string> EffectiveBindings::effective_path(std::uint64_t occurrence,
                                                           const std::vector<std::string>& path) const {
    std::vector<std::string> out;
    out.reserve(path.size());
    for (const std::string& component : path) out.push_back(effective_name(occurrence, component));
    return out;
}

EffectiveBindings query_bindings(const store::Catalog& catalog, const AssemblyState& state,
                                 const CandidateRequest& request) {
    EffectiveBindings bindings;
    bindings.apply_overlays(catalog, state);
    for (const IdentifierBinding& b : request.identifier_bindings)
        bindings.bind(b.occurrence, b.source_name, b.target_name);
    return bindings;
}

const store::RecordEntry& record_at(const store::Catalog& catalog, const AssemblyState& state, const RecordId& id) {
    const Occurrence& occurrence = state.occurrences.at(static_cast<std::size_t>(id.occurrence));
    const store::TemplateEntry& entry = store::template_at(catalog, occurrence.template_id);
    return entry.records.at(static_cast<std::size_t>(id.record));
}

namespace {

using Ids = std::vector<RecordId>;

const Ids* filed(const auto& index, const auto& key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
}

// The ids of `list` (filing order) in occurrence `o`.
void append_occurrence_ids(const Ids& list, std::uint64_t o, Ids& out) {
    auto first = std::lower_bound(list.begin(), list.end(), RecordId{o, 0});
    auto last = std::lower_bound(first, list.end(), RecordId{o + 1, 0});
    out.insert(out.end(), first, last);
}

// A selector of literal parts only, none of which matching could refuse.
bool is_plain(const std::vector<std::string>& selector) {
    for (const std::string& part : selector)
        if (part.empty() || part.find_first_of(kReserved) != std::string::npos) return false;
    return true;
}

// Every id whose effective name can be `name` under renamings: those filed
// under `name` itself, and in each occurrence that binds some name to it,
// those filed under that name. Nullopt when a record without a resource name
// could qualify (such records are filed under no name).
std::optional<Ids> renamed_name_ids(const AssemblyState& state, const EffectiveBindings& bindings,
                                    const std::string& name) {
    if (name.empty()) return std::nullopt;
    Ids out;
    if (const Ids* own = filed(state.indexes.by_resource_name, name)) out = *own;
    for (const auto& [occurrence, source_name] : bindings.bound_to(name)) {
        if (source_name.empty()) return std::nullopt;
        if (const Ids* other = filed(state.indexes.by_resource_name, source_name))
            append_occurrence_ids(*other, occurrence, out);
    }
    return out;
}

}  // namespace

std::vector<Candidate> search_candidates(const store::Catalog& catalog, const AssemblyState& state,
                                         const CandidateRequest& request, const EffectiveBindings& bindings,
                                         const ProductionSource* productions, std::uint64_t* work) {
    std::vector<Candidate> out;
    // Each requested kind once, in the order given. A record has one kind, so
    // the lists filed under distinct kinds are disjoint, and one index list
    // holds an id once: walking each kind once walks each id once.
    std::map<std::string_view, std::size_t> rank;  // kind -> position among the requested kinds
    std::vector<const std::string*> kinds;
    for (const std::string& kind : request.target_inventory_kinds)
        if (rank.emplace(kind, kinds.size()).second) kinds.push_back(&kind);
    if (kinds.empty()) return out;

    std::vector<std::pair<std::uint64_t, const std::string*>> fills;  // production index, surface key
    if (productions) {
        const std::vector<store::RecordEntry>& records = productions->source.records;
        for (std::uint64_t r = 0; r < records.size(); ++r)
            if (std::string_view(records[r].inventory_kind).starts_with("production."))
                fills.emplace_back(r, &records[r].surface_key);
    }

    auto consider = [&](const RecordId& id) {
        if (work) ++*work;
        if (state.is_satisfied(id)) return;
        const store::RecordEntry& record = record_at(catalog, state, id);
        if (!rank.count(record.inventory_kind)) return;
        if (request.name && bindings.effective_name(id.occurrence, record.resource_name) != *request.name) return;
        const Occurrence& occurrence = state.occurrences[static_cast<std::size_t>(id.occurrence)];
        if (request.build_match && !match_selector(*request.build_match, occurrence.build_path, work)) return;
        if (request.owner_match &&
            !match_selector(*request.owner_match, bindings.effective_path(id.occurrence, record.code_owner), work))
            return;
        Candidate candidate{id, {}};
        if (productions) {
            const surfaces::DemandView demand{record.surface_key, record.inventory_kind};
            for (const auto& [index, surface] : fills)
                if (productions->compatibility.accepts(demand, *surface)) candidate.production_records.push_back(index);
            if (candidate.production_records.empty()) return;
        }
        out.push_back(std::move(candidate));
    };

    // The defining walk: the requested kinds' lists, or, by name with no
    // renaming in force, the name's list.
    const bool by_name = request.name && bindings.empty();
    std::vector<const Ids*> walk;
    if (by_name) {
        walk.push_back(filed(state.indexes.by_resource_name, *request.name));
    } else {
        for (const std::string* kind : kinds) walk.push_back(filed(state.indexes.by_inventory_kind, *kind));
    }
    std::size_t walk_size = 0;
    for (const Ids* ids : walk) walk_size += ids ? ids->size() : 0;

    // A narrower list that holds every id the walk would keep.
    std::optional<Ids> narrower;
    if (request.name && !by_name) narrower = renamed_name_ids(state, bindings, *request.name);
    if (request.build_match && is_plain(*request.build_match)) {
        const Ids* same_path = filed(state.indexes.by_build_path, *request.build_match);
        if (!same_path) return out;
        if (same_path->size() < (narrower ? narrower->size() : walk_size)) narrower = *same_path;
    }
    if (!narrower || narrower->size() >= walk_size) {
        for (const Ids* ids : walk)
            if (ids)
                for (const RecordId& id : *ids) consider(id);
        return out;
    }

    // The narrower list in the walk's order, each id once.
    Ids& ids = *narrower;
    if (by_name) {
        std::sort(ids.begin(), ids.end());
    } else {
        std::vector<std::pair<std::size_t, RecordId>> ranked;
        ranked.reserve(ids.size());
        for (const RecordId& id : ids) {
            auto kind = rank.find(record_at(catalog, state, id).inventory_kind);
            if (kind != rank.end()) ranked.emplace_back(kind->second, id);
        }
        std::sort(ranked.begin(), ranked.end());
        ids.clear();
        for (const auto& [_, id] : ranked) ids.push_back(id);
    }
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const RecordId& id : ids) consider(id);
    return out;
}

}  // namespace qv::assembly
