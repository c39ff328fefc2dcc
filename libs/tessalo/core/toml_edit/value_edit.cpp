// Edits inside one value: removing array elements, and setting, removing and renaming the
// keys of an inline table (dotted keys inside it included).

#include "tessalo/core/toml_edit/detail.hpp"

namespace toml_edit::detail {

bool key_starts_with(const std::vector<KeyPart>& key, const std::vector<std::string>& prefix) {
    if (key.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (key[i].name != prefix[i]) return false;
    return true;
}

namespace {
/// Removes element `i` of a comma-separated list whose elements carry `pre`/`post` trivia,
/// keeping the look of the rest: the first element's leading trivia and the last one's
/// trailing trivia stay where they were.
template <class T, class Pre, class Post>
void remove_listed(std::vector<T>& list, std::size_t i, Pre pre, Post post) {
    if (list.size() > 1) {
        if (i == 0) pre(list[1]) = pre(list[0]);
        if (i + 1 == list.size()) post(list[i - 1]) = post(list[i]);
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}
std::string& entry_lead(InlineEntry& e) { return e.key.front().lead; }
}  // namespace

bool array_remove(ValueNode& array, std::size_t index) {
    if (array.kind != ValueKind::Array || index >= array.items.size()) return false;
    bool last_alone = array.items.size() == 1;
    std::string keep = last_alone ? array.items[0].pre + array.items[0].post : std::string();
    remove_listed(
        array.items, index, [](ArrayItem& a) -> std::string& { return a.pre; },
        [](ArrayItem& a) -> std::string& { return a.post; });
    if (last_alone) {
        // "[ 1 ]" -> "[]": whitespace-only trivia goes; comments are kept inside.
        if (keep.find('#') == std::string::npos) keep.clear();
        array.tail = keep + array.tail;
        array.trailing_comma = false;
    }
    return true;
}

bool inline_remove(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(key);
    bool removed = false;
    for (std::size_t i = table.entries.size(); i-- > 0;) {
        if (!key_starts_with(table.entries[i].key, full)) continue;
        remove_listed(
            table.entries, i, [](InlineEntry& e) -> std::string& { return entry_lead(e); },
            [](InlineEntry& e) -> std::string& { return e.post; });
        removed = true;
    }
    if (removed && table.entries.empty()) table.tail.clear();
    return removed;
}

bool inline_set(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key, const ValueNode& v) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(key);
    for (auto& e : table.entries) {
        if (e.key.size() == full.size() && key_starts_with(e.key, full)) {
            e.value = v;
            return true;
        }
    }
    // A dotted sub-table under this key (`{ key.x = 1 }`) is replaced by the value.
    inline_remove(table, prefix, key);
    InlineEntry e;
    for (const auto& name : full) e.key.push_back(make_key_part(name));
    e.key.front().lead = " ";
    e.key.back().trail = " ";
    e.after_eq = " ";
    e.value = v;
    if (table.entries.empty()) {
        e.post = " ";
        table.tail.clear();
    } else {
        e.post = std::move(table.entries.back().post);
        table.entries.back().post.clear();
    }
    table.entries.push_back(std::move(e));
    return true;
}

bool inline_rename(ValueNode& table, const std::vector<std::string>& prefix, std::string_view from,
                   std::string_view to) {
    if (table.kind != ValueKind::InlineTable) return false;
    auto full = prefix;
    full.emplace_back(from);
    bool any = false;
    for (auto& e : table.entries) {
        if (!key_starts_with(e.key, full)) continue;
        auto& part = e.key[prefix.size()];
        part.name.assign(to);
        part.raw = quote_key(to);
        any = true;
    }
    return any;
}

ValueNode inline_subtable(const ValueNode& table, const std::vector<std::string>& prefix) {
    ValueNode out;
    out.kind = ValueKind::InlineTable;
    for (const auto& e : table.entries) {
        if (e.key.size() <= prefix.size() || !key_starts_with(e.key, prefix)) continue;
        InlineEntry copy = e;
        copy.key.erase(copy.key.begin(), copy.key.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
        copy.key.front().lead = " ";
        copy.post.clear();
        out.entries.push_back(std::move(copy));
    }
    if (!out.entries.empty()) out.entries.back().post = " ";
    return out;
}

}  // namespace toml_edit::detail
