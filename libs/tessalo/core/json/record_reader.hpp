#pragma once
// Reading records (structs) from JSON values: the one decoder behind the bridge's request
// records, the settings file, the connection record and the entry-point options.
//
// Value readers name what they found in one family of texts, which the console and the
// tests see:
//   invalid type: <found>, expected <wanted>
//   invalid value: <found>, expected <wanted>
//   invalid length <n>, expected <wanted>
//   missing field `<key>`
//   duplicate field `<key>`
//   unknown variant `<text>`, expected one of `a`, `b` or `c`
// where <found> is "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map" (see `Floats` for how a float is written).
//
// A record is a table of fields read by a `RecordReader`:
//
//   Result<LaunchRequest> decode_launch_request(const json::Value& value) {
//       static const json::RecordReader<LaunchRequest> reader("LaunchRequest", json::request_rules, {
//           json::field("appPath", &LaunchRequest::app_path),        // absent: the member's default
//           json::required("kind", &LaunchRequest::kind),           // absent: "missing field `kind`"
//           json::field("debugPort", &LaunchRequest::debug_port, read_port),  // own reader
//       });
//       return reader.read(value);
//   }
//
// A field's reader is chosen by the member's type (std::string, bool, std::uint8_t ..
// std::uint64_t, std::vector<std::string>, std::optional of a string or an unsigned number
// where null is none, json::Value for any value), or given as a function `Result<X>(const json::Value&)`.
// Keys the record does not declare are skipped; null goes to the field's reader, which
// refuses it unless the member is optional. How the whole record is read (arrays, order of
// errors, float texts) is its `RecordRules`; `request_rules` and `settings_rules` are the
// two common ones.
//
// The same table writes the record back (`write`), so a record's keys are spelled once.
// A field's writer is chosen by the member's type: strings, booleans and numbers as JSON
// scalars, an enum as its `to_string` text, json::Value as it is, vectors element by element, a nested record by its own
// `to_json` (a member function or one found beside the record), an optional as its value
// or, when empty, as null or left out by the rules' `Nones`. A field may name its own
// writer (`Value(const M&)`) after its reader. A table whose records are only written
// (command answers) may hold members no default reader knows; reading it is a fault.

#include <cassert>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace json {

/// How a float is named in an error.
enum class Floats : std::uint8_t {
    as_parsed,   ///< as `found_text` names it ("1e+20", ".0" added): bridge arguments and most records
    as_written,  ///< as `write_compact` writes it (exponent without "+"): the settings file
};

/// "invalid type: <found>, expected <wanted>"
[[nodiscard]] Error invalid_type(const Value& found, std::string_view wanted, Floats floats = Floats::as_parsed);
/// "invalid value: <found>, expected <wanted>"
[[nodiscard]] Error invalid_value(const Value& found, std::string_view wanted, Floats floats = Floats::as_parsed);
/// "invalid length <n>, expected <wanted>"
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view wanted);
/// "missing field `<key>`"
[[nodiscard]] Error missing_field(std::string_view key);

/// A JSON string.
[[nodiscard]] Result<std::string> read_string(const Value& value, Floats floats = Floats::as_parsed);
/// A JSON true or false (the text "true" is refused).
[[nodiscard]] Result<bool> read_bool(const Value& value, Floats floats = Floats::as_parsed);
/// A string, or null meaning none.
[[nodiscard]] Result<std::optional<std::string>> read_optional_string(const Value& value, Floats floats = Floats::as_parsed);
/// A JSON array whose elements are all strings.
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const Value& value, Floats floats = Floats::as_parsed);
/// An integer literal from 0 to `max`; a fraction (and -0) is a wrong type, a negative or
/// larger number a wrong value. `width` names the type in errors ("u8", "u16", "u32", "u64").
[[nodiscard]] Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view width,
                                                  Floats floats = Floats::as_parsed);
/// A string equal to one of `names`; its index.
[[nodiscard]] Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names,
                                               Floats floats = Floats::as_parsed);
/// Any value, unchanged.
[[nodiscard]] Result<Value> read_any(const Value& value);

