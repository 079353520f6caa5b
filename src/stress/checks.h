// Invariants checked after every successful engine call of a stress step, and the trace hash.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stress/artifacts.h"
#include "stress/error.h"
#include "xml/xml_utils.h"

namespace stress::checks {

// Values of the attribute that occur on two or more elements of the tree (any depth, root included).
std::set<std::string> duplicate_attr_values(const XmlElement& root, std::string_view attr);

// Fails with "New duplicate {attr} values introduced: {values}" when the after tree duplicates a value
// that the before tree did not; values already duplicated before are never reported.
Expected<void, StressError> ensure_no_fresh_duplicate_attrs(const XmlElement& before, const XmlElement& after,
                                                            std::string_view attr);

// The root is XmlState with a first ScreenSetup whose first screens holds at least one element.
Expected<void, StressError> ensure_required_structure(const XmlElement& root);

// Writes the tree, reads the text back, checks its structure and returns its validation warnings.
Expected<std::vector<std::string>, StressError> roundtrip_parse_and_validate(const XmlElement& root);

// SipHash-1-3 (zero keys) of the trace's byte form, as 16 lower-case hexadecimal digits.
std::string trace_hash(const std::vector<artifacts::OperationTraceItem>& trace);

}  // namespace stress::checks
