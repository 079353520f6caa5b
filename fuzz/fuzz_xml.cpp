// XML reader and writer: any input reads or fails with one of the reader's two texts; a tree that
// reads is written, read back equal (prefixes, namespaces and bindings in scope of elements and
// attributes included), and written again to the very same text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "xml/xml_utils.h"

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "Cannot parse", or "Malformed XML. {row}:{column} {message}".
bool is_reader_text(std::string_view t) {
    if (t == "Cannot parse") return true;
    constexpr std::string_view kPrefix = "Malformed XML. ";
    if (!starts_with(t, kPrefix)) return false;
    t.remove_prefix(kPrefix.size());
    size_t colon = t.find(':');
    size_t space = t.find(' ');
    if (colon == std::string_view::npos || space == std::string_view::npos || space < colon) return false;
    return is_digits(t.substr(0, colon)) && is_digits(t.substr(colon + 1, space - colon - 1)) && space + 1 < t.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A comment as it reads back after one write: padded with a space where it does not begin or end
// with white space, and each pair of hyphens split so the text stays a legal comment.
std::string written_comment(std::string_view s) {
    std::string out;
    if (s.empty() || !is_space(s.front())) out += ' ';
    size_t start = 0;
    for (size_t at; (at = s.find("--", start)) != std::string_view::npos; start = at + 2) {
        out.append(s.substr(start, at - start));
        out += "- ";
    }
    out.append(s.substr(start));
    if (s.empty() || !is_space(s.back())) out += ' ';
    return out;
}

void normalise_comments(XmlElement& e) {
    for (auto& c : e.children) {
        if (auto* el = c.element())
            normalise_comments(*el);
        else if (auto* comment = std::get_if<XmlComment>(&c.node))
            comment->text = written_comment(comment->text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto first = xml_utils::parse_xml_string(text);
    if (!first) {
        FUZZ_CHECK(is_reader_text(first.error().text), "reader text: %s", first.error().text.c_str());
        return 0;
    }

    auto written = xml_utils::write_xml_string(*first);
    FUZZ_CHECK(written.has_value(), "writer refused a tree the reader built: %s", written.error().text.c_str());

    auto second = xml_utils::parse_xml_string(*written);
    FUZZ_CHECK(second.has_value(), "written text does not read: %s\n%s", second.error().text.c_str(), written->c_str());

    normalise_comments(*first);
    FUZZ_CHECK(*second == *first, "tree changed by a write and a read:\n%s", written->c_str());

    auto again = xml_utils::write_xml_string(*second);
    FUZZ_CHECK(again.has_value() && *again == *written, "second write differs:\n%s\n----\n%s", written->c_str(),
               again.has_value() ? again->c_str() : "");
    return 0;
}
