#include "config_text/config_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "codex_home/codex_home.hpp"
#include "core/cat.hpp"
#include "core/checked_read.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "utf8/utf8.hpp"

namespace relay_config {

namespace {

/// A line and its ending ("\n", "\r\n" or none at the end of the text).
struct Line {
    std::string_view text;
    std::string_view ending;
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back({text.substr(start), {}});
            break;
        }
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back({text.substr(start, end - start), text.substr(end, nl + 1 - end)});
        start = nl + 1;
    }
    return out;
}

std::string_view skip_boms(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// The texts read in the current scope: a parsed text with its document, or a text that
// only passed validation. One apply reads a handful of distinct texts.
struct ReadText {
    std::string text;
    std::optional<toml_edit::Document> doc;  ///< none: validated only
};
constexpr std::size_t k_max_read_texts = 8;
constexpr std::size_t k_max_read_bytes = 16u << 20;
thread_local std::vector<ReadText>* t_read_texts = nullptr;

// The oldest texts make room; a text larger than the whole room is not kept.
void remember(std::string_view text, std::optional<toml_edit::Document> doc) {
    if (!t_read_texts || text.size() > k_max_read_bytes) return;
    auto& texts = *t_read_texts;
    std::size_t bytes = text.size();
    for (const auto& r : texts) bytes += r.text.size();
    while (!texts.empty() && (texts.size() >= k_max_read_texts || bytes > k_max_read_bytes)) {
        bytes -= texts.front().text.size();
        texts.erase(texts.begin());
    }
    texts.push_back({std::string(text), std::move(doc)});
}

}  // namespace

TomlReadScope::TomlReadScope() {
    if (t_read_texts) return;
    t_read_texts = new std::vector<ReadText>();
    m_outermost = true;
}

TomlReadScope::~TomlReadScope() {
    if (!m_outermost) return;
    delete t_read_texts;
    t_read_texts = nullptr;
}

tessalo::Result<void> validate_toml_text(std::string_view text) {
    if (t_read_texts) {
        // A document was read from this text after its leading marks, which is where
        // validation looks.
        for (const auto& r : *t_read_texts)
            if ((r.doc ? skip_boms(r.text) : std::string_view(r.text)) == text) return {};
    }
    TESSALO_TRY(toml_edit::validate(text));
    remember(text, std::nullopt);
    return {};
}

tessalo::Result<std::optional<std::string>> read_optional_bytes(const std::filesystem::path& path) {
    // The user may keep config.toml as a link into a dotfiles folder: links are followed,
    // but a FIFO or device never blocks the read and a huge file is refused unread.
    auto bytes = tessalo::read_checked_optional(path, {.max_bytes = tessalo::k_codex_file_limit, .refuse_links = false});
    if (!bytes) return tessalo::fail(std::move(bytes.error()).context(tessalo::cat("failed to read ", path)));
    return std::move(*bytes);
}

