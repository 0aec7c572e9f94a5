// Result rows of the boundary, each kind described once: its keys in dict
// order and the kind of each value, read from the row by a member or by a
// small function of the row. The dict writer follows from the description.
//
// Keys are interned, as PyDict_SetItemString interns them, and made once per
// writer: a list of rows or a writer kept for many rows pays for them once.
// Lists grow by appending, as the result lists always have.
#pragma once

#include <Python.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <string_view>
#include <type_traits>

#include "py/pyref.h"
#include "py/pyvalue.h"

namespace qv::py {

enum class ValueKind : std::uint8_t {
    Int,      // an integer: int
    OptInt,   // optional integer: None when absent
    Bool,     // bool
    Text,     // std::string, std::string_view or a literal: str
    OptText,  // optional text: None when absent
    Texts,    // a range of text: list of str
    Ints,     // a range of integers: list of int
    Seconds,  // a duration in nanoseconds (std::uint64_t): float seconds
    Row,      // a nested row: dict by its own description
    Rows,     // a range of nested rows: list of dicts by their description
    Object,   // a value the boundary made itself (a handle, another subsystem's dict)
};

namespace rows_detail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;
template <class T>
concept Text = std::convertible_to<const T&, std::string_view>;
template <class T>
concept OptionalOf = requires { typename T::value_type; } && std::same_as<T, std::optional<typename T::value_type>>;
template <class T>
concept Texts = std::ranges::input_range<const T> && Text<std::ranges::range_value_t<const T>>;
template <class T>
concept Ints = std::ranges::input_range<const T> && Integer<std::ranges::range_value_t<const T>>;

// The row type a getter reads: the class of a data member, or the parameter
// of a function (or lambda) of `const Row&`.
template <class Get>
struct GetterOf : GetterOf<decltype(&Get::operator())> {};
template <class Value, class Row>
struct GetterOf<Value Row::*> {
    using row = Row;
};
template <class Lambda, class Value, class Row>
struct GetterOf<Value (Lambda::*)(const Row&) const> {
    using row = Row;
};
template <class Value, class Row>
struct GetterOf<Value (*)(const Row&)> {
    using row = Row;
};
template <auto Get>
using RowOf = typename GetterOf<decltype(Get)>::row;

template <Integer T>
Ref integer(T value) {
    if constexpr (std::is_signed_v<T>) return i64(value);
    else return u64(value);
}

template <class Range, class Item>
Ref list_of(const Range& items, Item item) {
    Ref list = new_list();
    for (const auto& value : items) append(list.get(), item(value));
    return list;
}

}  // namespace rows_detail

// The Python value of a field of kind K (nested rows are written by row()
// and rows() below, and an Object field makes its own value).
template <ValueKind K, class T>
Ref value_of(const T& value) {
    if constexpr (K == ValueKind::Int) {
        static_assert(rows_detail::Integer<T>, "an Int field reads an integer");
        return rows_detail::integer(value);
    } else if constexpr (K == ValueKind::OptInt) {
        static_assert(rows_detail::OptionalOf<T> && rows_detail::Integer<typename T::value_type>,
                      "an OptInt field reads an optional integer");
        return value ? rows_detail::integer(*value) : none();
    } else if constexpr (K == ValueKind::Bool) {
        static_assert(std::same_as<T, bool>, "a Bool field reads a bool");
        return boolean(value);
    } else if constexpr (K == ValueKind::Text) {
        static_assert(rows_detail::Text<T>, "a Text field reads text");
        return str(value);
    } else if constexpr (K == ValueKind::OptText) {
        static_assert(rows_detail::OptionalOf<T> && rows_detail::Text<typename T::value_type>,
                      "an OptText field reads optional text");
        return value ? str(*value) : none();
    } else if constexpr (K == ValueKind::Texts) {
        static_assert(rows_detail::Texts<T>, "a Texts field reads a range of text");
        return rows_detail::list_of(value, [](const auto& item) { return str(item); });
    } else if constexpr (K == ValueKind::Ints) {
        static_assert(rows_detail::Ints<T>, "an Ints field reads a range of integers");
        return rows_detail::list_of(value, [](const auto& item) { return rows_detail::integer(item); });
    } else if constexpr (K == ValueKind::Seconds) {
        static_assert(std::same_as<T, std::uint64_t>, "a Seconds field reads nanoseconds");
        return seconds(value);
    } else {
        static_assert(K != ValueKind::Row && K != ValueKind::Rows, "nested rows are written by row() and rows()");
        static_assert(K != ValueKind::Object, "an Object field makes its own value");
    }
}

