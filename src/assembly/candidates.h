// Candidate search over an assembly state: which live records a request could
// fill. One request model, one selector matcher and one search serve the two
// queries and every entry of a request batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembly/assembly_state.h"
#include "store/catalog.h"
#include "support/errors.h"

namespace qv::assembly {

// ---- path selectors ------------------------------------------------------

// Whether `path` matches `selector` whole against whole. Parts: "*" (zero or
// more components), "+" (one or more), "?" (zero or one), "." (exactly one),
// any other non-empty text (one component equal to it). A part is checked
// only when matching reaches it: an empty part, or a literal holding one of
// . + ? * /, throws SchemaError there. Alternatives are tried in the order
// above and every (part, component) position is decided at most once, so the
// work is bounded by (parts + 1) * (components + 1) however the parts repeat.
// `work`, when given, is increased by the number of positions decided.
bool match_selector(const std::vector<std::string>& selector, const std::vector<std::string>& path,
                    std::uint64_t* work = nullptr);

// ---- requests ------------------------------------------------------------

struct IdentifierBinding {
    std::uint64_t occurrence = 0;
    std::string source_name;
    std::string target_name;
};

struct CandidateRequest {
    std::optional<std::string> name;  // nullopt: any name
    std::optional<std::vector<std::string>> build_match;
    std::optional<std::vector<std::string>> owner_match;
    std::vector<std::string> target_inventory_kinds;
    std::vector<IdentifierBinding> identifier_bindings;
};

// Renamings in force for a query: per occurrence, source name -> target name.
// Built from the state's identifier overlays (in overlay order), then the
// request's own bindings; a later entry replaces an earlier one.
class EffectiveBindings {
public:
    // Applies the identifier overlays of `state` from position `from` on;
    // returns the new position (the overlay count). An identifier overlay
    // whose target has no resource name throws SchemaError.
    std::size_t apply_overlays(const store::Catalog& catalog, const AssemblyState& state, std::size_t from = 0);
    void bind(std::uint64_t occurrence, std::string source_name, std::string target_name);

    bool empty() const { return by_occurrence_.empty(); }
    // The name `name` takes in `occurrence` (itself when nothing binds it).
    const std::string& effective_name(std::uint64_t occurrence, const std::string& name) const;
    std::vector<std::string> effective_path(std::uint64_t occurrence, const std::vector<std::string>& path) const;
    // The (occurrence, source name) pairs bound to `target_name`, ascending.
    const std::set<std::pair<std::uint64_t, std::string>>& bound_to(const std::string& target_name) const;

private:
    std::map<std::uint64_t, std::map<std::string, std::string>> by_occurrence_;
    // The same bindings read backwards, so that a named search gathers the
    // renamed records from the indexes instead of walking whole kinds.
    std::map<std::string, std::set<std::pair<std::uint64_t, std::string>>> by_target_;
};

// The bindings of one query: the state's overlays, then `request`'s triples.
EffectiveBindings query_bindings(const store::Catalog& catalog, const AssemblyState& state,
                                 const CandidateRequest& request);

// ---- search --------------------------------------------------------------

struct Candidate {
    RecordId target;
    // Composable search: the source template's production records that can
    // fill the target, ascending. Empty for a demand search.
    std::vector<std::uint64_t> production_records;
};

// The template whose productions must fit a candidate (composable search).
struct ProductionSource {
    const surfaces::CompatibilityIndex& compatibility;  // of the registered bundle
    const store::TemplateEntry& source;
};

// The record an id of `state` names (the id must be valid).
const store::RecordEntry& record_at(const store::Catalog& catalog, const AssemblyState& state, const RecordId& id);

// Keeps, once each, the live records whose kind is requested, whose effective
// name, build path and effective owner path match, and, with `productions`,
// that at least one production can fill. They come in gathering order: by
// requested kind, then filing order; in filing order alone when `name` is set
// and no renaming is in force. Records are drawn from the record indexes:
// the smallest of the kinds' lists, the lists that can hold the effective
// name, and, for a build selector of plain components only, the build
// path's list. Every record left out by a narrower list would have failed the
// name or build test before any selector could raise, so the result and the
// errors are those of walking the kinds' lists. `work`, when given, is
// increased by the number of record ids examined plus the selector work.
std::vector<Candidate> search_candidates(const store::Catalog& catalog, const AssemblyState& state,
                                         const CandidateRequest& request, const EffectiveBindings& bindings,
                                         const ProductionSource* productions, std::uint64_t* work = nullptr);

// Adds to `notes` why a search with these arguments found `found` instead of
// exactly one candidate: with several, the candidates (bounded); with none,
// each record of the requested name and the first test of the search it
// fails, or, when none has the name, the closest live names of a requested
// kind. Called only once the choice has failed.
void explain_candidates(const store::Catalog& catalog, const AssemblyState& state, const CandidateRequest& request,
                        const EffectiveBindings& bindings, const ProductionSource* productions,
                        const std::vector<Candidate>& found, ErrorNotes& notes);

}  // namespace qv::assembly