/// A JSON array read element by element with `element`; the first failure ends it.
template <class Element>
[[nodiscard]] auto read_list(const Value& value, Element&& element, Floats floats = Floats::as_parsed)
    -> Result<std::vector<typename std::invoke_result_t<Element&, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Element&, const Value&>::value_type;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence", floats));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto r = element(item);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

/// The reader a member type gets when its field names none.
template <class T>
struct DefaultRead;
template <>
struct DefaultRead<std::string> {
    static Result<std::string> read(const Value& v, Floats f) { return read_string(v, f); }
};
template <>
struct DefaultRead<bool> {
    static Result<bool> read(const Value& v, Floats f) { return read_bool(v, f); }
};
template <>
struct DefaultRead<std::optional<std::string>> {
    static Result<std::optional<std::string>> read(const Value& v, Floats f) { return read_optional_string(v, f); }
};
template <>
struct DefaultRead<std::vector<std::string>> {
    static Result<std::vector<std::string>> read(const Value& v, Floats f) { return read_string_list(v, f); }
};
template <>
struct DefaultRead<Value> {
    static Result<Value> read(const Value& v, Floats) { return read_any(v); }
};
template <class T>
    requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
struct DefaultRead<T> {
    static Result<T> read(const Value& v, Floats f) {
        constexpr std::string_view width = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
        auto n = read_unsigned(v, static_cast<std::uint64_t>(static_cast<T>(-1)), width, f);
        if (!n) return std::unexpected(std::move(n.error()));
        return static_cast<T>(*n);
    }
};

/// An optional unsigned number: null is none, anything else is read as the number.
template <class T>
    requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
struct DefaultRead<std::optional<T>> {
    static Result<std::optional<T>> read(const Value& v, Floats f) {
        if (v.is_null()) return std::optional<T>();
        auto n = DefaultRead<T>::read(v, f);
        if (!n) return std::unexpected(std::move(n.error()));
        return std::optional<T>(*n);
    }
};

/// The writer a member type gets when its field names none: the member's JSON, or none
/// for an empty optional (the record's `Nones` decides between null and absent).
template <class T>
struct DefaultWrite {};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept has_member_to_json = requires(const T& t) {
    { t.to_json() } -> std::convertible_to<Value>;
};
template <class T>
concept has_free_to_json = requires(const T& t) {
    { to_json(t) } -> std::convertible_to<Value>;
};

}  // namespace detail

template <class T>
concept DefaultWritable = requires(const T& t) {
    { DefaultWrite<T>::write(t) } -> std::same_as<std::optional<Value>>;
};

template <class T>
    requires std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, Value> ||
             (std::is_arithmetic_v<T> && !std::is_same_v<T, char>)
struct DefaultWrite<T> {
    static std::optional<Value> write(const T& v) { return Value(v); }
};
/// An enum is written as the text its `to_string` (found beside the enum) gives.
template <class T>
    requires std::is_enum_v<T> && requires(T t) {
        { to_string(t) } -> std::convertible_to<std::string_view>;
    }
struct DefaultWrite<T> {
    static std::optional<Value> write(const T& v) { return Value(std::string(std::string_view(to_string(v)))); }
};
template <class T>
    requires DefaultWritable<T>
struct DefaultWrite<std::optional<T>> {
    static std::optional<Value> write(const std::optional<T>& v) {
        if (!v) return std::nullopt;
        return DefaultWrite<T>::write(*v);
    }
};
template <class T>
    requires DefaultWritable<T>
struct DefaultWrite<std::vector<T>> {
    static std::optional<Value> write(const std::vector<T>& items) {
        Value out = Value::array();
        for (const auto& item : items) out.push_back(DefaultWrite<T>::write(item).value_or(Value(nullptr)));
        return out;
    }
};
template <class T>
    requires(!detail::is_optional<T>::value && !detail::is_vector<T>::value && !std::is_same_v<T, Value> &&
             (detail::has_member_to_json<T> || detail::has_free_to_json<T>))
struct DefaultWrite<T> {
    static std::optional<Value> write(const T& v) {
        if constexpr (detail::has_member_to_json<T>) return v.to_json();
        else return to_json(v);
    }
};