tessalo::Result<std::string> read_optional_text(const std::filesystem::path& path) {
    auto bytes = TESSALO_TRY(read_optional_bytes(path));
    if (!bytes) return std::string();
    if (!utf8::is_valid(*bytes))
        return tessalo::fail(tessalo::cat("failed to read ", path, ": stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::filesystem::path default_codex_home_dir() { return codex_home::default_codex_home_dir(); }

tessalo::Result<toml_edit::Document> parse_toml_document(std::string_view text) {
    if (utf8::is_blank(skip_boms(text))) return toml_edit::Document();
    if (t_read_texts)
        for (const auto& r : *t_read_texts)
            if (r.doc && r.text == text) return *r.doc;
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return tessalo::fail(tessalo::cat(k_toml_parse_failed, doc.error().message()));
    if (t_read_texts) {
        // Indexed once here, so that every copy handed out starts with the index.
        (void)doc->root().valid();
        remember(text, *doc);
    }
    return std::move(*doc);
}

std::string ensure_trailing_newline(std::string_view text) {
    std::string out(text);
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    return out;
}

std::string normalize_optional_toml(const toml_edit::Document& doc) {
    auto text = doc.render();
    if (utf8::is_blank(text)) return {};
    return ensure_trailing_newline(text);
}

std::string normalize_text_toml(std::string_view text) {
    auto t = utf8::trim(text);
    if (t.empty()) return {};
    return tessalo::cat(t, '\n');
}

std::string strip_one_pair_of_double_quotes(std::string_view raw) {
    std::string_view t = utf8::trim(raw);
    if (t.starts_with('"')) {
        t.remove_prefix(1);
        if (t.ends_with('"')) t.remove_suffix(1);
    }
    return std::string(t);
}

std::optional<std::string> root_key_value(std::string_view text, std::string_view key) {
    // A byte-order mark belongs to no line: a file that starts with one still has its
    // first key (Codex itself skips the mark).
    // Only the root section is read: lines are taken one at a time up to its end.
    std::string_view rest = skip_boms(text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        auto t = utf8::trim_ascii(line);
        if (t.empty() || t.starts_with('#')) continue;
        if (t.starts_with('[')) return std::nullopt;
        auto eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (utf8::trim_ascii(t.substr(0, eq)) == key) return std::string(t.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::string> active_provider_id(toml_edit::Document& doc) {
    auto id = doc.root().get_string("model_provider");
    if (!id) return std::nullopt;
    auto t = utf8::trim(*id);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

tessalo::Result<toml_edit::TableRef> table_mut_or_insert(toml_edit::Document& doc, std::string_view key) {
    auto table = doc.root().table_mut_or_insert(key);
    if (!table) return tessalo::fail(tessalo::cat(key, " 必须是 TOML table"));
    return *table;
}

tessalo::Result<toml_edit::TableRef> ensure_provider_table(toml_edit::Document& doc, std::string_view id) {
    auto providers = TESSALO_TRY(table_mut_or_insert(doc, "model_providers"));
    auto table = providers.table_mut_or_insert(id);
    if (!table) return tessalo::fail(tessalo::cat("model_providers.", id, " 必须是 TOML table"));
    return *table;
}

void remove_provider_table(toml_edit::Document& doc, std::string_view id) {
    auto root = doc.root();
    if (!root.is_table("model_providers")) return;
    auto providers = *root.table("model_providers");
    providers.remove(id);
    if (root.is_table("model_providers") && providers.empty()) root.remove("model_providers");
}

std::string move_model_providers_before_profiles(std::string_view text) {
    auto starts = [](std::string_view line, std::string_view p) {
        auto i = line.find_first_not_of(" \t");
        return i != std::string_view::npos && line.substr(i).starts_with(p);
    };
    {
        // The usual text needs no move: tell that without cutting it into lines.
        bool block_first = false;
        bool profile_first = false;
        for (std::string_view rest = text; !rest.empty() && !block_first && !profile_first;) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            block_first = starts(line, "[model_providers.");
            profile_first = starts(line, "[profiles.");
        }
        if (!profile_first || text.find("[model_providers.") == std::string_view::npos)
            return ensure_trailing_newline(text);
    }
    auto lines = split_lines(text);
    std::size_t n = lines.size();
    std::size_t block = n;
    for (std::size_t i = 0; i < n; ++i)
        if (starts(lines[i].text, "[model_providers.")) {
            block = i;
            break;
        }
    std::size_t profile = n;
    for (std::size_t i = 0; i < n; ++i)
        if (starts(lines[i].text, "[profiles.")) {
            profile = i;
            break;
        }
    if (block == n || profile == n || profile > block) return ensure_trailing_newline(text);
    std::size_t block_end = block + 1;
    while (block_end < n && !starts(lines[block_end].text, "[")) ++block_end;

    // Lines keep their own endings; a moved last line without one gets the text's first.
    std::string_view nl = "\n";
    for (const auto& l : lines)
        if (!l.ending.empty()) {
            nl = l.ending;
            break;
        }
    std::string out;
    out.reserve(text.size() + 4);
    auto put = [&](const Line& l) {
        out += l.text;
        out += l.ending.empty() ? nl : l.ending;
    };
    for (std::size_t i = 0; i < profile; ++i) put(lines[i]);
    for (std::size_t i = block; i < block_end; ++i) put(lines[i]);
    if (!utf8::trim_ascii(lines[block_end - 1].text).empty()) out += nl;
    for (std::size_t i = profile; i < block; ++i) put(lines[i]);
    for (std::size_t i = block_end; i < n; ++i) put(lines[i]);
    return out;
}

}  // namespace relay_config
