#include "engine/validation.h"

#include <string_view>
#include <unordered_set>

#include "base/unicode_trim.h"
#include "document/names.h"

namespace validation {

using namespace document;

namespace {

// The sets hold views into the tree, which stays untouched for the whole call.
using ValueSet = std::unordered_set<std::string_view>;

void check_identifier(const XmlElement& e, std::string_view attr, const std::string* value, ValueSet& seen,
                      std::vector<std::string>& out) {
    if (!value) return;
    if (unicode_trim::trim(*value).empty()) {
        out.push_back("Empty " + std::string(attr) + " on <" + e.name + ">.");
    } else if (!seen.insert(*value).second) {
        out.push_back("Duplicate " + std::string(attr) + " detected: " + *value);
    }
}

// Interned names compare by address, so the checks on every element and attribute stay cheap.
struct Names {
    XmlName unique_id{attr::kUniqueId}, id_hash{attr::kIdHash}, name{attr::kName}, device_id{attr::kDeviceId};
    XmlName screen{tag::kScreen}, dmx_screen{tag::kDmxScreen}, device_dmx{tag::kOutputDeviceDmx},
        device_virtual{tag::kOutputDeviceVirtual};
};

}  // namespace

std::vector<std::string> validate_doc(const XmlElement& root) {
    static const Names names;
    std::vector<std::string> out;
    if (root.name != tag::kXmlState) out.emplace_back("Root node should be <XmlState>.");

    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);
    if (!setup) {
        out.emplace_back("Missing <ScreenSetup> node.");
        return out;
    }
    const XmlElement* screens = xml_utils::child(*setup, tag::kScreens);
    if (!screens) {
        out.emplace_back("Missing <screens> node under <ScreenSetup>.");
        return out;
    }
    bool has_child_element = false;
    for (const auto& c : screens->children) has_child_element = has_child_element || c.is_element();
    if (!has_child_element) out.emplace_back("No screen nodes found in <screens>.");

    ValueSet unique_ids;
    ValueSet id_hashes;
    xml_utils::walk(root, [&](const XmlElement& e) {
        // One scan of the attributes finds all four that matter; the first of a name counts, as with attr().
        const std::string* unique_id = nullptr;
        const std::string* id_hash = nullptr;
        const std::string* name = nullptr;
        const std::string* device_id = nullptr;
        for (const auto& [key, value] : e.attributes) {
            const std::string** slot = key == names.unique_id   ? &unique_id
                                       : key == names.id_hash   ? &id_hash
                                       : key == names.name      ? &name
                                       : key == names.device_id ? &device_id
                                                                : nullptr;
            if (slot && !*slot) *slot = &value;
        }
        check_identifier(e, attr::kUniqueId, unique_id, unique_ids, out);
        check_identifier(e, attr::kIdHash, id_hash, id_hashes, out);
        if (e.name == names.screen || e.name == names.dmx_screen) {
            if (!unique_id) out.push_back(e.name + " missing uniqueId attribute.");
            if (!name) out.push_back(e.name + " missing name attribute.");
        }
        if ((e.name == names.device_dmx || e.name == names.device_virtual) && !device_id)
            out.push_back(e.name + " missing deviceId attribute.");
    });
    return out;
}

}  // namespace validation
