// The two walks over a template's markers differ in a few places, on
// purpose; this table is where they say so. The extraction walk
// (extract/walk.cpp) finds the holes and supplies a template declares; the
// package walks (package/template_walk.h: the marker rules and the
// reference rules) check names and references at every path. Both enter
// the statements marker_walks_enter allows, and every other node's
// children in grammar field order.
#pragma once

namespace qv::extract {

struct TemplateWalkRules {
    // The context expressions and `as` targets of a `with` statement's items.
    bool with_items;
    // The body of `with quorvel_hole(...) as quorvel_fallback:`, the hole's
    // default content.
    bool block_hole_body;
    // A def's return annotation, after its body.
    bool return_annotation;
    // Where decorators are walked: an insert-form decorator before the
    // parameters of a def or the body of a class (it repeats an earlier
    // hole, and its arguments are not walked) and the others after the
    // body; or every one last.
    enum class Decorators { InsertsFirst, AllLast } decorators;
};

inline constexpr TemplateWalkRules kExtractionWalkRules{
    .with_items = false, .block_hole_body = true, .return_annotation = false,
    .decorators = TemplateWalkRules::Decorators::InsertsFirst};
inline constexpr TemplateWalkRules kPackageWalkRules{
    .with_items = true, .block_hole_body = false, .return_annotation = true,
    .decorators = TemplateWalkRules::Decorators::AllLast};

}  // namespace qv::extract
