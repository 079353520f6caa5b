// Payload builder: summary, counts, node tree and (in preview.cpp) the preview geometry of one side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"
#include "xml/xml_utils.h"

namespace parser {

// Builds the page's view of one side; takes over the validation warnings and appends the preview's.
DocPayload build_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                         std::vector<std::string> warnings);
// The same with the document's validation warnings first; a large document's validation, counts
// and parts of its screen list are read side by side.
DocPayload build_validated_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root,
                                   bool dirty);

class PreviewBuilder;

// A payload a run of its screen list at a time, for writing a large one out without holding it
// whole. `head` is the payload without tree nodes and preview screens, with the validation
// warnings (or the given ones) only; run k's tree nodes, and its preview screens with their warnings, are read apart
// and may be read for several runs at once. Joined in run order they are build_validated_payload.
class PayloadRuns {
public:
    PayloadRuns(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                std::optional<std::vector<std::string>> warnings = std::nullopt);
    ~PayloadRuns();

    DocPayload head;
    static bool worth_it(const XmlElement& root);
    size_t size() const { return runs_; }
    void read_nodes(size_t k, std::vector<TreeNode>& nodes) const;
    void read_screens(size_t k, std::vector<PreviewScreen>& screens, std::vector<std::string>& warnings) const;

private:
    std::vector<std::string> no_warnings_;
    std::unique_ptr<PreviewBuilder> preview_;
    std::vector<const XmlElement*> screens_;
    size_t runs_ = 0;
    size_t per_ = 0;
};

// Host version from the root's first versionInfo; 0, 0, 0 and "" where absent or unreadable.
KelvaraVersion read_kelvara_version(const XmlElement& root);

// Screen, Slice, Mask, DmxScreen and DmxSlice elements anywhere in the document.
Counts count_elements(const XmlElement& root);

// Tree node of one Slice, Mask or DmxSlice; the kind comes from the caller.
TreeNode parse_layer(const XmlElement& layer, NodeKind kind, const std::optional<std::string>& parent_unique_id);

// "in:{points};out:{points}" from the raw InputRect/OutputRect point texts, or none.
std::optional<std::string> layer_geometry_signature(const XmlElement& layer);

// The layer signatures of the first layers element joined with "||", or none.
std::optional<std::string> screen_geometry_signature(const XmlChildren& screen_children);

// "{tag} {name} ({deviceId})" of the first output device, trimmed, with " #{idHash}" when set.
std::optional<std::string> extract_output_summary(const XmlChildren& screen_children);

}  // namespace parser