/// One field of record R: its key, whether it must be present, how its value is read into
/// the record and how the member is written (none: an empty optional).
template <class R>
struct Field {
    std::string_view key;
    bool required = false;
    std::function<Result<void>(R&, const Value&, Floats)> read;
    std::function<std::optional<Value>(const R&)> write;
};

namespace detail {

template <class R, class M, class Writer>
std::function<std::optional<Value>(const R&)> make_writer(M R::*member, Writer writer) {
    return [member, writer](const R& record) -> std::optional<Value> { return writer(record.*member); };
}

template <class R, class M>
std::function<std::optional<Value>(const R&)> default_writer(M R::*member) {
    if constexpr (DefaultWritable<M>) return make_writer(member, &DefaultWrite<M>::write);
    else return {};
}

template <class R, class M, class Reader>
Field<R> make_field(std::string_view key, bool required, M R::*member, Reader reader,
                    std::function<std::optional<Value>(const R&)> writer) {
    return {key, required,
            [member, reader](R& record, const Value& value, Floats floats) -> Result<void> {
                auto r = [&] {
                    if constexpr (std::is_invocable_v<const Reader&, const Value&, Floats>) return reader(value, floats);
                    else return reader(value);
                }();
                if (!r) return std::unexpected(std::move(r.error()));
                record.*member = std::move(*r);
                return {};
            },
            std::move(writer)};
}

template <class M>
concept default_readable = requires(const Value& v, Floats f) { DefaultRead<M>::read(v, f); };

template <class R, class M>
Field<R> make_default_field(std::string_view key, bool required, M R::*member) {
    if constexpr (default_readable<M>) {
        return make_field(key, required, member, &DefaultRead<M>::read, default_writer(member));
    } else {
        return {key, required, {}, default_writer(member)};
    }
}

}  // namespace detail

/// A field that may be absent (the record keeps its start value), read and written by the
/// member's type.
template <class R, class M>
[[nodiscard]] Field<R> field(std::string_view key, M R::*member) {
    return detail::make_default_field(key, false, member);
}
/// A field that may be absent, read by `reader` (`Result<X>(const Value&)`, X assignable to M).
template <class R, class M, class Reader>
[[nodiscard]] Field<R> field(std::string_view key, M R::*member, Reader reader) {
    return detail::make_field(key, false, member, std::move(reader), detail::default_writer(member));
}
/// As above, written by `writer` (`Value(const M&)`).
template <class R, class M, class Reader, class Writer>
[[nodiscard]] Field<R> field(std::string_view key, M R::*member, Reader reader, Writer writer) {
    return detail::make_field(key, false, member, std::move(reader),
                              detail::make_writer(member, [writer](const M& m) -> std::optional<Value> { return writer(m); }));
}
/// A field that must be present, read and written by the member's type.
template <class R, class M>
[[nodiscard]] Field<R> required(std::string_view key, M R::*member) {
    return detail::make_default_field(key, true, member);
}
/// A field that must be present, read by `reader`.
template <class R, class M, class Reader>
[[nodiscard]] Field<R> required(std::string_view key, M R::*member, Reader reader) {
    return detail::make_field(key, true, member, std::move(reader), detail::default_writer(member));
}
/// As above, written by `writer` (`Value(const M&)`).
template <class R, class M, class Reader, class Writer>
[[nodiscard]] Field<R> required(std::string_view key, M R::*member, Reader reader, Writer writer) {
    return detail::make_field(key, true, member, std::move(reader),
                              detail::make_writer(member, [writer](const M& m) -> std::optional<Value> { return writer(m); }));
}
/// A field only written (a command answer's computed member), by `writer` (`Value(const M&)`).
template <class R, class M, class Writer>
[[nodiscard]] Field<R> written(std::string_view key, M R::*member, Writer writer) {
    return {key, false, {}, detail::make_writer(member, [writer](const M& m) -> std::optional<Value> { return writer(m); })};
}
/// A string member's writer for keys written only when they hold something: an empty
/// string is none (left out where the rules' `Nones` is `omitted`).
[[nodiscard]] inline std::optional<Value> none_when_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return Value(text);
}

