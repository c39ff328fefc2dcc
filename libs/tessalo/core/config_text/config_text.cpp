#include "tessalo/core/config_text/config_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
    if (out.empty() || out.back() != '\n') {
        const std::string_view ending = first_line_ending(text);
        out.append(ending.empty() ? std::string_view("\n") : ending);
    }
    return out;
}

std::string end_as(std::string_view text, std::string_view before) {
    if (utf8::is_blank(before) || before.ends_with('\n')) return ensure_trailing_newline(text);
    // The user ended the file without a line ending: so it ends again, unless its last line
    // is a blank one (the text ends in blank lines).
    std::string out(text);
    if (out.ends_with('\n')) {
        std::string_view last(out);
        last.remove_suffix(last.ends_with("\r\n") ? 2 : 1);
        const auto nl = last.rfind('\n');
        if (!utf8::is_blank(nl == std::string_view::npos ? last : last.substr(nl + 1))) out.resize(last.size());
    }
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

std::optional<std::string> root_string(std::string_view text, std::string_view key) {
    auto doc = parse_toml_document(text);
    if (!doc) return std::nullopt;
    return doc->root().get_string(key);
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

std::optional<toml_edit::TableRef> provider_tables(toml_edit::Document& doc) {
    return doc.root().table("model_providers");
}

std::optional<toml_edit::TableRef> provider_table(toml_edit::Document& doc, std::string_view id) {
    auto providers = provider_tables(doc);
    if (!providers) return std::nullopt;
    return providers->table(id);
}

void remove_provider_table(toml_edit::Document& doc, std::string_view id) {
    auto providers = provider_tables(doc);
    if (!providers || !providers->contains(id)) return;
    (void)providers->remove(id);
    auto root = doc.root();
    if (root.is_table_like("model_providers") && root.table("model_providers")->empty()) (void)root.remove("model_providers");
}

void move_model_providers_before_profiles(toml_edit::Document& doc) {
    auto root = doc.root();
    if (!root.is_table("model_providers") || !root.is_table("profiles")) return;
    if (root.table("model_providers")->is_dotted() || root.table("profiles")->is_dotted()) return;
    // Told by where each first appears: only providers written after the profiles move.
    const auto keys = root.keys();
    auto profiles = std::find(keys.begin(), keys.end(), "profiles");
    auto providers = std::find(keys.begin(), keys.end(), "model_providers");
    if (profiles > providers) return;
    // The providers go right after the last table written under headers in front of the
    // profiles, or in front of the first header when there is none.
    std::string after;
    for (auto it = keys.begin(); it != profiles; ++it)
        if (root.is_table(*it) && !root.table(*it)->is_dotted()) after = *it;
    auto item = root.copy("model_providers");
    if (!item) return;
    (void)root.remove("model_providers");
    if (!root.insert_placed("model_providers", *item, after)) (void)root.insert("model_providers", *item);
}

}  // namespace config_text
