#pragma once
// The shared configuration that relay profiles have in common (the settings'
// `relayCommonConfigContents` and `relayContextConfigContents`): cleaning it of the keys a
// single profile owns, merging it into a profile's config.toml text, stripping it out
// again, and extracting it from a configuration. Pure functions from text to text.

#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace relay_config {

/// Removes the provider-specific root entries (`model`, `model_provider`, `base_url`,
/// `model_catalog_json`, `tessalo_chat_base_url`, the table `model_providers`) keeping the
/// rest as written; a text that does not parse is cleaned line by line. Never fails.
[[nodiscard]] std::string sanitize_common_config_contents(std::string_view shared);

/// The profile's configuration with the sanitised shared text merged in: on a conflict the
/// shared value wins; tables and inline tables merge key by key. Fails only on a text that
/// does not parse.
[[nodiscard]] tessalo::Result<std::string> merge_common_config_into_config(std::string_view config,
                                                                           std::string_view shared);

/// The configuration without every entry the shared text also provides (contained values,
/// emptied tables); when either text does not parse, a line-level strip by root keys and
/// header lines. Duplicate-normalised. Never fails.
[[nodiscard]] tessalo::Result<std::string> strip_common_config_from_config(std::string_view config,
                                                                           std::string_view shared);

/// The shared part of a configuration: the text without its provider-specific entries.
/// Fails only on a text that does not parse.
[[nodiscard]] tessalo::Result<std::string> extract_common_config_from_config(std::string_view config);

namespace detail {
/// The line cleaning of `sanitize_common_config_contents` for texts that do not parse.
[[nodiscard]] std::string sanitize_common_config_lines(std::string_view text);
/// The line path of `strip_common_config_from_config` for texts that do not parse.
[[nodiscard]] std::string strip_common_config_lines(std::string_view config, std::string_view shared);
}  // namespace detail

}  // namespace relay_config