/// Whether a record may also come as an array of its field values in field order, and how
/// the array's length is refused.
enum class ArrayForm : std::uint8_t {
    /// Only an object is the record; an array is a wrong type.
    refused,
    /// Elements in field order, each read before the length is judged. An array that stops
    /// before a required field: "invalid length <n>, expected struct <R> with <N> elements";
    /// one longer than the record: "invalid length <n>, expected fewer elements in array".
    sequence,
    /// As `sequence`, but an array longer than the record is refused before any element is
    /// read: "invalid length <n>, expected struct <R> with <N> elements".
    sequence_checked_first,
    /// An array longer than the record is refused first ("... expected fewer elements in
    /// array"); the given elements are read; a required field left out is "missing field".
    positional,
    /// Exactly one element per field, or "invalid length <n>, expected <N> elements in
    /// sequence" before any element is read.
    exact,
};

/// In which order an object's errors are found.
enum class ErrorOrder : std::uint8_t {
    members,  ///< the object's members in their order, then the missing required fields
    fields,   ///< the record's fields in their order, each missing or read in turn
};

/// How an empty optional member is written.
enum class Nones : std::uint8_t {
    null,     ///< its key with null: the console reads every key of an answer
    omitted,  ///< no key at all
};

/// What a key the record does not declare does.
enum class Unknowns : std::uint8_t {
    skipped,  ///< nothing: records read from texts other programs also write
    refused,  ///< "unknown field `<key>`": signed and private records
};

/// Whether a field's value error says which field it is.
enum class FieldErrors : std::uint8_t {
    bare,   ///< the value's error alone
    named,  ///< "field `<key>`" with the value's error beneath
};

struct RecordRules {
    Floats floats = Floats::as_parsed;
    ArrayForm arrays = ArrayForm::sequence;
    ErrorOrder order = ErrorOrder::members;
    Nones nones = Nones::null;
    Unknowns unknowns = Unknowns::skipped;
    FieldErrors field_errors = FieldErrors::bare;
};

/// Bridge request records (arguments of console commands).
inline constexpr RecordRules request_rules{Floats::as_parsed, ArrayForm::sequence, ErrorOrder::members};
/// Records of the settings file.
inline constexpr RecordRules settings_rules{Floats::as_written, ArrayForm::positional, ErrorOrder::members};
/// Records that come only as objects (an array is a wrong type), every key written.
inline constexpr RecordRules object_rules{Floats::as_parsed, ArrayForm::refused, ErrorOrder::members, Nones::null};
/// Records only written: command answers, every key present in field order.
inline constexpr RecordRules answer_rules = object_rules;

namespace detail {

/// "duplicate field `<key>`"
[[nodiscard]] Error duplicate_field(std::string_view key);
/// "unknown field `<key>`"
[[nodiscard]] Error unknown_field(std::string_view key);
/// "field `<key>`"
[[nodiscard]] std::string field_context(std::string_view key);
/// "struct <R> with <n> element(s)"
[[nodiscard]] std::string with_elements(std::string_view wanted, std::size_t count);

}  // namespace detail

/// Reads records of type R: one per table, usually a function-local static.
///
/// Common to every rule set: a value that is neither an object nor (where allowed) an
/// array is "invalid type: <found>, expected struct <R>"; a declared key given twice
/// (visible only in texts parsed with `mark_repeated_keys`) is "duplicate field `<key>`";
/// the first error ends the reading.
template <class R>
class RecordReader {
public:
    RecordReader(std::string_view name, RecordRules rules, std::initializer_list<Field<R>> fields)
        : m_wanted(std::string("struct ").append(name)), m_rules(rules), m_fields(fields) {}

    /// Reads `value` on top of `start`, which holds the values of absent fields.
    [[nodiscard]] Result<R> read(const Value& value, R start = R{}) const {
        if (value.is_object()) {
            if (auto r = read_object(start, value); !r) return std::unexpected(std::move(r.error()));
            return start;
        }
        if (value.is_array() && m_rules.arrays != ArrayForm::refused) {
            if (auto r = read_array(start, value); !r) return std::unexpected(std::move(r.error()));
            return start;
        }
        return std::unexpected(invalid_type(value, m_wanted, m_rules.floats));
    }

