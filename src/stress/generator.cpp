#include "stress/generator.h"

#include <algorithm>

#include "stress/mutations/mutations.h"
#include "stress/rng.h"

namespace stress::generator {

std::vector<GeneratedDoc> generate_docs(const XmlElement& template_root, const config::StressConfig& config) {
    rng::ChaCha12Rng rng(config.seed ^ kSeedMix);
    const double mark_probability = std::clamp(config.invalid_rate * 0.8, 0.0, 1.0);
    const double invalid_probability = std::max(config.invalid_rate, 0.2);

    std::vector<GeneratedDoc> docs;
    // docs comes straight from the command line; reserve no more than a typical run needs.
    docs.reserve(static_cast<size_t>(std::min<uint64_t>(config.docs, 1024)));
    for (uint64_t i = 0; i < config.docs; ++i) {
        GeneratedDoc doc{template_root, false};
        // Draw order per document: count, mark, then the mutations' own draws.
        const uint64_t count = rng.uniform_u64(3, 10);
        doc.invalid = rng.bernoulli(mark_probability);
        mutations::apply_random_mutations(doc.element, rng, count, doc.invalid ? invalid_probability : 0.0);
        docs.push_back(std::move(doc));
    }
    return docs;
}

std::vector<size_t> valid_doc_indices(const std::vector<GeneratedDoc>& docs) {
    std::vector<size_t> out;
    for (size_t i = 0; i < docs.size(); ++i)
        if (!docs[i].invalid) out.push_back(i);
    return out;
}

}  // namespace stress::generator
