// Values detached from a document: making, reading and changing them, and comparing two by
// their TOML data.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/toml_edit/detail.hpp"

namespace toml_edit {
namespace detail {

namespace {
void flatten(const ValueNode& t, std::vector<std::string>& path,
             std::vector<std::pair<std::vector<std::string>, const ValueNode*>>& out) {
    if (t.entries.empty() && !path.empty()) {
        out.emplace_back(path, &t);
        return;
    }
    for (const auto& e : t.entries) {
        auto depth = path.size();
        for (const auto& k : e.key) path.push_back(k.name);
        if (e.value.kind == ValueKind::InlineTable) flatten(e.value, path, out);
        else out.emplace_back(path, &e.value);
        path.resize(depth);
    }
}
}  // namespace

bool values_equal(const ValueNode& a, const ValueNode& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case ValueKind::String: return a.str == b.str;
        case ValueKind::Integer: return a.integer == b.integer;
        case ValueKind::Float:
            if (std::isnan(a.number) || std::isnan(b.number)) return std::isnan(a.number) && std::isnan(b.number);
            return a.number == b.number;
        case ValueKind::Boolean: return a.boolean == b.boolean;
        case ValueKind::OffsetDateTime:
        case ValueKind::LocalDateTime:
        case ValueKind::LocalDate:
        case ValueKind::LocalTime: return a.str == b.str;
        case ValueKind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!values_equal(a.items[i].value, b.items[i].value)) return false;
            return true;
        case ValueKind::InlineTable: {
            std::vector<std::pair<std::vector<std::string>, const ValueNode*>> fa, fb;
            std::vector<std::string> path;
            flatten(a, path, fa);
            flatten(b, path, fb);
            if (fa.size() != fb.size()) return false;
            auto by_path = [](const auto& x, const auto& y) { return x.first < y.first; };
            std::sort(fa.begin(), fa.end(), by_path);
            std::sort(fb.begin(), fb.end(), by_path);
            for (std::size_t i = 0; i < fa.size(); ++i)
                if (fa[i].first != fb[i].first || !values_equal(*fa[i].second, *fb[i].second)) return false;
            return true;
        }
    }
    return false;
}

}  // namespace detail

Value Value::string(std::string_view text) {
    detail::ValueNode n;
    n.kind = ValueKind::String;
    n.str.assign(text);
    n.raw = quote_string(text);
    return Value(std::move(n));
}

Value Value::integer(std::int64_t x) {
    detail::ValueNode n;
    n.kind = ValueKind::Integer;
    n.integer = x;
    n.raw = std::to_string(x);
    return Value(std::move(n));
}

Value Value::floating(double x) {
    detail::ValueNode n;
    n.kind = ValueKind::Float;
    n.number = x;
    if (std::isnan(x)) {
        n.raw = "nan";
    } else if (std::isinf(x)) {
        n.raw = x < 0 ? "-inf" : "inf";
    } else {
        char buf[64];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
        n.raw.assign(buf, ec == std::errc() ? p : buf);
        if (n.raw.find_first_of(".e") == std::string::npos) n.raw += ".0";
    }
    return Value(std::move(n));
}

Value Value::boolean(bool flag) {
    detail::ValueNode n;
    n.kind = ValueKind::Boolean;
    n.boolean = flag;
    n.raw = flag ? "true" : "false";
    return Value(std::move(n));
}

Value Value::array() {
    detail::ValueNode n;
    n.kind = ValueKind::Array;
    return Value(std::move(n));
}

Value Value::inline_table() {
    detail::ValueNode n;
    n.kind = ValueKind::InlineTable;
    return Value(std::move(n));
}

Result<Value> Value::parse(std::string_view text) {
    TESSALO_TRY(detail::check_depth(text, true));
    detail::Reader reader(text);
    auto node = TESSALO_TRY(reader.read_value());
    if (!reader.at_end()) return tessalo::fail("trailing text after TOML value");
    // The reader is lenient; the text must also pass the strict validator.
    TESSALO_TRY(validate(tessalo::cat("v = ", text)));
    return Value(std::move(node));
}

bool Value::is_datetime() const {
    auto k = kind();
    return k == ValueKind::OffsetDateTime || k == ValueKind::LocalDateTime || k == ValueKind::LocalDate ||
           k == ValueKind::LocalTime;
}

std::optional<std::string> Value::as_string() const {
    if (!is_string()) return std::nullopt;
    return m_node.str;
}
std::optional<std::int64_t> Value::as_integer() const {
    if (!is_integer()) return std::nullopt;
    return m_node.integer;
}
std::optional<double> Value::as_float() const {
    if (!is_float()) return std::nullopt;
    return m_node.number;
}
std::optional<bool> Value::as_bool() const {
    if (!is_bool()) return std::nullopt;
    return m_node.boolean;
}

std::size_t Value::size() const {
    if (is_array()) return m_node.items.size();
    if (is_inline_table()) return keys().size();
    return 0;
}

std::optional<Value> Value::at(std::size_t index) const {
    if (!is_array() || index >= m_node.items.size()) return std::nullopt;
    return Value(m_node.items[index].value);
}

Value& Value::push(const Value& element) {
    if (!is_array()) return *this;
    detail::ArrayItem item;
    item.value = element.m_node;
    if (!m_node.items.empty()) {
        // Follow the layout of the last element: one element per line stays so.
        const auto& last = m_node.items.back();
        auto nl = last.pre.rfind('\n');
        item.pre = nl != std::string::npos ? last.pre.substr(nl) : std::string(" ");
        item.post = std::move(m_node.items.back().post);
        m_node.items.back().post.clear();
    }
    m_node.items.push_back(std::move(item));
    return *this;
}

bool Value::remove_at(std::size_t index) { return detail::array_remove(m_node, index); }

std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    if (!is_inline_table()) return out;
    for (const auto& e : m_node.entries) {
        const auto& name = e.key.front().name;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

std::optional<Value> Value::get(std::string_view key) const {
    if (!is_inline_table()) return std::nullopt;
    for (const auto& e : m_node.entries)
        if (e.key.size() == 1 && e.key.front().name == key) return Value(e.value);
    std::vector<std::string> prefix{std::string(key)};
    for (const auto& e : m_node.entries)
        if (e.key.size() > 1 && e.key.front().name == key) return Value(detail::inline_subtable(m_node, prefix));
    return std::nullopt;
}

Value& Value::set(std::string_view key, const Value& value) {
    detail::inline_set(m_node, {}, key, value.m_node);
    return *this;
}

bool Value::remove(std::string_view key) { return detail::inline_remove(m_node, {}, key); }

std::string Value::to_toml() const { return detail::render_value(m_node); }

bool semantically_equal(const Value& a, const Value& b) { return detail::values_equal(a.m_node, b.m_node); }

}  // namespace toml_edit
