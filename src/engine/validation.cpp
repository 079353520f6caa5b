#include "engine/validation.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/concurrent.h"
#include "base/unicode_trim.h"
#include "document/names.h"

namespace validation {

using namespace document;

namespace {

// The sets hold views into the tree, which stays untouched for the whole call.
using ValueSet = std::unordered_set<std::string_view>;

// Interned names compare by address, so the checks on every element and attribute stay cheap.
struct Names {
    XmlName unique_id{attr::kUniqueId}, id_hash{attr::kIdHash}, name{attr::kName}, device_id{attr::kDeviceId};
    XmlName screen{tag::kScreen}, dmx_screen{tag::kDmxScreen}, device_dmx{tag::kOutputDeviceDmx},
        device_virtual{tag::kOutputDeviceVirtual};
};

}  // namespace

namespace {

// What one element contributes, in the order one pass writes it: fixed messages, and identifiers
// whose duplicates can only be judged in document order over the whole tree.
struct Finding {
    // The message, or empty for an identifier to judge.
    std::string message;
    // For an identifier: which set, the value (a view into the tree).
    bool id_hash = false;
    std::string_view value;
};

void note_identifier(const XmlElement& e, std::string_view attr, bool id_hash, const std::string* value,
                     std::vector<Finding>& out) {
    if (!value) return;
    if (unicode_trim::trim(*value).empty())
        out.push_back({"Empty " + std::string(attr) + " on <" + e.name + ">.", false, {}});
    else
        out.push_back({{}, id_hash, *value});
}

void note_element(const XmlElement& e, std::vector<Finding>& out) {
    static const Names names;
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
    note_identifier(e, attr::kUniqueId, false, unique_id, out);
    note_identifier(e, attr::kIdHash, true, id_hash, out);
    if (e.name == names.screen || e.name == names.dmx_screen) {
        if (!unique_id) out.push_back({e.name + " missing uniqueId attribute.", false, {}});
        if (!name) out.push_back({e.name + " missing name attribute.", false, {}});
    }
    if ((e.name == names.device_dmx || e.name == names.device_virtual) && !device_id)
        out.push_back({e.name + " missing deviceId attribute.", false, {}});
}

// Pre-order over the tree, leaving out the children of `skip` (itself included).
template <class F>
void walk_around(const XmlElement& e, const XmlElement* skip, F&& visit) {
    visit(e);
    if (&e == skip) return;
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element()) walk_around(*el, skip, visit);
}

}  // namespace

std::vector<std::string> validate_doc(const XmlElement& root) {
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

    // The findings in document order: the tree around the screen list's children, split where the
    // list's children come, and those children in runs, read side by side on a large list.
    const size_t parts = concurrent::parts_for(screens->children.size(), concurrent::kScreensPerPart);
    std::vector<Finding> head, tail;
    bool after = false;
    walk_around(root, screens, [&](const XmlElement& e) {
        note_element(e, after ? tail : head);
        if (&e == screens) after = true;
    });
    const auto& kids = screens->children;
    const size_t per = (kids.size() + parts - 1) / parts;
    const size_t runs = per == 0 ? 0 : (kids.size() + per - 1) / per;
    std::vector<std::vector<Finding>> found_in_runs = concurrent::in_parts(runs, [&kids, per](size_t k) {
        std::vector<Finding> found;
        for (size_t i = k * per, last = std::min(kids.size(), i + per); i < last; ++i)
            if (const XmlElement* el = kids[i].element())
                xml_utils::walk(*el, [&found](const XmlElement& e) { note_element(e, found); });
        return found;
    });

    ValueSet unique_ids;
    ValueSet id_hashes;
    auto judge = [&](std::vector<Finding>& found) {
        for (Finding& f : found) {
            if (!f.message.empty()) {
                out.push_back(std::move(f.message));
                continue;
            }
            if (!(f.id_hash ? id_hashes : unique_ids).insert(f.value).second)
                out.push_back("Duplicate " + std::string(f.id_hash ? attr::kIdHash : attr::kUniqueId) +
                              " detected: " + std::string(f.value));
        }
    };
    judge(head);
    for (auto& found : found_in_runs) judge(found);
    judge(tail);
    return out;
}

}  // namespace validation
