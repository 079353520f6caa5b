/*
 * Checks the documents from a stress step and digests its operation trace. The duplicate check
 * collects, breadth-first, every attribute value that appears more than once. It compares the set
 * from before the step with the set from after it, so only newly duplicated values fail. The round
 * trip writes a document to XML text, parses it back, requires the XmlState/ScreenSetup/screens
 * skeleton and then hands the reparsed tree to the validator. The trace digest feeds each item's
 * fields, with tags and separators, into a SipHasher and renders the result as hex.
 */
#include "stress/checks.h"

#include <cstdio>
#include <deque>
#include <unordered_set>

#include "document/names.h"
#include "engine/validation.h"
#include "stress/siphash.h"

namespace stress::checks {

// A value seen three times is reported once, elements without the attribute are skipped, and the
// set returns values in sorted order.
std::set<std::string> duplicate_attr_values(const XmlElement& root, std::string_view attr) {
    std::unordered_set<std::string_view> seen;
    std::set<std::string> dups;
    // Breadth-first over pointers into the tree; the views stay valid because the tree is not changed.
    std::deque<const XmlElement*> queue{&root};
    while (!queue.empty()) {
        const XmlElement* e = queue.front();
        queue.pop_front();
        if (const std::string* v = e->attr(attr)) {
            if (!seen.insert(*v).second) dups.insert(*v);
        }
        for_each_child_element(*e, [&](const XmlElement& c) { queue.push_back(&c); });
    }
    return dups;
}

// Only values duplicated after the step but not before count. If before duplicates a and after
// duplicates a, b and c, the message lists "b, c", in set order.
Expected<void, StressError> ensure_no_fresh_duplicate_attrs(const XmlElement& before, const XmlElement& after,
                                                            std::string_view attr) {
    const auto old_dups = duplicate_attr_values(before, attr);
    std::string fresh;
    for (const auto& v : duplicate_attr_values(after, attr)) {
        if (old_dups.count(v)) continue;
        if (!fresh.empty()) fresh += ", ";
        fresh += v;
    }
    if (fresh.empty()) return {};
    return StressError("New duplicate " + std::string(attr) + " values introduced: " + fresh);
}

// The checks run from the root down and the first missing piece is reported; screens must have at
// least one child element.
Expected<void, StressError> ensure_required_structure(const XmlElement& root) {
    if (root.name != document::tag::kXmlState)
        return StressError("Root node is '" + root.name + "' instead of 'XmlState'.");
    const XmlElement* setup = xml_utils::child(root, document::tag::kScreenSetup);
    if (!setup) return StressError("Missing /XmlState/ScreenSetup");
    const XmlElement* screens = xml_utils::child(*setup, document::tag::kScreens);
    if (!screens) return StressError("Missing /XmlState/ScreenSetup/screens");
    bool any = false;
    for_each_child_element(*screens, [&](const XmlElement&) { any = true; });
    if (!any) return StressError("/XmlState/ScreenSetup/screens has no screen children.");
    return {};
}

// The checks run on the tree read back from the document's own text. A write or parse failure is
// wrapped as an app error, a structure failure stops before validation, and otherwise the
// validator's result is returned.
Expected<std::vector<std::string>, StressError> roundtrip_parse_and_validate(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    if (!text) return StressError::from_app_error(AppError::xml_write(std::move(text).error()));
    auto parsed = xml_utils::parse_xml_string(*text);
    if (!parsed) return StressError::from_app_error(AppError::xml_parse(std::move(parsed).error()));
    TRY(ensure_required_structure(*parsed));
    return validation::validate_doc(*parsed);
}

namespace {

// The 0xff byte after each text marks field boundaries in the hashed stream, so "ab","c" and
// "a","bc" feed different bytes.
void write_text_field(siphash::SipHasher& h, std::string_view text) {
    h.write(text);
    h.write_u8(0xff);
}

// A 0 or 1 tag ahead of the text keeps an absent value apart from a present empty one.
void write_optional_text_field(siphash::SipHasher& h, const std::optional<std::string>& text) {
    if (!text) {
        h.write_u64_le(0);
        return;
    }
    h.write_u64_le(1);
    write_text_field(h, *text);
}

}  // namespace

// Items are hashed in order, each as its index, a variant tag (0 copy, 1 input mask), its fields,
// an outcome tag (0 Success, 1 Any, 2 ErrorContains plus its text) and the outcome text. Traces
// that differ in order or in any field therefore feed different bytes.
std::string trace_hash(const std::vector<artifacts::OperationTraceItem>& trace) {
    using artifacts::ExpectedOutcome;
    siphash::SipHasher h(0, 0, 1, 3);
    for (const auto& item : trace) {
        h.write_u64_le(item.index);
        if (const auto* copy = item.operation.as_copy()) {
            h.write_u64_le(0);
            write_text_field(h, copy->source_kind);
            write_text_field(h, copy->source_unique_id);
            write_optional_text_field(h, copy->source_parent_unique_id);
            write_optional_text_field(h, copy->target_screen_unique_id);
        } else if (const auto* mask = item.operation.as_input_mask()) {
            h.write_u64_le(1);
            write_text_field(h, mask->source_slice_unique_id);
            write_text_field(h, mask->target_slice_unique_id);
            h.write_u8(mask->allow_overwrite ? 1 : 0);
        }
        switch (item.expected.kind) {
        case ExpectedOutcome::Kind::Success: h.write_u64_le(0); break;
        case ExpectedOutcome::Kind::Any: h.write_u64_le(1); break;
        case ExpectedOutcome::Kind::ErrorContains:
            h.write_u64_le(2);
            write_text_field(h, item.expected.text);
            break;
        }
        write_text_field(h, item.outcome);
    }
    // Sixteen lowercase hex digits, zero-padded, plus the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h.finish()));
    return buf;
}

}  // namespace stress::checks
