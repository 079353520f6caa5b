// Fresh uniqueId and idHash values for a subtree about to be inserted into a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/model.h"
#include "xml/xml_utils.h"

namespace merge {

// Gives every uniqueId and idHash of the subtree a number the target does not use yet and rewrites
// the subtree's attributes that hold an old value. Only reads the target: the caller must insert the
// subtree into that very document.
Remap remap_ids_for_insert(XmlElement& subtree, const XmlElement& target_root);

// The value of an identifier that counts for the starting number: digits only, one optional
// leading "+", at most 18446744073709551615.
std::optional<uint64_t> parse_id_number(std::string_view text);

}  // namespace merge
