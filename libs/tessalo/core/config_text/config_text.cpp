#include "tessalo/core/config_text/config_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace config_text {

namespace {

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
            if ((r.doc ? skip_byte_order_marks(r.text) : std::string_view(r.text)) == text) return {};
    }
    TESSALO_TRY(toml_edit::validate(text));
    remember(text, std::nullopt);
    return {};
}

namespace {

struct KeptRead {
    int holders = 0;
    std::optional<std::optional<std::string>> bytes;  ///< none until read (or since forgotten)
};

std::map<std::string, KeptRead>& kept_reads() {
    thread_local std::map<std::string, KeptRead> kept;
    return kept;
}

}  // namespace

void keep_reads_of(const std::filesystem::path& path) { ++kept_reads()[path.native()].holders; }

void stop_keeping_reads_of(const std::filesystem::path& path) {
    auto& kept = kept_reads();
    auto it = kept.find(path.native());
    if (it != kept.end() && --it->second.holders <= 0) kept.erase(it);
}

void forget_kept_reads() {
    for (auto& [name, read] : kept_reads()) read.bytes.reset();
}

tessalo::Result<std::optional<std::string>> read_optional_bytes(const std::filesystem::path& path) {
    auto& kept = kept_reads();
    auto it = kept.empty() ? kept.end() : kept.find(path.native());
    if (it != kept.end() && it->second.bytes) return *it->second.bytes;
    // The user may keep config.toml as a link into a dotfiles folder: links are followed,
    // but a FIFO or device never blocks the read and a huge file is refused unread.
    auto bytes = tessalo::read_checked_optional(path, {.max_bytes = tessalo::k_codex_file_limit, .refuse_links = false});
    if (!bytes) return tessalo::fail(std::move(bytes.error()).context(tessalo::cat("failed to read ", path)));
    if (it != kept.end()) it->second.bytes = *bytes;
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
    if (utf8::is_blank(skip_byte_order_marks(text))) return toml_edit::Document();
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
    // first key (Codex itself skips the mark). Only the root section is read.
    for (const auto& line : config_lines(skip_byte_order_marks(text))) {
        auto t = utf8::trim_ascii(line.content);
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
    // Lines are told by their start, leading spaces and tabs ignored.
    auto starts = [](const ConfigLine& line, std::string_view p) {
        auto i = line.content.find_first_not_of(" \t");
        return i != std::string_view::npos && line.content.substr(i).starts_with(p);
    };
    // The usual text has its first provider table before any profile table: told at the
    // first of the two.
    const auto lines = config_lines(text);
    auto it = lines.begin();
    while (it != lines.end() && !starts(*it, "[model_providers.") && !starts(*it, "[profiles.")) ++it;
    if (it == lines.end() || !starts(*it, "[profiles.")) return ensure_trailing_newline(text);
    const std::size_t profile = it->offset;
    while (it != lines.end() && !starts(*it, "[model_providers.")) ++it;
    if (it == lines.end()) return ensure_trailing_newline(text);
    const std::size_t block = it->offset;
    ConfigLine last = *it;
    for (++it; it != lines.end() && !starts(*it, "["); ++it) last = *it;
    const std::size_t block_end = last.end();

    // Lines keep their own endings; the text's last line, when it has none, gets the first
    // line's.
    const std::string_view nl = first_line_ending(text);
    std::string out;
    out.reserve(text.size() + 2 * nl.size());
    out.append(text.substr(0, profile));
    out.append(text.substr(block, block_end - block));
    if (last.ending.empty()) out.append(nl);
    if (!utf8::trim_ascii(last.content).empty()) out.append(nl);
    out.append(text.substr(profile, block - profile));
    out.append(text.substr(block_end));
    if (block_end < text.size() && !text.ends_with('\n')) out.append(nl);
    return out;
}

}  // namespace config_text
