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

namespace {

// The first test of the search a record fails, in the search's order; Kept
// when it passes them all.
enum class Fit : std::uint8_t { Kept, Satisfied, Kind, Name, Build, Owner, Production };

// The search's tests for one request, shared by the search and by the
// account of a failed choice.
class Judge {
public:
    Judge(const store::Catalog& catalog, const AssemblyState& state, const CandidateRequest& request,
          const EffectiveBindings& bindings, const ProductionSource* productions)
        : catalog_(catalog), state_(state), request_(request), bindings_(bindings), productions_(productions) {
        // Each requested kind once, in the order given.
        for (const std::string& kind : request.target_inventory_kinds)
            if (rank.emplace(kind, kinds.size()).second) kinds.push_back(&kind);
        if (productions) {
            const std::vector<store::RecordEntry>& records = productions->source.records;
            for (std::uint64_t r = 0; r < records.size(); ++r)
                if (std::string_view(records[r].inventory_kind).starts_with("production."))
                    fills.emplace_back(r, &records[r].surface_key);
        }
    }

    // With `productions`, the records able to fill `id` are appended to
    // `production_records`.
    Fit judge(const RecordId& id, std::vector<std::uint64_t>& production_records, std::uint64_t* work) const {
        if (state_.is_satisfied(id)) return Fit::Satisfied;
        const store::RecordEntry& record = record_at(catalog_, state_, id);
        if (!rank.count(record.inventory_kind)) return Fit::Kind;
        if (request_.name && bindings_.effective_name(id.occurrence, record.resource_name) != *request_.name)
            return Fit::Name;
        const Occurrence& occurrence = state_.occurrences[static_cast<std::size_t>(id.occurrence)];
        if (request_.build_match && !match_selector(*request_.build_match, occurrence.build_path, work))
            return Fit::Build;
        if (request_.owner_match &&
            !match_selector(*request_.owner_match, bindings_.effective_path(id.occurrence, record.code_owner), work))
            return Fit::Owner;
        if (productions_) {
            const surfaces::DemandView demand{record.surface_key, record.inventory_kind};
            for (const auto& [index, surface] : fills)
                if (productions_->compatibility.accepts(demand, *surface)) production_records.push_back(index);
            if (production_records.empty()) return Fit::Production;
        }
        return Fit::Kept;
    }

    std::map<std::string_view, std::size_t> rank;  // kind -> position among the requested kinds
    std::vector<const std::string*> kinds;
    std::vector<std::pair<std::uint64_t, const std::string*>> fills;  // production index, surface key

private:
    const store::Catalog& catalog_;
    const AssemblyState& state_;
    const CandidateRequest& request_;
    const EffectiveBindings& bindings_;
    const ProductionSource* productions_;
};

}  // namespace

