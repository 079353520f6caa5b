/*
 * Checks a parsed document's structure and collects every problem as a message rather than
 * stopping at the first. The root name and the ScreenSetup/screens path are checked first, and a
 * missing node on that path ends the check. The walk then passes each element to one callback. The
 * callback checks uniqueId and idHash for emptiness and document-wide uniqueness, and checks for
 * the attributes that Screen, DmxScreen and output-device elements require.
 */
#include "validation.h"

#include <string_view>
#include <unordered_set>

#include "unicode_trim.h"

namespace validation {
namespace {

using namespace std::literals;

// The sets hold views into the tree, which stays untouched for the whole call.
using ValueSet = std::unordered_set<std::string_view>;

// A null value means the attribute is absent and reports nothing. A whitespace-only value is
// reported and not recorded. Duplicates compare untrimmed text, so "a" and " a" differ.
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
    XmlName unique_id{"uniqueId"}, id_hash{"idHash"}, name{"name"}, device_id{"deviceId"};
    XmlName screen{"Screen"}, dmx_screen{"DmxScreen"}, device_dmx{"OutputDeviceDmx"},
        device_virtual{"OutputDeviceVirtual"};
};

}  // namespace

std::vector<std::string> validate_doc(const XmlElement& root) {
    static const Names names;
    std::vector<std::string> out;
    // A wrong root name is recorded, but the checks go on.
    if (root.name != "XmlState"sv) out.emplace_back("Root node should be <XmlState>.");

    const XmlElement* setup = xml_utils::child(root, "ScreenSetup");
    if (!setup) {
        out.emplace_back("Missing <ScreenSetup> node.");
        return out;
    }
    const XmlElement* screens = xml_utils::child(*setup, "screens");
    if (!screens) {
        out.emplace_back("Missing <screens> node under <ScreenSetup>.");
        return out;
    }
    bool has_child_element = false;
    // Text-only or empty children count as no screens.
    for (const auto& c : screens->children) has_child_element = has_child_element || c.is_element();
    if (!has_child_element) out.emplace_back("No screen nodes found in <screens>.");

    // Separate sets: one value used as uniqueId on one element and idHash on another is not a
    // duplicate.
    ValueSet unique_ids;
    ValueSet id_hashes;
    xml_utils::walk(root, [&](const XmlElement& e) {
        // One scan of the attributes finds all four that matter; the first of a name counts, as with attr().
        const std::string* unique_id = nullptr;
        const std::string* id_hash = nullptr;
        const std::string* name = nullptr;
        const std::string* device_id = nullptr;
        for (const auto& [key, value] : e.attributes) {
            const std::string** slot = key == names.unique_id ? &unique_id
                                       : key == names.id_hash ? &id_hash
                                       : key == names.name    ? &name
                                       : key == names.device_id ? &device_id
                                                                : nullptr;
            // A repeated attribute name keeps its first value.
            if (slot && !*slot) *slot = &value;
        }
        check_identifier(e, "uniqueId", unique_id, unique_ids, out);
        check_identifier(e, "idHash", id_hash, id_hashes, out);
        // Both missing attributes are reported on the same element, so a bare <Screen/> yields two
        // messages.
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
