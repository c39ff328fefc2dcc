#pragma once
// The table-level rules behind the shared-configuration merge and strip, over the
// format-preserving TOML editor.

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

/// Merges `source` into `target` key by key: a missing key is copied in after the target's
/// keys; two table-likes merge recursively; anything else takes the source's value at the
/// target key's place (arrays are replaced whole, never merged element by element).
void merge_toml_table_like(toml_edit::TableRef target, toml_edit::TableRef source);

/// True when `candidate` is contained in `container`: equal scalars of the same kind
/// (floats numerically, NaN never), arrays by greedy first-fit pairing of the candidate's
/// elements, inline tables by every candidate key being contained.
[[nodiscard]] bool toml_value_is_subset(const toml_edit::Value& container, const toml_edit::Value& candidate);

/// Removes from `target` what `shared` provides: contained values, matching array
/// elements, and tables emptied by the strip. Arrays of tables are never touched.
void remove_toml_table_like(toml_edit::TableRef target, toml_edit::TableRef shared);

}  // namespace relay_config
