#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/toml_edit/detail.hpp"
#include "tessalo/core/toml_edit/tomlpp.hpp"

namespace toml_edit {

namespace detail {

namespace {

Error depth_error(std::string_view text, std::size_t pos) {
    const auto at = tessalo::TextPosition::of(text, pos);
    return Error(tessalo::cat("tables, arrays and keys nested deeper than ", static_cast<long long>(k_max_depth),
                              " levels (line ", static_cast<long long>(at.line), ", column ",
                              static_cast<long long>(at.column), ")"))
        .at(at);
}

}  // namespace

Result<void> check_depth(std::string_view text, bool value_only) {
    // One pass, no recursion. A level is a key part (of a header, a dotted key, or a key
    // inside an inline table) or an array/inline-table bracket; the depth at any point is
    // the section's header parts plus the levels open around it. Strings and comments are
    // stepped over; the text's other rules are left to the readers.
    struct Open {
        std::size_t base;   ///< depth inside this bracket, before its own keys
        bool table;         ///< an inline table (keys follow '{' and ',')
    };
    std::vector<Open> open;
    std::size_t section = 0;   ///< parts of the current header
    std::size_t parts = 0;     ///< parts of the key being read
    bool in_key = !value_only; ///< reading a key (else a value or what follows it)
    bool in_header = false;
    bool header_aot = false;
    std::size_t i = 0;
    auto base = [&] { return open.empty() ? section : open.back().base; };
    auto too_deep = [&](std::size_t depth) { return depth > k_max_depth; };
    auto skip_string = [&] {
        char q = text[i];
        bool literal = q == '\'';
        if (i + 2 < text.size() && text[i + 1] == q && text[i + 2] == q) {
            i += 3;
            while (i < text.size()) {
                if (text[i] == q && i + 2 < text.size() && text[i + 1] == q && text[i + 2] == q) {
                    i += 3;
                    while (i < text.size() && text[i] == q) ++i;
                    return;
                }
                i = std::min(i + (!literal && text[i] == '\\' ? 2 : 1), text.size());
            }
            return;
        }
        ++i;
        while (i < text.size() && text[i] != '\n') {
            char c = text[i];
            if (c == q) {
                ++i;
                return;
            }
            // A final backslash escapes nothing: never step past the end.
            i = std::min(i + (!literal && c == '\\' ? 2 : 1), text.size());
        }
    };
    // Characters no rule below looks at, except as the start of a key: runs of them are
    // stepped over in a tight loop once no key start is awaited.
    static constexpr auto plain = [] {
        std::array<bool, 256> t{};
        t.fill(true);
        for (unsigned char c : std::string_view("\"'#\n.[]{}=,")) t[c] = false;
        return t;
    }();
    auto is_plain = [&](char c) { return plain[static_cast<unsigned char>(c)]; };
    while (i < text.size()) {
        char c = text[i];
        if (is_plain(c)) {
            if (in_key && parts == 0 && c != ' ' && c != '\t' && c != '\r') parts = 1;
            ++i;
            if (!in_key || parts != 0)
                while (i < text.size() && is_plain(text[i])) ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            if (in_key && parts == 0) parts = 1;
            skip_string();
            continue;
        }
        if (c == '#') {
            i = std::min(text.find('\n', i), text.size());
            continue;
        }
        if (c == '\n') {
            if (open.empty() && !value_only) {
                in_key = true;
                in_header = false;
                parts = 0;
            }
            ++i;
            continue;
        }
        if (c == '.' && in_key) {
            if (parts == 0) parts = 1;
            ++parts;
            if (too_deep(base() + parts)) return tessalo::fail(depth_error(text, i));
            ++i;
            continue;
        }
        if (c == '[' && in_key && open.empty() && parts == 0 && !value_only) {
            // A table header: its parts are the depth of the keys below it.
            in_header = true;
            section = 0;
            ++i;
            header_aot = i < text.size() && text[i] == '[';
            if (header_aot) ++i;
            continue;
        }
        if (c == ']' && in_header) {
            section = parts + (header_aot ? 1 : 0);  // an element of an array of tables is a level
            in_header = false;
            in_key = false;
            parts = 0;
            ++i;
            continue;
        }
        if (c == '=' && in_key) {
            in_key = false;
            ++i;
            continue;
        }
        if ((c == '[' || c == '{') && !in_key) {
            std::size_t depth = base() + parts + 1;
            if (too_deep(depth)) return tessalo::fail(depth_error(text, i));
            open.push_back(Open{depth, c == '{'});
            parts = 0;
            in_key = c == '{';
            ++i;
            continue;
        }
        if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
            in_key = false;
            parts = 0;
            ++i;
            continue;
        }
        if (c == ',' && !open.empty()) {
            in_key = open.back().table;
            parts = 0;
            ++i;
            continue;
        }
        if (in_key && parts == 0) parts = 1;
        ++i;
    }
    return {};
}

}  // namespace detail

namespace {
std::string_view skip_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}
}  // namespace

Result<void> validate(std::string_view text) {
    text = skip_bom(text);
    // toml++ reads nested values and dotted keys recursively: input deep enough to exhaust
    // the stack is refused before it runs.
    TESSALO_TRY(detail::check_depth(text, false));
    try {
        // The parsed table is dropped: our own document is the model; toml++ only decides.
        auto table = toml::parse(text);
        (void)table;
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return tessalo::fail(Error(tessalo::cat(std::string(e.description()), " (line ", static_cast<long long>(where.line),
                                                ", column ", static_cast<long long>(where.column), ")"))
                                 .at({static_cast<std::size_t>(where.line), static_cast<std::size_t>(where.column)}));
    } catch (const std::exception& e) {
        return tessalo::fail(tessalo::cat("TOML parser failed: ", e.what()));
    } catch (...) {
        return tessalo::fail("TOML parser failed");
    }
    return {};
}

}  // namespace toml_edit
