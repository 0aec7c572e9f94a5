#include "assembly/candidates.h"

#include <array>
#include <set>
#include <string_view>
#include <unordered_map>

#include "support/errors.h"
#include "support/quote.h"

namespace qv::assembly {
namespace {

bool is_operator(const std::string& part) {
    return part.size() == 1 && (part[0] == '*' || part[0] == '+' || part[0] == '?' || part[0] == '.');
}

// Runs when matching first reaches a part.
void check_part(const std::string& part) {
    if (part.empty()) throw SchemaError("invalid path selector: empty path selector part");
    if (!is_operator(part) && part.find_first_of(".+?*/") != std::string::npos)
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
    auto open = [&](std::size_t i, std::size_t j) -> std::optional<bool> {
        if (work) ++*work;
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

std::size_t EffectiveBindings::apply_overlays(const engine::Engine& engine, const AssemblyState& state,
                                              std::size_t from) {
    for (std::size_t v = from; v < state.overlays.size(); ++v) {
        const Overlay& overlay = state.overlays[v];
        if (overlay.kind != "identifier") continue;
        const store::RecordEntry& target = record_at(engine, state, overlay.target);
        if (target.resource_name.empty())
            throw SchemaError("identifier overlay target record is missing a resource name");
        bind(overlay.target.occurrence, target.resource_name, overlay.source_label);
    }
    return state.overlays.size();
}

void EffectiveBindings::bind(std::uint64_t occurrence, std::string source_name, std::string target_name) {
    by_occurrence_[occurrence][std::move(source_name)] = std::move(target_name);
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

EffectiveBindings query_bindings(const engine::Engine& engine, const AssemblyState& state,
                                 const CandidateRequest& request) {
    EffectiveBindings bindings;
    bindings.apply_overlays(engine, state);
    for (const IdentifierBinding& b : request.identifier_bindings)
        bindings.bind(b.occurrence, b.source_name, b.target_name);
    return bindings;
}

const store::RecordEntry& record_at(const engine::Engine& engine, const AssemblyState& state, const RecordId& id) {
    const Occurrence& occurrence = state.occurrences.at(static_cast<std::size_t>(id.occurrence));
    const store::TemplateEntry& entry = engine::template_at(engine, occurrence.template_id);
    return entry.records.at(static_cast<std::size_t>(id.record));
}

std::vector<Candidate> search_candidates(const engine::Engine& engine, const AssemblyState& state,
                                         const CandidateRequest& request, const EffectiveBindings& bindings,
                                         const ProductionSource* productions, std::uint64_t* work) {
    std::vector<Candidate> out;
    // Each requested kind once, in the order given. A record has one kind, so
    // the lists filed under distinct kinds are disjoint, and one index list
    // holds an id once: walking each kind once walks each id once.
    std::set<std::string_view> wanted;
    std::vector<const std::string*> kinds;
    for (const std::string& kind : request.target_inventory_kinds)
        if (wanted.insert(kind).second) kinds.push_back(&kind);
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
        const store::RecordEntry& record = record_at(engine, state, id);
        if (!wanted.count(record.inventory_kind)) return;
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
                if (surfaces::production_is_compatible(productions->bundle, demand, *surface))
                    candidate.production_records.push_back(index);
            if (candidate.production_records.empty()) return;
        }
        out.push_back(std::move(candidate));
    };

    auto walk = [&](const auto& index, const auto& key) {
        auto it = index.find(key);
        if (it == index.end()) return;
        for (const RecordId& id : it->second) consider(id);
    };
    if (!request.name || !bindings.empty()) {
        for (const std::string* kind : kinds) walk(state.indexes.by_inventory_kind, *kind);
    } else {
        walk(state.indexes.by_resource_name, *request.name);
    }
    return out;
}

}  // namespace qv::assembly