    /// The record as an object, its fields in table order.
    [[nodiscard]] Value write(const R& record) const {
        Value out = Value::object();
        for (const auto& f : m_fields) {
            assert(f.write && "a written record's field has no writer for its member type");
            if (auto v = f.write(record)) out[std::string(f.key)] = std::move(*v);
            else if (m_rules.nones == Nones::null) out[std::string(f.key)] = nullptr;
        }
        return out;
    }

    /// The declared keys in field order.
    [[nodiscard]] std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        out.reserve(m_fields.size());
        for (const auto& f : m_fields) out.push_back(f.key);
        return out;
    }

private:
    [[nodiscard]] std::size_t find(std::string_view key) const {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (m_fields[i].key == key) return i;
        return m_fields.size();
    }

    [[nodiscard]] Result<void> read_object(R& record, const Value& value) const;
    [[nodiscard]] Result<void> read_array(R& record, const Value& value) const;
    [[nodiscard]] Result<void> read_field(std::size_t i, R& record, const Value& value) const {
        auto r = m_fields[i].read(record, value, m_rules.floats);
        if (!r && m_rules.field_errors == FieldErrors::named)
            return std::unexpected(std::move(r.error()).context(detail::field_context(m_fields[i].key)));
        return r;
    }

    std::string m_wanted;
    RecordRules m_rules;
    std::vector<Field<R>> m_fields;
};

/// A record's one table of fields, named for its use where records are mostly written.
template <class R>
using RecordTable = RecordReader<R>;


template <class R>
Result<void> RecordReader<R>::read_object(R& record, const Value& value) const {
    const std::size_t n = m_fields.size();
    std::vector<bool> seen(n, false);
    // A repeated key is stored under a marker name: it fails only when the record declares it.
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string_view key = it.key();
        if (auto original = repeated_key_name(key)) {
            if (find(*original) != n) return std::unexpected(detail::duplicate_field(*original));
            continue;
        }
        std::size_t i = find(key);
        if (i == n && m_rules.unknowns == Unknowns::refused) return std::unexpected(detail::unknown_field(key));
        if (m_rules.order == ErrorOrder::fields) continue;
        if (i == n) continue;
        if (seen[i]) return std::unexpected(detail::duplicate_field(key));
        if (auto r = read_field(i, record, it.value()); !r) return r;
        seen[i] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (m_rules.order == ErrorOrder::fields) {
            auto it = value.find(std::string(m_fields[i].key));
            if (it != value.end()) {
                if (auto r = read_field(i, record, *it); !r) return r;
                continue;
            }
        } else if (seen[i]) {
            continue;
        }
        if (m_fields[i].required) return std::unexpected(missing_field(m_fields[i].key));
    }
    return {};
}

template <class R>
Result<void> RecordReader<R>::read_array(R& record, const Value& value) const {
    const std::size_t n = m_fields.size();
    const std::size_t size = value.size();
    if (size > n && m_rules.arrays == ArrayForm::sequence_checked_first)
        return std::unexpected(invalid_length(size, detail::with_elements(m_wanted, n)));
    if (size > n && m_rules.arrays == ArrayForm::positional)
        return std::unexpected(invalid_length(size, "fewer elements in array"));
    if (size != n && m_rules.arrays == ArrayForm::exact)
        return std::unexpected(invalid_length(size, std::to_string(n) + " elements in sequence"));
    for (std::size_t i = 0; i < n; ++i) {
        if (i < size) {
            if (auto r = read_field(i, record, value[i]); !r) return r;
            continue;
        }
        if (!m_fields[i].required) continue;
        if (m_rules.arrays == ArrayForm::positional) return std::unexpected(missing_field(m_fields[i].key));
        return std::unexpected(invalid_length(size, detail::with_elements(m_wanted, n)));
    }
    if (size > n) return std::unexpected(invalid_length(size, "fewer elements in array"));
    return {};
}

}  // namespace json
