// The marker vocabulary: every marker call a template may hold, once, as an
// enum with its callee name. Extraction, the package rows and
// materialization dispatch on the enum; the names appear only here and in
// messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace qv::ir {

enum class Marker : std::uint8_t {
    Hole,
    Insert,
    Ref,
    BindExternal,
    Import,
    Pass,
    Export,
    Keep,
    Funcargs,
    Pyimport,
    Comment,
    For,
    Elif,
    Params,
};

// What every marker name starts with.
inline constexpr std::string_view kMarkerPrefix = "quorvel_";

struct MarkerName {
    Marker marker;
    std::string_view callee;
};

inline constexpr MarkerName kMarkerNames[] = {
    {Marker::Hole, "quorvel_hole"},         {Marker::Insert, "quorvel_insert"},
    {Marker::Ref, "quorvel_ref"},           {Marker::BindExternal, "quorvel_bind_external"},
    {Marker::Import, "quorvel_import"},     {Marker::Pass, "quorvel_pass"},
    {Marker::Export, "quorvel_export"},     {Marker::Keep, "quorvel_keep"},
    {Marker::Funcargs, "quorvel_funcargs"}, {Marker::Pyimport, "quorvel_pyimport"},
    {Marker::Comment, "quorvel_comment"},   {Marker::For, "quorvel_for"},
    {Marker::Elif, "quorvel_elif"},         {Marker::Params, "quorvel_params"},
};

// The marker a callee name names, if any.
constexpr std::optional<Marker> marker_named(std::string_view callee) noexcept {
    if (!callee.starts_with(kMarkerPrefix)) return std::nullopt;
    for (const MarkerName& name : kMarkerNames)
        if (name.callee == callee) return name.marker;
    return std::nullopt;
}

constexpr std::string_view marker_callee(Marker marker) noexcept {
    for (const MarkerName& name : kMarkerNames)
        if (name.marker == marker) return name.callee;
    return {};
}

// Whether an identifier (any text comparable with std::string_view) is the
// marker's callee name.
template <class Name>
constexpr bool is_marker(const Name& name, Marker marker) noexcept {
    return name == marker_callee(marker);
}

// Whether it is the callee name of any of `markers`.
template <class Name>
constexpr bool is_any_marker(const Name& name, std::initializer_list<Marker> markers) noexcept {
    for (Marker marker : markers)
        if (is_marker(name, marker)) return true;
    return false;
}

}  // namespace qv::ir
