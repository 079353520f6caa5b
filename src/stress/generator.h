// Seeded population of mutated copies of the template document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stress/config.h"
#include "xml/xml_utils.h"

namespace stress::generator {

// Mixed into the configured seed so the generator's draws never coincide with the runner's.
inline constexpr uint64_t kSeedMix = 0xC0FFEE;

// One generated document and whether it was marked to receive identifier-breaking edits.
struct GeneratedDoc {
    XmlElement element;
    bool invalid = false;
};

// `docs` mutated copies of the template in generation order; reads seed, docs and invalid_rate.
std::vector<GeneratedDoc> generate_docs(const XmlElement& template_root, const config::StressConfig& config);

// Positions of the unmarked documents, ascending.
std::vector<size_t> valid_doc_indices(const std::vector<GeneratedDoc>& docs);

}  // namespace stress::generator
