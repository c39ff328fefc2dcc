// A document's data as TOML means it, read from the editor's own index: the merge of the
// live config.toml decides on this, whatever form each table is written in.

#include <algorithm>

#include "tessalo/core/toml_edit/edit.hpp"

namespace toml_edit {

using detail::Flavor;
using detail::Index;
using detail::Node;

const Data* Data::find(std::string_view key) const {
    if (kind != Kind::Table) return nullptr;
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                               [&](std::uint32_t i, std::string_view k) { return keys[i] < k; });
    if (it == m_sorted.end() || keys[*it] != key) return nullptr;
    return &children[*it];
}

Data& Data::add(std::string key, Data child) {
    const auto at = static_cast<std::uint32_t>(keys.size());
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                               [&](std::uint32_t i, const std::string& k) { return keys[i] < k; });
    m_sorted.insert(it, at);
    keys.push_back(std::move(key));
    children.push_back(std::move(child));
    return children.back();
}

namespace {

bool is_array_of_inline_tables(const Value& v) {
    if (!v.is_array() || v.size() == 0) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!v.at(i)->is_inline_table()) return false;
    return true;
}

// A value's data: an inline table is a table, and an array of inline tables is an array of
// tables (`a = [{ x = 1 }]` and `[[a]]` with `x = 1` are the same data).
Data from_value(Value v) {
    Data out;
    if (v.is_inline_table()) {
        for (const auto& key : v.keys()) out.add(key, from_value(*v.get(key)));
        return out;
    }
    if (is_array_of_inline_tables(v)) {
        out.kind = Data::Kind::ArrayOfTables;
        for (std::size_t i = 0; i < v.size(); ++i) out.elements.push_back(from_value(*v.at(i)));
        return out;
    }
    out.kind = Data::Kind::Value;
    out.value = std::move(v);
    return out;
}

Data read_node(DocumentAccess& a, int id) {
    const Index& ix = a.ix();
    const Node& n = ix.at(id);
    Data out;
    if (n.kind == ItemKind::Value) {
        auto v = a.value_copy(n);
        if (!v) {
            out.kind = Data::Kind::Value;
            return out;
        }
        return from_value(Value(std::move(*v)));
    }
    if (n.kind == ItemKind::ArrayOfTables) {
        out.kind = Data::Kind::ArrayOfTables;
        out.elements.reserve(n.child_count);
        for (int c : ix.children(n)) out.elements.push_back(read_node(a, c));
        return out;
    }
    // Standard and inline tables alike: an inline table's keys are nodes of the index too.
    out.kind = Data::Kind::Table;
    out.keys.reserve(n.child_count);
    out.children.reserve(n.child_count);
    for (int c : ix.children(n)) {
        // The index is read again below only through `a`, which keeps it: copy the name first.
        std::string name(a.ix().name(c));
        out.add(std::move(name), read_node(a, c));
    }
    return out;
}

bool differ(const Data& a, const Data& b, std::vector<std::string>* where) {
    if (a.kind != b.kind) return true;
    switch (a.kind) {
        case Data::Kind::Value: return !semantically_equal(a.value, b.value);
        case Data::Kind::ArrayOfTables: {
            const std::size_t n = std::min(a.elements.size(), b.elements.size());
            for (std::size_t i = 0; i < n; ++i)
                if (differ(a.elements[i], b.elements[i], where)) {
                    if (where) where->push_back("[" + std::to_string(i) + "]");
                    return true;
                }
            if (a.elements.size() != b.elements.size()) {
                if (where) where->push_back("[" + std::to_string(n) + "]");
                return true;
            }
            return false;
        }
        case Data::Kind::Table: {
            for (std::size_t i = 0; i < a.keys.size(); ++i) {
                const Data* other = b.find(a.keys[i]);
                if (other == nullptr || differ(a.children[i], *other, where)) {
                    if (where) where->push_back(a.keys[i]);
                    return true;
                }
            }
            if (a.keys.size() == b.keys.size()) return false;
            for (const auto& key : b.keys)
                if (a.find(key) == nullptr) {
                    if (where) where->push_back(key);
                    return true;
                }
            return false;
        }
    }
    return true;
}

}  // namespace

Data data_of(Document& doc) {
    DocumentAccess a{doc};
    return read_node(a, 0);
}

bool same_data(const Data& a, const Data& b) { return !differ(a, b, nullptr); }

std::optional<std::vector<std::string>> first_difference(const Data& a, const Data& b) {
    std::vector<std::string> where;
    if (!differ(a, b, &where)) return std::nullopt;
    std::reverse(where.begin(), where.end());
    return where;
}

}  // namespace toml_edit