namespace rows_detail {

// The value `Get` reads from a row, as a field of kind K.
template <ValueKind K, auto Get, class Row>
Ref read(const Row& row) {
    if constexpr (K == ValueKind::Object) {
        using Read = std::invoke_result_t<decltype(Get), const Row&>;
        static_assert(std::same_as<std::remove_cvref_t<Read>, Ref>, "an Object field reads a Python value");
        if constexpr (std::is_reference_v<Read>) return Ref::borrow(std::invoke(Get, row).get());
        else return std::invoke(Get, row);
    } else {
        return py::value_of<K>(std::invoke(Get, row));
    }
}

}  // namespace rows_detail

template <class Row>
struct Field {
    const char* key;
    ValueKind kind;
    Ref (*value)(const Row&);
    bool (*present)(const Row&) = nullptr;  // null: always written

    // The same field, written only for the rows that pass `Test`.
    template <auto Test>
    constexpr Field when() const {
        Field field = *this;
        field.present = [](const Row& row) -> bool { return std::invoke(Test, row); };
        return field;
    }
};

template <class Row, std::size_t N>
struct RowKind {
    using row_type = Row;
    static constexpr std::size_t size = N;

    std::array<Field<Row>, N> fields;

    // Whether the keys stand in sorted order (most result rows keep them so).
    constexpr bool keys_sorted() const {
        for (std::size_t i = 1; i < N; ++i)
            if (!(std::string_view(fields[i - 1].key) < std::string_view(fields[i].key))) return false;
        return true;
    }
};

// A row kind from its fields, in dict order.
template <class Row, class... More>
constexpr RowKind<Row, 1 + sizeof...(More)> row_kind(Field<Row> first, More... more) {
    return {{first, Field<Row>(more)...}};
}

// A field of kind K read by `Get`: a data member, or a function of the row.
template <ValueKind K, auto Get>
constexpr Field<rows_detail::RowOf<Get>> field(const char* key) {
    using Row = rows_detail::RowOf<Get>;
    return {key, K, [](const Row& row) { return rows_detail::read<K, Get>(row); }};
}

template <class Row, std::size_t N>
class RowWriter;

// A nested row read by `Get`, written by the description `Kind`.
template <auto Get, const auto& Kind>
constexpr Field<rows_detail::RowOf<Get>> row(const char* key) {
    using Row = rows_detail::RowOf<Get>;
    return {key, ValueKind::Row, [](const Row& row) { return RowWriter(Kind).dict(std::invoke(Get, row)); }};
}

// A range of nested rows read by `Get`, each written by the description `Kind`.
template <auto Get, const auto& Kind>
constexpr Field<rows_detail::RowOf<Get>> rows(const char* key) {
    using Row = rows_detail::RowOf<Get>;
    return {key, ValueKind::Rows, [](const Row& row) { return RowWriter(Kind).list(std::invoke(Get, row)); }};
}

// A nested dict of more fields of the same row, written by the description `Kind`.
template <const auto& Kind>
constexpr auto part(const char* key) {
    using Row = typename std::remove_cvref_t<decltype(Kind)>::row_type;
    return row<[](const Row& row) -> const Row& { return row; }, Kind>(key);
}

// Writes rows of one kind, its keys made once.
template <class Row, std::size_t N>
class RowWriter {
public:
    explicit RowWriter(const RowKind<Row, N>& kind) : kind_(kind) {
        for (std::size_t i = 0; i < N; ++i) keys_[i] = Ref::check(PyUnicode_InternFromString(kind.fields[i].key));
    }

    Ref dict(const Row& row) const {
        Ref dict = new_dict();
        for (std::size_t i = 0; i < N; ++i) {
            const Field<Row>& field = kind_.fields[i];
            if (field.present && !field.present(row)) continue;
            check_status(PyDict_SetItem(dict.get(), keys_[i].get(), field.value(row).get()));
        }
        return dict;
    }

    template <class Range>
    Ref list(const Range& rows) const {
        return rows_detail::list_of(rows, [&](const Row& row) { return dict(row); });
    }

private:
    const RowKind<Row, N>& kind_;
    std::array<Ref, N> keys_;
};

template <class Row, std::size_t N>
Ref row_dict(const RowKind<Row, N>& kind, const Row& row) {
    return RowWriter(kind).dict(row);
}

// A list filled one row at a time (by writers that meet their rows one by one).
template <class Row, std::size_t N>
class RowList {
public:
    explicit RowList(const RowKind<Row, N>& kind) : writer_(kind) {}

    void add(const Row& row) { append(list_.get(), writer_.dict(row)); }
    // The list so far (a new reference to it).
    Ref list() const { return Ref::borrow(list_.get()); }

private:
    RowWriter<Row, N> writer_;
    Ref list_ = new_list();
};

// The RowList of the description `Kind`.
template <const auto& Kind>
using RowListOf =
    RowList<typename std::remove_cvref_t<decltype(Kind)>::row_type, std::remove_cvref_t<decltype(Kind)>::size>;

}  // namespace qv::py