std::vector<Candidate> search_candidates(const store::Catalog& catalog, const AssemblyState& state,
                                         const CandidateRequest& request, const EffectiveBindings& bindings,
                                         const ProductionSource* productions, std::uint64_t* work) {
    std::vector<Candidate> out;
    // A record has one kind, so the lists filed under distinct kinds are
    // disjoint, and one index list holds an id once: walking each requested
    // kind once walks each id once.
    const Judge judge(catalog, state, request, bindings, productions);
    const std::map<std::string_view, std::size_t>& rank = judge.rank;
    const std::vector<const std::string*>& kinds = judge.kinds;
    if (kinds.empty()) return out;

    auto consider = [&](const RecordId& id) {
        if (work) ++*work;
        Candidate candidate{id, {}};
        if (judge.judge(id, candidate.production_records, work) == Fit::Kept) out.push_back(std::move(candidate));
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

namespace {

// Record lines a note lists before it says how many more there are.
constexpr std::size_t kListedRecords = 6;
constexpr std::size_t kClosestNames = 3;
// Names are compared on their first bytes only: enough to tell a misspelling.
constexpr std::size_t kComparedBytes = 64;

// Levenshtein distance over bytes.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    a = a.substr(0, kComparedBytes);
    b = b.substr(0, kComparedBytes);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string joined(const std::vector<const std::string*>& texts) {
    std::string out;
    for (const std::string* text : texts) out += (out.empty() ? "" : ", ") + *text;
    return out;
}

// record [o, r] "name" (kind) at ["build", "path"]
std::string describe_record(const store::Catalog& catalog, const AssemblyState& state,
                            const EffectiveBindings& bindings, const RecordId& id) {
    const store::RecordEntry& record = record_at(catalog, state, id);
    return "record [" + std::to_string(id.occurrence) + ", " + std::to_string(id.record) + "] " +
           text::quote(bindings.effective_name(id.occurrence, record.resource_name)) + " (" + record.inventory_kind +
           ") at " + text::quoted_list(state.occurrences[static_cast<std::size_t>(id.occurrence)].build_path);
}

// Why a record of the requested name is not a candidate.
std::string why_not(const store::Catalog& catalog, const AssemblyState& state, const CandidateRequest& request,
                    const EffectiveBindings& bindings, const Judge& judge, const RecordId& id, Fit fit) {
    const store::RecordEntry& record = record_at(catalog, state, id);
    const std::string what = describe_record(catalog, state, bindings, id);
    switch (fit) {
        case Fit::Kept: return what + " fits";
        case Fit::Satisfied: return what + " is already satisfied";
        case Fit::Kind: return what + " is not of a kind this request fills (" + joined(judge.kinds) + ")";
        case Fit::Name: return what + " is not named " + text::quote(request.name.value_or(""));
        case Fit::Build:
            return what + " does not match build_match " + text::quoted_list(*request.build_match);
        case Fit::Owner:
            return what + ": owner path " +
                   text::quoted_list(bindings.effective_path(id.occurrence, record.code_owner)) +
                   " does not match owner_match " + text::quoted_list(*request.owner_match);
        case Fit::Production: {
            std::vector<std::string> surfaces;
            for (const auto& [_, surface] : judge.fills)
                if (std::find(surfaces.begin(), surfaces.end(), *surface) == surfaces.end())
                    surfaces.push_back(*surface);
            return what + " has surface " + text::quote(record.surface_key) + ", which no production fits" +
                   (surfaces.empty() ? "; the source template has no production"
                                     : "; production surfaces: " + text::quoted_list(surfaces));
        }
    }
    return what;
}

// Up to kClosestNames distinct effective names of live records of the
// requested kinds, closest to `name` first (ties by name).
std::vector<std::string> closest_names(const store::Catalog& catalog, const AssemblyState& state,
                                       const EffectiveBindings& bindings, const Judge& judge,
                                       const std::string& name) {
    // Every live record of a fitting kind is read once, and each distinct
    // name compared once: long for a large state, so Ctrl-C can stop it.
    interrupt::Cadence cadence;
    std::set<std::string> seen;
    for (const std::string* kind : judge.kinds)
        if (const Ids* ids = filed(state.indexes.by_inventory_kind, *kind))
            for (const RecordId& id : *ids) {
                cadence.step();
                if (!state.is_satisfied(id))
                    seen.insert(bindings.effective_name(id.occurrence, record_at(catalog, state, id).resource_name));
            }
    std::vector<std::pair<std::size_t, std::string>> best;  // sorted, at most kClosestNames
    for (const std::string& other : seen) {
        cadence.step();
        const std::size_t a = std::min(other.size(), kComparedBytes), b = std::min(name.size(), kComparedBytes);
        const std::size_t floor = a > b ? a - b : b - a;  // the distance is at least the length difference
        if (best.size() == kClosestNames && floor >= best.back().first) continue;
        std::pair<std::size_t, std::string> scored{edit_distance(other, name), other};
        best.insert(std::upper_bound(best.begin(), best.end(), scored), std::move(scored));
        if (best.size() > kClosestNames) best.pop_back();
    }
    std::vector<std::string> out;
    for (auto& [_, other] : best) out.push_back(std::move(other));
    return out;
}

// The records a request names, in filing order: those whose effective name
// is the requested one, of any kind; every record of the requested kinds
// when no name is requested.
Ids named_records(const store::Catalog& catalog, const AssemblyState& state, const CandidateRequest& request,
                  const EffectiveBindings& bindings, const Judge& judge) {
    Ids out;
    if (!request.name) {
        for (const std::string* kind : judge.kinds)
            if (const Ids* ids = filed(state.indexes.by_inventory_kind, *kind)) out.insert(out.end(), ids->begin(), ids->end());
        return out;
    }
    interrupt::Cadence cadence;
    std::optional<Ids> gathered = renamed_name_ids(state, bindings, *request.name);
    if (!gathered) {
        gathered.emplace();
        for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
            const store::TemplateEntry& entry = store::template_at(catalog, state.occurrences[o].template_id);
            for (std::uint64_t r = 0; r < entry.records.size(); ++r) gathered->push_back(RecordId{o, r});
        }
    }
    std::sort(gathered->begin(), gathered->end());
    gathered->erase(std::unique(gathered->begin(), gathered->end()), gathered->end());
    for (const RecordId& id : *gathered) {
        cadence.step();
        if (bindings.effective_name(id.occurrence, record_at(catalog, state, id).resource_name) == *request.name)
            out.push_back(id);
    }
    return out;
}

}  // namespace

void explain_candidates(const store::Catalog& catalog, const AssemblyState& state, const CandidateRequest& request,
                        const EffectiveBindings& bindings, const ProductionSource* productions,
                        const std::vector<Candidate>& found, ErrorNotes& notes) {
    auto more = [&](std::size_t total, const char* what) {
        if (total > kListedRecords)
            notes.add("and " + std::to_string(total - kListedRecords) + " more " + what);
    };
    if (!found.empty()) {
        for (std::size_t k = 0; k < found.size() && k < kListedRecords; ++k)
            notes.add("candidate " + describe_record(catalog, state, bindings, found[k].target));
        more(found.size(), "candidates");
        return;
    }
    const Judge judge(catalog, state, request, bindings, productions);
    const Ids named = named_records(catalog, state, request, bindings, judge);
    if (named.empty()) {
        if (!request.name) {
            notes.add("no record of a kind this request fills (" + joined(judge.kinds) + ") exists");
            return;
        }
        const std::vector<std::string> closest = closest_names(catalog, state, bindings, judge, *request.name);
        notes.add("no record is named " + text::quote(*request.name) +
                  (closest.empty() ? "; no live record of a kind this request fills (" + joined(judge.kinds) + ") exists"
                                   : "; closest live names of a fitting kind: " + text::quoted_list(closest)));
        return;
    }
    for (std::size_t k = 0; k < named.size() && k < kListedRecords; ++k) {
        std::vector<std::uint64_t> production_records;
        Fit fit;
        try {
            fit = judge.judge(named[k], production_records, nullptr);
        } catch (const SchemaError&) {
            return;  // the search itself raises before it could fail this way
        }
        notes.add(why_not(catalog, state, request, bindings, judge, named[k], fit));
    }
    more(named.size(), "records");
}

}  // namespace qv::assembly
