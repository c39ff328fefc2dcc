#pragma once
// The small operations every writer of Codex's config.toml shares: optional file reads,
// texts to documents and back, root values and provider tables read from the parsed
// document (in any of TOML's spellings: under a header, by dotted keys, inline), tables
// made sure of and removed, and the move of the provider tables in front of the profiles.
// Every read and edit of a value goes through the document; the line model of lines.hpp
// beside this file serves the texts that need not parse.
//
// config.toml belongs to the user and to Codex. We own the root keys `model`,
// `model_provider`, `tessalo_chat_base_url` and the provider tables we write; everything
// else is carried through the format-preserving editor untouched.
//
// A module of its own below relay_config and plugin_marketplace, which both build on it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace config_text {

/// The prefix of every TOML parse failure of a configuration text.
inline constexpr std::string_view k_toml_parse_failed = "config.toml TOML 解析失败：";

/// A missing file gives the empty text; any other failure (not valid UTF-8 included) is
/// the error.
[[nodiscard]] tessalo::Result<std::string> read_optional_text(const std::filesystem::path& path);
/// A missing file gives none; any other failure is the error.
[[nodiscard]] tessalo::Result<std::optional<std::string>> read_optional_bytes(const std::filesystem::path& path);

/// Files read once: while a file is registered on this thread (the live pair, while the
/// Codex home's lock is held there), `read_optional_bytes` answers the bytes of its first
/// successful read. The one writer of those files drops the kept bytes after every write
/// (`forget_kept_reads`), so the next read is a real one. Registrations nest.
void keep_reads_of(const std::filesystem::path& path);
void stop_keeping_reads_of(const std::filesystem::path& path);
void forget_kept_reads();
/// The Codex home (`codex_home::default_codex_home_dir`).
[[nodiscard]] std::filesystem::path default_codex_home_dir();

/// Leading U+FEFF characters are kept aside for parsing; a blank rest gives a new empty
/// document; a parse failure is "config.toml TOML 解析失败：" and the parser's message.
[[nodiscard]] tessalo::Result<toml_edit::Document> parse_toml_document(std::string_view text);
/// Within one write that reads the same texts many times over (applying a profile reads
/// the profile's config.toml, the live one and each merged form again in every step),
/// while a scope lives on this thread `parse_toml_document` hands back a copy of the
/// document it already read from an identical text, index included, and
/// `validate_toml_text` knows a text it already read is valid. Scopes nest; the texts are
/// forgotten when the outermost one ends, and other threads never see them.
class TomlReadScope {
public:
    TomlReadScope();
    ~TomlReadScope();
    TomlReadScope(const TomlReadScope&) = delete;
    TomlReadScope& operator=(const TomlReadScope&) = delete;

private:
    bool m_outermost = false;
};
/// `toml_edit::validate`, answered without reading again for a text read in the current
/// `TomlReadScope`.
[[nodiscard]] tessalo::Result<void> validate_toml_text(std::string_view text);

/// `text` with a line ending appended when it is empty or does not end with one: the text's
/// own first line ending (a CRLF text gains no bare LF), a line feed when it has none.
[[nodiscard]] std::string ensure_trailing_newline(std::string_view text);
/// `text`, written in place of `before` (the file it replaces), ending as `before` does: where
/// the last line of `before` has no line ending, the last line of `text` has none either (a
/// blank last line excepted); otherwise `text` ends with a line ending as
/// `ensure_trailing_newline` gives it. A new file (`before` blank) ends with a line ending.
[[nodiscard]] std::string end_as(std::string_view text, std::string_view before);
/// The rendered document; blank gives the empty text, else it ends with a line feed.
[[nodiscard]] std::string normalize_optional_toml(const toml_edit::Document& doc);
/// Trimmed; empty stays empty, anything else gets one line feed.
[[nodiscard]] std::string normalize_text_toml(std::string_view text);

/// The root string `key` of `text` as TOML reads it (a comment after it is no part of
/// it); none when the text does not parse or the key is not a string.
[[nodiscard]] std::optional<std::string> root_string(std::string_view text, std::string_view key);
/// The root `model_provider` string, trimmed, when not blank.
[[nodiscard]] std::optional<std::string> active_provider_id(toml_edit::Document& doc);

/// The root item `key` as a standard table; a value or an inline table there is replaced
/// by a new empty table. Tables made by dotted keys and implicit tables are kept.
[[nodiscard]] tessalo::Result<toml_edit::TableRef> table_mut_or_insert(toml_edit::Document& doc, std::string_view key);
/// The table `model_providers.<id>`, made sure of the same way.
[[nodiscard]] tessalo::Result<toml_edit::TableRef> ensure_provider_table(toml_edit::Document& doc, std::string_view id);
/// The root `model_providers` table in any form (header, dotted keys, inline).
[[nodiscard]] std::optional<toml_edit::TableRef> provider_tables(toml_edit::Document& doc);
/// The table `model_providers.<id>` in any form.
[[nodiscard]] std::optional<toml_edit::TableRef> provider_table(toml_edit::Document& doc, std::string_view id);
/// Removes `model_providers.<id>` in whatever form it is written (its header table, its
/// dotted keys, its entry of an inline `model_providers`), and `model_providers` itself
/// when that leaves it empty. Comment lines directly above a removed header go with it;
/// those above the next table stay with that table.
void remove_provider_table(toml_edit::Document& doc, std::string_view id);
/// Moves the provider tables in front of the first profile table when `model_providers`
/// is written under headers after it: an edit of the document, so that everything else
/// keeps its bytes and no multi-line string is cut.
void move_model_providers_before_profiles(toml_edit::Document& doc);

}  // namespace config_text
