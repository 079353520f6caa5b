/*
 * Tests the XML reader and writer of xml_utils and the tree types they share. parse_xml_string
 * turns text into an XmlElement tree, or into an error text with row and column. write_xml_string
 * writes a tree back with a fixed declaration line and two-space indentation. Most tests compare
 * exact texts, trees or error texts through the helpers read, write and read_error. Large
 * documents and trees also go through paths that read in parts, write in runs or read against an
 * older tree, and those tests demand the same tree, text or error as one pass. The rest covers
 * CompactVector, XmlName, attribute helpers and tree walks.
 */
#include "xml/xml_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/concurrent.h"
#include "xml/reader_parts.h"

using xml_utils::parse_xml_string;
using xml_utils::write_xml_string;

namespace {

// Every written text begins with this declaration, newline included; large_doc drops the newline
// to put its own line ending there.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Reads text that must be well-formed. On failure the error is reported and an element named
// "read-failed" is returned, so later comparisons fail instead of the test stopping.
XmlElement read(const std::string& text) {
    auto r = parse_xml_string(text);
    EXPECT_TRUE(r.has_value()) << text << "\n -> " << (r ? "" : r.error().text);
    return r ? std::move(r).value() : XmlElement("read-failed");
}

// Writes a tree that must be writable; an empty string stands for a failure that has already been
// reported.
std::string write(const XmlElement& e) {
    auto w = write_xml_string(e);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().text);
    return w ? *w : std::string();
}

// Gives the reader's error text, or a marker when the text reads cleanly, so the mismatch shows
// that it succeeded.
std::string read_error(const std::string& text) {
    auto r = parse_xml_string(text);
    if (r) return "<read without error>";
    return r.error().text;
}

// Builds an element from a name, attributes and children in one expression, for trees made without
// parsing.
XmlElement el(std::string name, XmlAttributes attrs = {}, std::vector<XmlChild> kids = {}) {
    XmlElement e(std::move(name));
    e.attributes = std::move(attrs);
    e.children = std::move(kids);
    return e;
}

// ---------------------------------------------------------------------------------------------
// Reading then writing: the text the writer gives for what the reader made of the input.

struct ReadWriteCase {
    const char* what;
    std::string in;
    std::string out;  // without the declaration line
};

class ReadWrite : public testing::TestWithParam<ReadWriteCase> {};

TEST_P(ReadWrite, WritesExpectedLayout) {
    const auto& c = GetParam();
    EXPECT_EQ(write(read(c.in)), kDecl + c.out);
}

// The cases pin the writer's layout after reading. Text made only of white space disappears, while
// other text keeps its spaces. Children go on new lines indented two spaces per level, except that
// a child right after a text stays on that text's line, and a text right after a child follows it
// directly. Raw line breaks in attributes read as spaces, while characters given as references
// survive and are written as hexadecimal references. Everything outside the root element is
// dropped, the DOCTYPE included, after its internal entities have been expanded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWrite,
    testing::Values(
        ReadWriteCase{"whitespace only is dropped", "<a>  </a>", "<a/>"},
        ReadWriteCase{"spaces around a letter are kept", "<a> x </a>", "<a> x </a>"},
        ReadWriteCase{"indentation is regenerated", "<a>\n\t<b>\n<c/></b>   <d/></a>",
                      "<a>\n  <b>\n    <c/>\n  </b>\n  <d/>\n</a>"},
        ReadWriteCase{"text then two empty children", "<a>text<b/><c/></a>", "<a>text<b/>\n  <c/>\n</a>"},
        ReadWriteCase{"text after a child ends the line", "<a><b/>tail</a>", "<a>\n  <b/>tail</a>"},
        ReadWriteCase{"comment after text stays on the line", "<a>t<!--c--><b/></a>", "<a>t<!-- c -->\n  <b/>\n</a>"},
        ReadWriteCase{"element holding only text", "<a><b>hi</b></a>", "<a>\n  <b>hi</b>\n</a>"},
        ReadWriteCase{"attribute references", "<a v=\"&amp;&#xA;&lt;&gt;&quot;&apos;\"/>",
                      "<a v=\"&amp;&#xA;&lt;&gt;&quot;&apos;\"/>"},
        ReadWriteCase{"attribute order of the tag is kept", "<a z=\"1\" b=\"2\" m=\"3\"/>",
                      "<a z=\"1\" b=\"2\" m=\"3\"/>"},
        ReadWriteCase{"text escapes, quotes left alone", "<a>&lt;&amp;&gt; \"q\" 'a'</a>",
                      "<a>&lt;&amp;&gt; \"q\" 'a'</a>"},
        ReadWriteCase{"raw line break in an attribute becomes a space", "<a v=\"x\ny\"/>", "<a v=\"x y\"/>"},
        ReadWriteCase{"referenced tab in an attribute survives", "<a v=\"&#9;x\ty\"/>", "<a v=\"&#x9;x y\"/>"},
        ReadWriteCase{"referenced carriage return in a text survives", "<a>&#13;x\r\ny</a>", "<a>&#xD;x\ny</a>"},
        ReadWriteCase{"carriage return in an attribute", "<a v=\"&#13;\"/>", "<a v=\"&#xD;\"/>"},
        ReadWriteCase{"comment gains spaces", "<a><!--c--></a>", "<a>\n  <!-- c -->\n</a>"},
        ReadWriteCase{"processing instructions", "<a><?t  some data?><?u?></a>",
                      "<a>\n  <?t some data?>\n  <?u?>\n</a>"},
        ReadWriteCase{"CDATA kept as is", "<a> <![CDATA[ <x> & ]]> </a>", "<a><![CDATA[ <x> & ]]></a>"},
        ReadWriteCase{"prolog, epilog and further elements are dropped",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- head -->\n<?pi x?>\n"
                      "<!DOCTYPE a [<!ENTITY e \"ent\">]>\n<a>&e;</a>\n<!-- tail --><b><c>&e;</c></b>\n",
                      "<a>ent</a>"},
        ReadWriteCase{"declared encoding is ignored", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>",
                      "<a>\xC3\xA9</a>"},
        ReadWriteCase{"UTF-8 byte order mark", "\xEF\xBB\xBF<a/>", "<a/>"},
        ReadWriteCase{"namespaces", "<p:a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:k=\"1\"><p:b/><c/></p:a>",
                      "<p:a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:k=\"1\">\n  <p:b/>\n  <c/>\n</p:a>"},
        ReadWriteCase{"default namespace", "<a xmlns=\"urn:d\"><b xmlns=\"\"/></a>",
                      "<a xmlns=\"urn:d\">\n  <b xmlns=\"\"/>\n</a>"}),
    [](const auto& info) {
        // Test names must be identifiers, so each character that is not a letter or digit becomes
        // an underscore. The cast keeps bytes above 0x7F from reaching isalnum as negative values.
        std::string n = info.param.what;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---------------------------------------------------------------------------------------------
// Read -> write -> read gives the same tree, and the second write the same text.

TEST(RoundTrip, TreeAndTextAreStable) {
    // The documents cover mixed content, every reference kind, comments, a prefix redeclared lower
    // down, and white space between children.
    const char* docs[] = {
        "<XmlState name=\"x\"><versionInfo major=\"1\"/><ScreenSetup><screens><Screen uniqueId=\"5\">"
        "<Params name=\"Params\"><Param name=\"Name\" value=\"S &amp; T\"/></Params></Screen></screens>"
        "</ScreenSetup></XmlState>",
        "<a>lead<b>in</b>mid<!--c--><c/>end<?p d?><![CDATA[x]]>tail</a>",
        "<a>\n  <!-- spaced -->\n  <!---->\n  <!--a-b-->\n</a>",
        "<a v=\"&#9;&#10;&#13; &quot;'&lt;&gt;&amp;\">&#13;&#9;\"'&lt;&gt;&amp; &#x1F600;</a>",
        "<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:other\"><p:c/></p:b><d xmlns=\"urn:d\"/></p:a>",
        "<a>  <b/> x <c>  </c>\n</a>",
        "<a>text<b/><c/></a>",
    };
    for (const char* doc : docs) {
        XmlElement first = read(doc);
        std::string text1 = write(first);
        XmlElement second = read(text1);
        std::string text2 = write(second);
        // Reading text1 drops the indentation the writer added, so writing again must give exactly
        // text1.
        EXPECT_EQ(text1, text2) << doc;
        // Comments gain their padding on the first pass only, so compare from the second read.
        EXPECT_EQ(read(text2), second) << doc;
        // Without comments even the first tree equals the second, because the indentation the
        // writer adds is white-space-only text that reading drops again.
        if (std::string(doc).find("<!--") == std::string::npos) {
            EXPECT_EQ(second, first) << doc;
        }
    }
}

// Namespaced documents: the export reads back to the same tree (names, prefixes, namespaces,
// bindings in scope, attributes with their prefixes) and a second export gives the same text.
TEST(RoundTrip, NamespacesSurviveExportAndReload) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;  // without the declaration line
    };
    // Attributes are kept by local name, so p:k with q:k, or p:k with k, leaves only the later
    // one. Here the declaration of p is written before the default one, although the tag has them
    // the other way round. A redeclaration binding the same URI is dropped, while an unused
    // declaration is kept.
    const Case cases[] = {
        {"prefixed attribute named xmlns", "<a xmlns:p=\"urn:p\" p:xmlns=\"x\"><b/></a>",
         "<a xmlns:p=\"urn:p\" p:xmlns=\"x\">\n  <b/>\n</a>"},
        {"p:xmlns beside a default namespace", "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" p:xmlns=\"x\"><b/></a>",
         "<a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:xmlns=\"x\">\n  <b/>\n</a>"},
        {"xml:lang", "<a xml:lang=\"en\"><b xml:space=\"preserve\"/></a>",
         "<a xml:lang=\"en\">\n  <b xml:space=\"preserve\"/>\n</a>"},
        {"prefix redeclared below",
         "<a xmlns:p=\"urn:1\" p:k=\"1\"><b xmlns:p=\"urn:2\" p:k=\"2\"><p:c/></b><p:d/></a>",
         "<a xmlns:p=\"urn:1\" p:k=\"1\">\n  <b xmlns:p=\"urn:2\" p:k=\"2\">\n    <p:c/>\n  </b>\n  <p:d/>\n</a>"},
        {"same local name under two prefixes", "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:k=\"1\" q:k=\"2\"/>",
         "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:k=\"2\"/>"},
        {"prefixed then unprefixed local name", "<a xmlns:p=\"urn:p\" p:k=\"1\" k=\"2\"/>",
         "<a xmlns:p=\"urn:p\" k=\"2\"/>"},
        {"attribute prefix other than the element's", "<p:a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:k=\"1\"/>",
         "<p:a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:k=\"1\"/>"},
        {"default undeclared on a prefixed element",
         "<a xmlns=\"urn:d\"><p:b xmlns:p=\"urn:p\" xmlns=\"\"><c/></p:b></a>",
         "<a xmlns=\"urn:d\">\n  <p:b xmlns:p=\"urn:p\" xmlns=\"\">\n    <c/>\n  </p:b>\n</a>"},
        {"one prefix for two URIs in turn", "<a><p:b xmlns:p=\"urn:1\"/><p:b xmlns:p=\"urn:2\"/></a>",
         "<a>\n  <p:b xmlns:p=\"urn:1\"/>\n  <p:b xmlns:p=\"urn:2\"/>\n</a>"},
        {"two prefixes for one URI", "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:k=\"1\" q:m=\"2\"><q:b/></a>",
         "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:k=\"1\" q:m=\"2\">\n  <q:b/>\n</a>"},
        {"redundant redeclaration", "<a xmlns:p=\"urn:p\"><b xmlns:p=\"urn:p\"/></a>",
         "<a xmlns:p=\"urn:p\">\n  <b/>\n</a>"},
        {"unused declaration kept", "<a><b xmlns:u=\"urn:u\"/></a>", "<a>\n  <b xmlns:u=\"urn:u\"/>\n</a>"},
    };
    // Each case checks the exact text, that the text reads back to the same tree, and that writing
    // that tree repeats the text.
    for (const auto& c : cases) {
        XmlElement first = read(c.in);
        std::string text = write(first);
        EXPECT_EQ(text, kDecl + c.out) << c.what;
        XmlElement second = read(text);
        EXPECT_EQ(second, first) << c.what;
        EXPECT_EQ(write(second), text) << c.what;
    }
}

TEST(RoundTrip, CommentPaddingSettlesAfterOneWrite) {
    struct Case {
        std::string text, written, reread;
    };
    // The writer adds a space at a comment's start or end only where white space is lacking there.
    // It also turns the second hyphen of each "--", found left to right, into a space, since "--"
    // may not appear in a comment. So "c" becomes " c ", "" becomes "  ", "\tc\n" stays as it is,
    // "a--b" becomes " a- b " and "---" becomes " - - ". The reread text already carries this
    // padding, so the second write repeats the first.
    const Case cases[] = {
        {"c", "<!-- c -->", " c "},         {" c ", "<!-- c -->", " c "},        {"", "<!--  -->", "  "},
        {"\tc\n", "<!--\tc\n-->", "\tc\n"}, {"a--b", "<!-- a- b -->", " a- b "}, {"a-", "<!-- a- -->", " a- "},
        {"---", "<!-- - - -->", " - - "},
    };
    for (const auto& c : cases) {
        std::string text = write(el("r", {}, {XmlComment{c.text}}));
        EXPECT_EQ(text, kDecl + "<r>\n  " + c.written + "\n</r>") << c.text;
        XmlElement back = read(text);
        ASSERT_EQ(back.children.size(), 1u);
        EXPECT_EQ(std::get<XmlComment>(back.children[0].node).text, c.reread);
        EXPECT_EQ(write(back), text) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Tree shape the reader builds.

TEST(Reader, MergesCharacterDataAndReferencesIntoOneText) {
    XmlElement a = read("<!DOCTYPE a [<!ENTITY e \"E\">]><a>x &amp; y&#10;z&e;\n  w</a>");
    ASSERT_EQ(a.children.size(), 1u);
    // The character data, the escaped ampersand, the line-feed reference, the entity and the raw
    // line break all land in one text child, not one child per piece.
    EXPECT_EQ(std::get<XmlText>(a.children[0].node).text, "x & y\nzE\n  w");
}

TEST(Reader, KeepsChildKindsInDocumentOrder) {
    XmlElement a = read("<a>\n  t1 <b k=\"v\"/>\n  <!-- c --> <?pi data?><![CDATA[cd]]> t2\n</a>");
    // The white space between b and the comment, and between the comment and the pi, leaves no
    // child. Texts that hold other characters keep their surrounding white space.
    ASSERT_EQ(a.children.size(), 6u);
    EXPECT_EQ(a.children[0], XmlChild(XmlText{"\n  t1 "}));
    EXPECT_EQ(a.children[1], XmlChild(el("b", {{"k", "v"}})));
    EXPECT_EQ(a.children[2], XmlChild(XmlComment{" c "}));
    EXPECT_EQ(a.children[3], XmlChild(XmlPi{"pi", "data"}));
    EXPECT_EQ(a.children[4], XmlChild(XmlCData{"cd"}));
    EXPECT_EQ(a.children[5], XmlChild(XmlText{" t2\n"}));
}

TEST(Reader, EntityWithMarkupExpandsIntoChildren) {
    XmlElement a = read("<!DOCTYPE a [<!ENTITY e \"x<b/>y\">]><a>&e;</a>");
    // An entity whose text holds markup expands into the nodes it contains: a text, an element and
    // a text, not one text.
    ASSERT_EQ(a.children.size(), 3u);
    EXPECT_EQ(a.children[0], XmlChild(XmlText{"x"}));
    EXPECT_EQ(a.children[1], XmlChild(el("b")));
    EXPECT_EQ(a.children[2], XmlChild(XmlText{"y"}));
}

TEST(Reader, NamespaceDetails) {
    // The element's name is its local part, with prefix and namespace stored apart. x:m may stand
    // before the declaration of x in the same tag. Three bindings are in scope on a (p, x and the
    // default), and c's xmlns="" removes the default, leaving two.
    XmlElement a = read(
        "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:k=\"1\" k=\"2\" x:m=\"3\" xmlns:x=\"urn:x\">"
        "<b/><c xmlns=\"\"/></p:a>");
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.prefix(), "p");
    EXPECT_EQ(a.ns(), "urn:p");
    // Same local name under two prefixes: the later attribute remains.
    EXPECT_EQ(a.attributes, (XmlAttributes{{"k", "2"}, {"m", "3"}}));
    ASSERT_TRUE(a.ns_bindings());
    EXPECT_EQ(a.ns_bindings()->size(), 3u);
    const XmlElement& b = *a.children[0].element();
    EXPECT_EQ(b.ns(), "urn:d");
    EXPECT_FALSE(b.prefix());
    const XmlElement& c = *a.children[1].element();
    EXPECT_FALSE(c.ns());
    ASSERT_TRUE(c.ns_bindings());
    EXPECT_EQ(c.ns_bindings()->size(), 2u);  // the default is undeclared here

    // Prefixed attributes keep their prefix and namespace beside the list.
    ASSERT_TRUE(a.attr_ns());
    // Only m is recorded, because p:k was replaced in the list by the unprefixed k.
    EXPECT_EQ(*a.attr_ns(), (std::vector<XmlAttrNs>{{"m", "x", "urn:x"}}));
    EXPECT_EQ(*a.ns_bindings()->find("x"), "urn:x");
    EXPECT_EQ(c.ns_bindings()->find(""), nullptr);
    // Elements that declare nothing share their parent's bindings.
    EXPECT_EQ(b.ns_bindings().get(), a.ns_bindings().get());
    EXPECT_NE(c.ns_bindings().get(), a.ns_bindings().get());

    // A document without namespace declarations carries no binding scope on any element.
    XmlElement plain = read("<a><b/></a>");
    EXPECT_FALSE(plain.ns_bindings());
    EXPECT_FALSE(plain.ns());
    EXPECT_FALSE(plain.children[0].element()->ns_bindings());
}

TEST(Reader, AcceptsNestingUpToTheLimit) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<e>";
        s += "x";
        for (int i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    // kMaxDepth levels read, write and reread unchanged. One level more fails at column 3001: each
    // "<e>" takes three columns, so the 1001st opens at 3 × 1000 + 1. The "<r/>" in front moves
    // that to 3005.
    XmlElement deep = read(nested(xml_utils::kMaxDepth));
    std::string text = write(deep);
    EXPECT_EQ(read(text), deep);
    EXPECT_EQ(read_error(nested(xml_utils::kMaxDepth + 1)),
              "Malformed XML. 1:3001 elements nested deeper than 1000 levels");
    // Also for an element after the root, which is read but not kept.
    EXPECT_EQ(read_error("<r/>" + nested(xml_utils::kMaxDepth + 1)),
              "Malformed XML. 1:3005 elements nested deeper than 1000 levels");
}

// A long chain of entities, each referring to the previous one, would overflow expat's stack.
TEST(Reader, LimitsEntityNesting) {
    auto chain = [](int n, bool in_attribute) {
        // chain(n) declares e0 as "x" and each later e(i) as a reference to e(i-1), then refers to
        // the last one, so expanding it nests n entity references. 64 levels read to "x", while 65
        // and 200000 both give the same limit error.
        std::string d = "<!DOCTYPE a [<!ENTITY e0 \"x\">";
        for (int i = 1; i < n; ++i) d += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
        std::string last = "&e" + std::to_string(n - 1) + ";";
        return d + "]>" + (in_attribute ? "<a v=\"" + last + "\"/>" : "<a>" + last + "</a>");
    };
    for (bool in_attribute : {false, true}) {
        XmlElement a = read(chain(64, in_attribute));
        EXPECT_EQ(in_attribute ? *a.attr("v") : std::get<XmlText>(a.children.at(0).node).text, "x");
        for (int n : {65, 200000}) {
            std::string err = read_error(chain(n, in_attribute));
            EXPECT_TRUE(err.starts_with("Malformed XML. 1:")) << err;
            EXPECT_TRUE(err.ends_with(" entity references nested deeper than 64 levels")) << err;
        }
    }
    // Wide but shallow is fine, and an entity declared twice keeps its first text.
    std::string wide = "<!DOCTYPE a [<!ENTITY b \"y\"><!ENTITY b \"&b;&b;\"><!ENTITY c \"&b;&b;&b;\">]><a>&c;&c;</a>";
    // The second declaration of b is ignored, so c expands to three "y" and the two references to
    // c give six.
    EXPECT_EQ(std::get<XmlText>(read(wide).children.at(0).node).text, "yyyyyy");
}

// Input much larger than one feeding chunk, full of carriage returns, so that chunk edges fall
// between and after them: a text split by the chunking is still one child, and rows stay right
// inside and after the root.
TEST(Reader, LargeInputWithCarriageReturns) {
    // After "x" come 300000 lone carriage returns, then 150000 CRLF pairs between two v elements.
    // Three children remain: the text, in which each carriage return became a line feed, and the
    // two v. The CRLF run is white space only and is dropped. shift moves every later byte by one,
    // so chunk edges fall elsewhere.
    std::string body = "x" + std::string(300000, '\r') + "<v/>";
    for (int i = 0; i < 150000; ++i) body += "\r\n";
    body += "<v/>";
    for (int shift = 0; shift < 2; ++shift) {
        std::string head = "<r>" + std::string(shift, ' ');
        XmlElement r = read(head + body + "</r>\r\n");
        ASSERT_EQ(r.children.size(), 3u);
        const std::string& text = std::get<XmlText>(r.children[0].node).text;
        EXPECT_EQ(text, std::string(shift, ' ') + "x" + std::string(300000, '\n')) << shift;

        // Each carriage return, alone or in a CRLF pair, ends one row, so the last row is 1 plus
        // their count. &bad; follows the final "<v/>" on that row, hence column 5. " junk" begins
        // the row after "</r>\r\n" and is reported at its column 1.
        auto row_at_end = [](const std::string& s) { return std::to_string(1 + std::count(s.begin(), s.end(), '\r')); };
        std::string inside = head + body + "&bad;";
        EXPECT_EQ(read_error(inside + "</r>"), "Malformed XML. " + row_at_end(inside) + ":5 undefined entity");
        std::string after = head + body + "</r>\r\n";
        EXPECT_EQ(read_error(after + " junk"),
                  "Malformed XML. " + row_at_end(after) + ":1 Unexpected characters outside the root element");
    }
}

// ---------------------------------------------------------------------------------------------
// A large document is read in parts side by side; what it reads to, and every error text, must be
// what one pass gives. A document type declaration keeps a text in one pass, so each case is read
// with and without one in front (placed on the first line, so that later positions agree).

// About 5 MB: a long list of screens, with `inner` inside screen 700 and `tail` at the list's end.
std::string large_doc(const std::string& root_attrs, const std::string& inner, const std::string& tail,
                      const std::string& eol = "\n") {
    // The first line is the declaration without its newline, followed by eol. Params' name and
    // each screen's note attribute hold ">", "/>" and quotes, and comments, processing
    // instructions and CDATA hold text shaped like Screen tags. A reading in parts must treat all
    // of these as the whole reading does.
    std::string s = kDecl.substr(0, kDecl.size() - 1) + eol + "<XmlState" + root_attrs + ">" + eol +
                    "<ScreenSetup><Params name=\"a>b\"/>" + eol + "<screens>text before" + eol;
    for (int i = 0; i < 2200; ++i) {
        s += "  <Screen uniqueId=\"" + std::to_string(i) + "\" note='/> \"q\" >'>" + eol;
        // Every 50th screen gets a comment and a processing instruction that look like tags, and
        // every 75th gets a CDATA section and two references.
        if (i % 50 == 0) s += "  <!-- <Screen uniqueId=\"fake\"> -->" + eol + "  <?pi <Screen?>" + eol;
        if (i % 75 == 0) s += "  <![CDATA[</Screen><Screen>]]> &amp; &#x41;" + eol;
        if (i == 700) s += inner;
        for (int l = 0; l < 30; ++l)
            s += "    <Slice uniqueId=\"" + std::to_string(i * 100 + l) +
                 "\"><v x=\"1.5\" y=\"2\"/><v x=\"3\" y=\"4\"/></Slice>" + eol;
        s += "  </Screen>" + eol;
    }
    // After the root's end comes a comment, which the reader drops.
    return s + tail + "</screens></ScreenSetup>" + eol + "</XmlState>" + eol + "<!-- after -->" + eol;
}

// The document with `markup` placed at the end of its first line.
std::string on_first_line(const std::string& doc, const std::string& markup) {
    // Splits at the first CR or LF, so the markup lands at the end of the declaration line, before
    // its line ending.
    size_t line_end = doc.find_first_of("\r\n");
    return doc.substr(0, line_end) + markup + doc.substr(line_end);
}

std::string in_one_pass(const std::string& doc) { return on_first_line(doc, "<!DOCTYPE XmlState>"); }

TEST(Reader, LargeDocumentInPartsReadsAsInOnePass) {
    struct Case {
        const char* what;
        std::string doc;
    };
    std::string deep;
    // 300 levels inside screen 700, which itself sits at depth 4, stay within the nesting limit.
    for (int i = 0; i < 300; ++i) deep += "<d>";
    for (int i = 0; i < 300; ++i) deep += "</d>";
    const Case cases[] = {
        {"plain", large_doc("", "", "")},
        {"carriage returns", large_doc("", "<x>a\r\nb</x>", "", "\r\n")},
        {"text after the last screen", large_doc("", "", "trailing text")},
        {"namespaces declared inside a screen",
         large_doc("", "<p:q xmlns:p=\"urn:p\" p:k=\"1\"><r xmlns=\"urn:d\"/></p:q>", "")},
        {"namespaces declared on the root", large_doc(" xmlns:p=\"urn:p\"", "<p:q p:k=\"1\"/>", "")},
        {"deep nesting inside a screen", large_doc("", deep, "")},
    };
    for (const Case& c : cases) {
        // Every document must exceed concurrent::kLargeTextBytes, the bound this section takes as
        // large.
        ASSERT_GT(c.doc.size(), concurrent::kLargeTextBytes) << c.what;
        auto parts = parse_xml_string(c.doc);
        auto whole = parse_xml_string(in_one_pass(c.doc));
        ASSERT_TRUE(parts.has_value()) << c.what << ": " << parts.error().text;
        ASSERT_TRUE(whole.has_value()) << c.what << ": " << whole.error().text;
        // EXPECT_TRUE on == prints no operands on failure, which keeps two trees of about 5 MB out
        // of the log.
        EXPECT_TRUE(*parts == *whole) << c.what;
    }
    const XmlElement root = read(large_doc("", "", ""));
    const XmlElement* screens = xml_utils::child(*xml_utils::child(root, "ScreenSetup"), "screens");
    size_t n = 0;
    // The tag-shaped text in attributes, comments and CDATA adds no screens: exactly the 2200
    // written ones are found.
    for_each_child_element(*screens, [&n](const XmlElement& e) { n += e.name == "Screen"; });
    EXPECT_EQ(n, 2200u);
}

TEST(Reader, LargeDocumentInPartsGivesTheOnePassErrors) {
    std::string too_deep;
    // XmlState, ScreenSetup, screens and Screen take the first four levels, so 998 d elements
    // reach depth 1002, past the 1000-level limit.
    for (int i = 0; i < 998; ++i) too_deep += "<d>";
    for (int i = 0; i < 998; ++i) too_deep += "</d>";
    // Each bad fragment goes into screen 700. One pass must fail on it, and the parts reading must
    // give the same error text, row and column included.
    const std::string bad_inner[] = {
        "<a></b>",
        "<a x=\"1\" x=\"2\"/>",
        "&undefined;",
        "<p:q/>",
        "\xC3\x28",
        "<?xml version=\"1.0\"?>",
        "</Screen></screens><screens>",
        "<!-- unclosed",
        "<a x=\"<\"/>",
        too_deep,
    };
    for (const std::string& inner : bad_inner) {
        std::string doc = large_doc("", inner, "");
        std::string error = read_error(in_one_pass(doc));
        EXPECT_NE(error, "<read without error>") << inner.substr(0, 40);
        EXPECT_EQ(read_error(doc), error) << inner.substr(0, 40);
    }
    // An element left open at the end of the list makes the text end inside the root. The parts
    // reading must report this as one pass does.
    EXPECT_EQ(read_error(large_doc("", "", "<unclosed>")), read_error(in_one_pass(large_doc("", "", "<unclosed>"))));
}

// The planner cuts a large document's screen list before some of its screens, and leaves to one
// pass what the parts could read differently. Without threads to spare nothing is cut.
TEST(Reader, PlansPartsOnlyWhereTheyReadAsOnePass) {
    struct Case {
        const char* what;
        std::string doc;
        bool cut;
    };
    // A small text, a DOCTYPE, namespace declarations on the root and an element before the root
    // each leave the document uncut.
    const Case cases[] = {
        {"plain", large_doc("", "", ""), true},
        {"namespaces declared inside a screen", large_doc("", "<p:q xmlns:p=\"urn:p\"/>", ""), true},
        {"small", "<XmlState><ScreenSetup><screens><Screen/><Screen/></screens></ScreenSetup></XmlState>", false},
        {"document type declaration", in_one_pass(large_doc("", "", "")), false},
        {"namespaces declared on the root", large_doc(" xmlns:p=\"urn:p\"", "", ""), false},
        {"a second top-level element", on_first_line(large_doc("", "", ""), "<first/>"), false},
    };
    // With no more than one worker no plan is made, whatever the document.
    const bool threads = concurrent::workers() > 1;
    for (const Case& c : cases) {
        const auto plan = xml_utils::detail::plan_parts(c.doc);
        ASSERT_EQ(plan.has_value(), c.cut && threads) << c.what;
        if (!plan) continue;
        const std::string_view doc = c.doc;
        // The content spans exactly the inside of <screens>. Path {0, 1} leads from the root to
        // ScreenSetup, its first kept child, then to screens, which follows Params. Depth 3 counts
        // XmlState, ScreenSetup and screens. Each cut lies strictly inside the content, after the
        // one before, at the start of a Screen tag.
        EXPECT_TRUE(doc.substr(0, plan->content_begin).ends_with("<screens>")) << c.what;
        EXPECT_TRUE(doc.substr(plan->content_end).starts_with("</screens>")) << c.what;
        EXPECT_EQ(plan->path, (std::vector<size_t>{0, 1})) << c.what;
        EXPECT_EQ(plan->depth, 3) << c.what;
        ASSERT_FALSE(plan->cuts.empty()) << c.what;
        size_t last = plan->content_begin;
        for (size_t cut : plan->cuts) {
            EXPECT_GT(cut, last) << c.what;
            EXPECT_LT(cut, plan->content_end) << c.what;
            EXPECT_TRUE(doc.substr(cut).starts_with("<Screen ")) << c.what << " at " << cut;
            last = cut;
        }
    }
}

// A text read against the tree of the same document one change away gives the tree and the error
// parse_xml_string gives, whatever the two differ in; the list's children equal to the old
// tree's come from there, and the old tree is only read until they are taken.
TEST(Reader, ReadAgainstAnOldTreeReadsAsParse) {
    // About 5 MB: screens of the given ids, each of 30 slices.
    auto screens_doc = [](const std::vector<int>& ids, const std::string& root_attrs = "") {
        // Screens with equal ids are written identically, so they read to equal subtrees. Reading
        // against an old tree can reuse those.
        std::string s = kDecl + "<XmlState" + root_attrs + ">\n  <ScreenSetup>\n    <screens>\n";
        for (int id : ids) {
            s += "      <Screen uniqueId=\"" + std::to_string(id) + "\">\n";
            for (int l = 0; l < 30; ++l)
                s += "        <Slice uniqueId=\"" + std::to_string(id * 100 + l) +
                     "\"><v x=\"1.5\" y=\"2\"/><v x=\"3\" y=\"4\"/></Slice>\n";
            s += "      </Screen>\n";
        }
        return s + "    </screens>\n  </ScreenSetup>\n</XmlState>";
    };
    std::vector<int> ids(2200);
    for (int i = 0; i < 2200; ++i) ids[static_cast<size_t>(i)] = i;
    // Applies the edit to a copy of ids, leaving ids as it was for the other cases.
    auto edited = [&](auto edit) {
        std::vector<int> v = ids;
        edit(v);
        return v;
    };
    const std::string old_doc = screens_doc(ids);
    struct Case {
        const char* what;
        std::string old_doc, doc;
        size_t reused;
    };
    // Inserting or appending a screen leaves all 2200 old screens usable, while removing or
    // changing one leaves 2199. A changed root still lets the list's 2200 be reused. Against an
    // unrelated tree nothing matches, and a DOCTYPE sends the text to one pass with nothing
    // reused.
    const Case cases[] = {
        {"the same", old_doc, old_doc, 2200},
        {"a screen inserted", old_doc, screens_doc(edited([](auto& v) { v.insert(v.begin() + 1000, 9999); })), 2200},
        {"a screen removed", old_doc, screens_doc(edited([](auto& v) { v.erase(v.begin() + 1000); })), 2199},
        {"a screen appended", old_doc, screens_doc(edited([](auto& v) { v.push_back(9999); })), 2200},
        {"a screen changed", old_doc, screens_doc(edited([](auto& v) { v[5] = 9999; })), 2199},
        // The second copy is equal to the old screen as well: it gets a copy of it.
        {"a screen twice", old_doc, screens_doc(edited([](auto& v) { v.insert(v.begin() + 6, 5); })), 2200},
        {"the root changed", old_doc, screens_doc(ids, " version=\"2\""), 2200},
        {"against an unrelated tree", "<XmlState><other/></XmlState>", old_doc, 0},
        {"in one pass", old_doc, in_one_pass(old_doc), 0},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.doc.size(), concurrent::kLargeTextBytes) << c.what;
        XmlElement old = read(c.old_doc);
        // A copy taken before reading shows that the old tree stays untouched until take.
        const XmlElement old_before = old;
        auto against = xml_utils::read_against(c.doc, old);
        ASSERT_TRUE(against.has_value()) << c.what << ": " << against.error().text;
        EXPECT_EQ(against->reused(), c.reused) << c.what;
        EXPECT_TRUE(old == old_before) << c.what << ": the old tree changed before take()";
        // take receives the same old tree the reading was done against, and the result must equal
        // a plain read of the new text.
        const XmlElement tree = std::move(*against).take(old);
        EXPECT_TRUE(tree == read(c.doc)) << c.what;
    }
    // Text the reader refuses, or reads in an unusual way: as parse_xml_string does.
    const XmlElement old = read(old_doc);
    // The odd inputs are the first half of the text, an element before the root, one after it, and
    // a malformed tag at byte 3000. Success or failure must agree with parse_xml_string, and so
    // must the error text.
    for (const std::string& odd :
         {old_doc.substr(0, old_doc.size() / 2), on_first_line(old_doc, "<first/>"), old_doc + "<second/>",
          old_doc.substr(0, 3000) + "<bad attr>" + old_doc.substr(3000)}) {
        // Each odd text is read against a fresh copy of the old tree.
        XmlElement copy = old;
        auto against = xml_utils::read_against(odd, copy);
        auto parsed = parse_xml_string(odd);
        ASSERT_EQ(against.has_value(), parsed.has_value()) << odd.substr(0, 80);
        if (parsed)
            EXPECT_TRUE(std::move(*against).take(copy) == *parsed);
        else
            EXPECT_EQ(against.error().text, parsed.error().text);
    }
}

// ---------------------------------------------------------------------------------------------
// Malformed input: every kind gives its error text.

struct BadCase {
    const char* what;
    std::string in;
    std::string error;
};

class Malformed : public testing::TestWithParam<BadCase> {};

TEST_P(Malformed, GivesErrorText) { EXPECT_EQ(read_error(GetParam().in), GetParam().error); }

// l0 is "ha", and each of l1 to l30 holds ten references to the one before. &l30; would expand to
// 10^30 copies of "ha", so the reader must stop at its amplification limit.
std::string laughs() {
    std::string d = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 30; ++i) {
        d += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) d += "&l" + std::to_string(i - 1) + ";";
        d += "\">";
    }
    return d + "]><a>&l30;</a>";
}

// Positions are row:column counted from 1, while mismatched end tags give only "Cannot parse".
// Trace for the character count: "<a>" takes columns 1 to 3, the two é 4 and 5, the space 6 and
// the ampersand 7. The error is at 8, where counting bytes would give 10. External declarations
// and entities are never read, and standalone="yes" turns such a reference into an undefined
// entity.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    testing::Values(
        BadCase{"empty text", "", "Malformed XML. 1:1 Unexpected end of stream: no root element found"},
        BadCase{"only a prolog", "<?xml version=\"1.0\"?>\n<!-- c -->\n",
                "Malformed XML. 3:1 Unexpected end of stream: no root element found"},
        BadCase{"ends inside the root", "<a>\n  <b>text</b>\n",
                "Malformed XML. 3:1 Unexpected end of stream: still inside the root element"},
        BadCase{"ends inside a child", "<a><b>",
                "Malformed XML. 1:7 Unexpected end of stream: still inside the root element"},
        BadCase{"ends inside a tag", "<a><b", "Malformed XML. 1:4 unclosed token"},
        BadCase{"end tag does not match", "<a><b></a>", "Cannot parse"},
        BadCase{"end tag in a further element does not match", "<a/><b><c></b>", "Cannot parse"},
        BadCase{"stray end tag after the root", "<a/></a>", "Cannot parse"},
        BadCase{"undeclared entity", "<a>&nbsp;</a>", "Malformed XML. 1:4 undefined entity"},
        BadCase{"undeclared entity in an attribute", "<a v=\"&nbsp;\"/>", "Malformed XML. 1:1 undefined entity"},
        BadCase{"undeclared entity with an internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&f;</a>",
                "Malformed XML. 1:34 undefined entity"},
        BadCase{"external DTD named", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a v=\"&nbsp;\">&nbsp;</a>",
                "Malformed XML. 1:20 document refers to external declarations, which are never read"},
        BadCase{"external DTD with standalone yes",
                "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE a SYSTEM \"a.dtd\"><a>&nbsp;</a>",
                "Malformed XML. 1:69 undefined entity"},
        BadCase{"parameter entity reference", "<!DOCTYPE a [<!ENTITY % p \"\"> %p;]><a/>",
                "Malformed XML. 1:31 document refers to external declarations, which are never read"},
        BadCase{"external entity reference", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/hostname\">]><a>&e;</a>",
                "Malformed XML. 1:53 reference to an external entity, which is never loaded"},
        BadCase{"entity amplification", laughs(),
                "Malformed XML. 1:1907 limit on input amplification factor (from DTD and entities) breached"},
        BadCase{"UTF-16 byte order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10),
                "Malformed XML. 1:1 UTF-16 byte order mark: the text must be UTF-8"},
        BadCase{"UTF-16 big-endian mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10),
                "Malformed XML. 1:1 UTF-16 byte order mark: the text must be UTF-8"},
        BadCase{"invalid UTF-8", "<a>\xC3\x28</a>", "Malformed XML. 1:4 not well-formed (invalid token)"},
        BadCase{"text before the root", "x<a/>", "Malformed XML. 1:2 not well-formed (invalid token)"},
        BadCase{"text after the root", "<a/>\n\n  x\n",
                "Malformed XML. 3:1 Unexpected characters outside the root element"},
        BadCase{"text after a further element", "<a/><b/>x",
                "Malformed XML. 1:9 Unexpected characters outside the root element"},
        BadCase{"reference after the root", "<a/>&#32;",
                "Malformed XML. 1:5 Unexpected reference outside the root element"},
        BadCase{"entity after the root", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a/>&e;",
                "Malformed XML. 1:38 Unexpected reference outside the root element"},
        BadCase{"CDATA after the root", "<a/><![CDATA[x]]>",
                "Malformed XML. 1:5 Unexpected CDATA section outside the root element"},
        BadCase{"further element left open", "<a/>\n<b><c/>",
                "Malformed XML. 2:8 Unexpected end of stream: still inside an element after the root element"},
        BadCase{"bad further element", "<a/><b x=1/>", "Malformed XML. 1:10 not well-formed (invalid token)"},
        BadCase{"declaration after the root", "<a/>\n<?xml version=\"1.0\"?>",
                "Malformed XML. 2:1 XML or text declaration not at start of entity"},
        BadCase{"byte order mark after the root", "<a/>\xEF\xBB\xBF",
                "Malformed XML. 1:5 Unexpected characters outside the root element"},
        BadCase{"doctype after the root", "<a/><!DOCTYPE a>", "Malformed XML. 1:7 not well-formed (invalid token)"},
        BadCase{"position counts characters, not bytes", "<a>\xC3\xA9\xC3\xA9 & </a>",
                "Malformed XML. 1:8 not well-formed (invalid token)"},
        BadCase{"same position after the root", "<a/><b>\xC3\xA9 & </b>",
                "Malformed XML. 1:11 not well-formed (invalid token)"},
        BadCase{"raw less-than in an attribute", "<a v=\"<\"/>", "Malformed XML. 1:7 not well-formed (invalid token)"},
        BadCase{"duplicate attribute", "<a v=\"1\" v=\"2\"/>", "Malformed XML. 1:10 duplicate attribute"},
        BadCase{"unbound prefix", "<p:a/>", "Malformed XML. 1:1 unbound prefix"},
        BadCase{"control character reference", "<a>&#1;</a>",
                "Malformed XML. 1:4 reference to invalid character number"}),
    [](const auto& info) {
        // Test names must be identifiers, so each character that is not a letter or digit becomes
        // an underscore, as in the read-write cases.
        std::string n = info.param.what;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---------------------------------------------------------------------------------------------
// Writer on trees built in memory.

// A large tree is written in runs side by side; the text, and the first error in document order,
// are those of one writer going through it.
TEST(Writer, LargeTreeInRunsWritesAsInOnePass) {
    // The reference text: write_xml_pieces hands its pieces to the callback, which joins them in
    // order.
    auto one_pass = [](const XmlElement& root) -> std::string {
        std::string text;
        auto written = xml_utils::write_xml_pieces(root, 1 << 16, [&text](std::string_view p) { text.append(p); });
        return written ? text : "error: " + written.error().text;
    };
    auto in_runs = [](const XmlElement& root) -> std::string {
        auto text = write_xml_string(root);
        return text ? *text : "error: " + text.error().text;
    };
    // Every kind of child next to every other along a long list, so that runs start after each.
    auto list = [](int n) {
        // Text and CDATA hold characters that need escaping or splitting. Case 4 nests an element
        // whose prefix and namespace the writer must declare itself.
        XmlElement l("list");
        for (int i = 0; i < n; ++i) {
            switch (i % 7) {
            case 0: l.children.emplace_back(XmlText{"t&<" + std::to_string(i)}); break;
            case 1: l.children.emplace_back(XmlCData{"c]]>" + std::to_string(i)}); break;
            case 2: l.children.emplace_back(XmlComment{" note "}); break;
            case 3: l.children.emplace_back(XmlPi{"pi", std::string("d")}); break;
            case 4: {
                XmlElement ns("q");
                ns.set_prefix("p");
                ns.set_ns("urn:p");
                l.children.emplace_back(el("item", {{"k", "v"}}, {XmlChild(std::move(ns))}));
                break;
            }
            default: l.children.emplace_back(el("item", {{"n", std::to_string(i)}}, {el("v"), el("v")})); break;
            }
        }
        l.children.emplace_back(XmlText{"end"});
        return l;
    };
    // The list holds kLargeTreeElements + 10000 children between two small siblings, so there are
    // elements before and after it.
    XmlElement plain =
        el("XmlState", {}, {el("head"), list(static_cast<int>(concurrent::kLargeTreeElements) + 10000), el("tail")});
    XmlElement declared = plain;
    // declared is the same tree with p bound to urn:p on the root, so the runs must also agree
    // when the prefix comes from a scope above the list.
    declared.set_ns_bindings(XmlNsScopeRef::make(nullptr, {{"p", "urn:p"}}));
    // Large texts: report where they part, not the texts.
    auto first_difference = [](const std::string& a, const std::string& b) -> std::string {
        // Gives the first position where the texts part, with 40 characters of each from there, or
        // "none".
        auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        if (at.first == a.end() && at.second == b.end()) return "none";
        const size_t pos = static_cast<size_t>(at.first - a.begin());
        return std::to_string(pos) + ": " + a.substr(pos, 40) + " | " + b.substr(pos, 40);
    };
    // The runs handed out in order as they are written, as an export writes them to its file.
    auto handed_out = [](const XmlElement& root) -> std::string {
        std::string text;
        auto written = xml_utils::write_xml_in_runs(root, [&text](std::string_view run) { text.append(run); });
        return written ? text : "error: " + written.error().text;
    };
    for (const XmlElement* tree : {&plain, &declared}) {
        const std::string text = one_pass(*tree);
        ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text.substr(0, 200);
        EXPECT_EQ(first_difference(in_runs(*tree), text), "none");
        EXPECT_EQ(first_difference(handed_out(*tree), text), "none");
    }
    // Two unwritable children are placed: a processing instruction without a target at index
    // kLargeTreeElements, and a nameless element at 30000. Every path must report only the
    // nameless element, the error earlier in the document.
    XmlElement bad = plain;
    auto& items = bad.children[1].element()->children;
    items[concurrent::kLargeTreeElements] = XmlChild(XmlPi{"", std::nullopt});
    items[30000] = XmlChild(el(""));
    EXPECT_EQ(in_runs(bad), one_pass(bad));
    EXPECT_EQ(in_runs(bad), "error: emitter error: element without a name");
    EXPECT_EQ(handed_out(bad), in_runs(bad));

    // The runs read back one at a time against an older tree, as an undo reads a snapshot, give
    // the tree the whole text reads as: with the list below the root or the root itself, ending
    // in a text, and with every kind of child on the way.
    XmlElement at_root = *plain.children[1].element();
    for (const XmlElement* tree : {&plain, &at_root}) {
        // The first run serves as head and the last as tail. The size - 2 runs between them are
        // produced on demand, with run i + 1 given for index i.
        const xml_utils::XmlWriteRuns runs(*tree, 4);
        ASSERT_GE(runs.size(), 4u);
        auto text_of = [&runs](size_t i) {
            std::string text;
            EXPECT_TRUE(runs.write_into(i, text, 0, nullptr));
            return text;
        };
        const std::string head = text_of(0), tail = text_of(runs.size() - 1);
        const xml_utils::XmlTextRuns text_runs{head,
                                               tail,
                                               runs.size() - 2,
                                               [&](size_t i, std::string& text) { text = text_of(i + 1); },
                                               runs.list_path(),
                                               runs.list_elements()};
        // list_path is the list's place below the root: child 1 of plain's root, empty when the
        // list is the root.
        EXPECT_EQ(text_runs.list_path, tree == &plain ? std::vector<size_t>{1} : std::vector<size_t>{});
        XmlElement old = read(write(*tree));
        XmlElement* old_list = tree == &plain ? old.children[1].element() : &old;
        // The old tree is the reread text with the list's child 5000 removed, so reading against
        // it must reuse the rest and still build the full list.
        old_list->children.erase(old_list->children.begin() + 5000);
        auto against = xml_utils::read_runs_against(text_runs, old);
        ASSERT_TRUE(against.has_value());
        EXPECT_GT(against->reused(), 0u);
        EXPECT_TRUE(std::move(*against).take(old) == read(write(*tree)));

        // A run that does not read as the list's content on its own: none, and the whole text is read.
        for (const std::string& odd :
             {std::string("<open>"), std::string("</list><list>"), std::string("&undefined;")}) {
            // Middle run 1 is replaced by an unclosed tag, a close and reopen of the list, or an
            // undefined entity.
            xml_utils::XmlTextRuns broken = text_runs;
            broken.run = [&](size_t i, std::string& text) { text = i == 1 ? odd : text_of(i + 1); };
            EXPECT_FALSE(xml_utils::read_runs_against(broken, old).has_value()) << odd;
        }
    }
}

// The tree's vectors behave as std::vector where the tree's users rely on it.
TEST(CompactVector, BehavesAsStdVector) {
    CompactVector<std::string> v;
    std::vector<std::string> ref;
    // The vector grows past its capacity several times in 40 pushes. Each time it is full,
    // emplace_back copies v[0], an element of the vector itself.
    for (int i = 0; i < 40; ++i) {
        // An argument referring into the vector survives the growth it causes.
        if (i > 0 && v.size() == v.capacity()) {
            v.emplace_back(v[0]);
            ref.push_back(ref[0]);
        }
        v.push_back("item " + std::to_string(i) + std::string(20, 'x'));
        ref.push_back("item " + std::to_string(i) + std::string(20, 'x'));
    }
    EXPECT_TRUE(v == ref);
    // Single and range erase, insert, pop_back and reverse iteration, each mirrored on
    // std::vector.
    v.erase(v.begin() + 3);
    ref.erase(ref.begin() + 3);
    v.erase(v.begin() + 5, v.begin() + 9);
    ref.erase(ref.begin() + 5, ref.begin() + 9);
    v.insert(v.begin() + 2, "inserted");
    ref.insert(ref.begin() + 2, "inserted");
    v.pop_back();
    ref.pop_back();
    EXPECT_TRUE(v == ref);
    EXPECT_EQ(std::vector<std::string>(v.rbegin(), v.rend()), std::vector<std::string>(ref.rbegin(), ref.rend()));

    CompactVector<std::string> copy = v;
    // A moved-from vector must be empty, and assigning a std::vector replaces the contents.
    CompactVector<std::string> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved == v);
    moved = std::vector<std::string>{"a", "b"};
    EXPECT_TRUE(moved == (std::vector<std::string>{"a", "b"}));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    // at checks its bound and throws std::out_of_range, here on an empty vector.
    EXPECT_THROW(moved.at(0), std::out_of_range);
}

TEST(Writer, DeclarationFirstAndNoFinalLineBreak) {
    // The declaration comes first, a childless element becomes an empty tag, and no line break
    // follows the root.
    EXPECT_EQ(write(el("r")), kDecl + "<r/>");
    EXPECT_EQ(write(el("r", {}, {el("a", {}, {el("b")})})), kDecl + "<r>\n  <a>\n    <b/>\n  </a>\n</r>");
}

TEST(Writer, AttributeAndTextEscapes) {
    // In the attribute, all five special characters plus line feed, carriage return and tab become
    // references, since raw ones would read back as spaces. In text only &, < and > are escaped,
    // plus the carriage return as &#xD;, which reading would otherwise turn into a line feed.
    XmlElement r = el("r", {{"v", "&<>\"'\n\r\t x"}}, {XmlText{"&<>\"'\n\r\t x"}});
    EXPECT_EQ(write(r), kDecl + "<r v=\"&amp;&lt;&gt;&quot;&apos;&#xA;&#xD;&#x9; x\">&amp;&lt;&gt;\"'\n&#xD;\t x</r>");
    // What was written reads back as exactly what was in memory.
    EXPECT_EQ(read(write(r)), r);
}

TEST(Writer, CdataHoldingItsTerminatorIsSplit) {
    // Each "]]>" is split between "]]" and ">", so one section ends after "]]" and the next begins
    // with ">". "a]]>b]]>" takes three sections, and "a]]>b" reads back as two CDATA children.
    EXPECT_EQ(write(el("r", {}, {XmlCData{"a]]>b]]>"}})),
              kDecl + "<r><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></r>");
    XmlElement back = read(write(el("r", {}, {XmlCData{"a]]>b"}})));
    EXPECT_EQ(back.children, (std::vector<XmlChild>{XmlCData{"a]]"}, XmlCData{">b"}}));
}

TEST(Writer, MixedContentLineBreaks) {
    // a follows the text t on its line. After element a a new indented line starts, and the
    // processing instruction, CDATA and comment share it. b holds only text and is written inline.
    // In c, d takes its own line, then x and the end tag follow it, and "end" follows </c>.
    XmlElement r = el("r", {},
                      {
                          XmlText{"t"},
                          el("a"),
                          XmlPi{"p", std::nullopt},
                          XmlCData{"c"},
                          XmlComment{"k"},
                          el("b", {}, {XmlText{"in"}}),
                          el("c", {}, {el("d"), XmlText{"x"}}),
                          XmlText{"end"},
                      });
    EXPECT_EQ(write(r), kDecl +
                            "<r>t<a/>\n"
                            "  <?p?><![CDATA[c]]><!-- k -->\n"
                            "  <b>in</b>\n"
                            "  <c>\n"
                            "    <d/>x</c>end</r>");
    // The child count survives because the added indentation is white space only and is dropped on
    // reading.
    EXPECT_EQ(read(write(r)).children.size(), r.children.size());
}

TEST(Writer, NamespacesOfBuiltTrees) {
    XmlElement a("a");
    a.set_prefix("p");
    a.set_ns("urn:p");
    XmlElement b("b");
    b.set_prefix("p");
    b.set_ns("urn:p");
    a.children.emplace_back(b);
    // The prefix is declared where it is first needed, once.
    EXPECT_EQ(write(a), kDecl + "<p:a xmlns:p=\"urn:p\">\n  <p:b/>\n</p:a>");

    // An element made by name inside a default namespace stays outside it when read back.
    XmlElement d = read("<a xmlns=\"urn:d\"><b/></a>");
    // SliceMask has no namespace, so the writer gives it xmlns="" to keep it out of the default
    // namespace around it.
    d.children[0].element()->children.emplace_back(XmlElement("SliceMask"));
    std::string text = write(d);
    EXPECT_EQ(text, kDecl + "<a xmlns=\"urn:d\">\n  <b>\n    <SliceMask xmlns=\"\"/>\n  </b>\n</a>");
    EXPECT_FALSE(read(text).children[0].element()->children[0].element()->ns());

    // A prefix with no namespace set and none in scope cannot be written.
    XmlElement unbound("a");
    unbound.set_prefix("p");
    auto w = write_xml_string(unbound);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "emitter error: namespace prefix p is not bound");
}

TEST(Writer, RefusesTreesItCannotWriteReadably) {
    struct Case {
        XmlElement tree;
        std::string error;
    };
    // The writer refuses a nameless element at the root or below, and a processing instruction
    // without a target or with "?>" in its data. It also refuses an unprefixed attribute named
    // xmlns, and a prefix that the element and one of its attributes bind to different URIs.
    const Case cases[] = {
        {el(""), "emitter error: element without a name"},
        {el("r", {}, {el("")}), "emitter error: element without a name"},
        {el("r", {}, {XmlPi{"", std::nullopt}}), "emitter error: processing instruction without a target"},
        {el("r", {}, {XmlPi{"t", "a?>b"}}), "emitter error: processing instruction data holds \"?>\""},
        {el("r", {{"xmlns", "urn:x"}}), "emitter error: attribute xmlns without a prefix would declare a namespace"},
        {[] {
             XmlElement e = el("a", {{"k", "1"}});
             e.set_prefix("p");
             e.set_ns("urn:1");
             e.set_attr_ns(std::vector<XmlAttrNs>{{"k", "p", "urn:2"}});
             return e;
         }(),
         "emitter error: namespace prefix p bound to two URIs on one element"},
    };
    for (const auto& c : cases) {
        auto w = write_xml_string(c.tree);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().text, c.error);
    }
}

// ---------------------------------------------------------------------------------------------
// Tree functions.

TEST(TreeFunctions, GatherAttrValuesInPreOrder) {
    XmlElement r = read(
        "<L uniqueId=\"1\"><A uniqueId=\"2\"><B uniqueId=\"3\"/></A><C/><D uniqueId=\"2\">"
        "<E uniqueid=\"x\" uniqueId=\"4\"/></D></L>");
    // Values are appended after what out already holds, in pre-order. The repeated "2" stays,
    // elements without the attribute add nothing, and the lowercase uniqueid is a different name.
    std::vector<std::string> out{"kept"};
    xml_utils::gather_attr_values(r, "uniqueId", out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "1", "2", "3", "2", "4"}));
    std::vector<std::string> none;
    xml_utils::gather_attr_values(r, "idHash", none);
    EXPECT_TRUE(none.empty());
}

TEST(TreeFunctions, ReplaceAttrValuesMatchesWholeValuesOnce) {
    XmlElement r = read("<L a=\"5\" b=\"15\"><M c=\"5 \" d=\"5\"><N e=\"9\" f=\"5\">5</N></M></L>");
    XmlElement unchanged = r;
    // An empty map leaves the tree unchanged.
    xml_utils::replace_attr_values(r, {});
    EXPECT_EQ(r, unchanged);
    // 5 -> 9 and 9 -> 1: a replaced value is not looked up again.
    xml_utils::replace_attr_values(r, {{"5", "9"}, {"9", "1"}});
    // Only whole values equal to a key change, so "15" and "5 " stay, and the text 5 inside N is
    // not an attribute.
    EXPECT_EQ(write(r),
              kDecl + "<L a=\"9\" b=\"15\">\n  <M c=\"5 \" d=\"9\">\n    <N e=\"1\" f=\"9\">5</N>\n  </M>\n</L>");
}

TEST(TreeFunctions, WalkVisitsElementsOnlyInPreOrder) {
    XmlElement r = read("<a>t<b><c/>u<!--k--></b><d><?p?><e/></d></a>");
    std::string seen;
    // Parents are visited before their children; texts, the comment and the processing instruction
    // are skipped.
    xml_utils::walk(r, [&](const XmlElement& e) { seen += e.name; });
    EXPECT_EQ(seen, "abcde");
}

TEST(XmlElementAttributes, AttrSetAndRemove) {
    XmlElement e("e");
    EXPECT_EQ(e.attr("a"), nullptr);
    e.set_attr("a", "1");
    e.set_attr("b", "2");
    e.set_attr("a", "3");  // replaced in place, order kept
    EXPECT_EQ(e.attributes, (XmlAttributes{{"a", "3"}, {"b", "2"}}));
    // Attribute names match by case.
    EXPECT_TRUE(e.has_attr("b"));
    EXPECT_FALSE(e.has_attr("B"));
    *e.attr("b") = "4";
    // The pointer from attr reaches the stored value, so the write through it changed the
    // attribute in place.
    EXPECT_EQ(*std::as_const(e).attr("b"), "4");
    // remove_attr tells whether an attribute was there to remove.
    EXPECT_TRUE(e.remove_attr("a"));
    EXPECT_FALSE(e.remove_attr("a"));
    EXPECT_EQ(e.attributes, (XmlAttributes{{"b", "4"}}));
}

// Past the bound of the name pool, names keep their own text; they must still compare, copy and
// write like interned ones.
TEST(XmlNames, BeyondThePoolBehaveTheSame) {
    std::vector<XmlName> many;
    // 70000 distinct names go past the pool bound. late was made on its own, yet must equal the
    // last name by text.
    for (int i = 0; i < 70000; ++i) many.emplace_back("distinct_name_" + std::to_string(i));
    XmlName late("distinct_name_69999");
    XmlName copy = late;
    EXPECT_EQ(copy, many.back());
    EXPECT_EQ(copy, "distinct_name_69999");
    EXPECT_NE(copy, many.front());
    EXPECT_EQ(XmlName("distinct_name_0"), many.front());
    EXPECT_TRUE(XmlName().empty());
    // An empty name and a default-made one are equal, and both are empty.
    EXPECT_EQ(XmlName(""), XmlName());

    // Element and attribute names read from text past the pool must also survive write and reread.
    XmlElement e = read("<late_element_name_70001 late_attribute_name_70002=\"v\"/>");
    EXPECT_EQ(e.name, "late_element_name_70001");
    EXPECT_EQ(*e.attr("late_attribute_name_70002"), "v");
    EXPECT_EQ(read(write(e)), e);
}

// Lookups by an interned name compare addresses where the text lookups compare bytes; they must
// find the same, for names in the pool and for those past its bound alike.
TEST(TreeFunctions, LookupsByInternedNameFindWhatTheTextLookupsFind) {
    XmlElement e = read("<e a=\"1\" b=\"2\" late_attribute_name_70003=\"3\"><a/><late_element_name_70004/><a/></e>");
    // The keys "c" and "" match nothing, so both lookups must also agree on finding nothing. The
    // const and mutable overloads are both compared.
    for (const char* key : {"a", "b", "c", "", "late_attribute_name_70003", "late_element_name_70004"}) {
        const XmlName name(key);
        EXPECT_EQ(std::as_const(e).attr(name), std::as_const(e).attr(std::string_view(key))) << key;
        EXPECT_EQ(e.attr(name), e.attr(std::string_view(key))) << key;
        EXPECT_EQ(xml_utils::child(std::as_const(e), name), xml_utils::child(std::as_const(e), std::string_view(key)))
            << key;
        EXPECT_EQ(xml_utils::child(e, name), xml_utils::child(e, std::string_view(key))) << key;
    }
}

TEST(XmlElementAttributes, PrefixFollowsTheAttribute) {
    XmlElement e = read("<e xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\" p:c=\"3\"/>");
    e.set_attr("a", "9");  // a new value under the same prefix
    e.set_attr("d", "4");  // a new attribute has none
    EXPECT_EQ(write(e), kDecl + "<e xmlns:p=\"urn:p\" p:a=\"9\" b=\"2\" p:c=\"3\" d=\"4\"/>");
    EXPECT_TRUE(e.remove_attr("a"));
    EXPECT_TRUE(e.remove_attr("c"));
    // Once no prefixed attribute is left, attr_ns holds nothing at all, while the declaration of p
    // stays on the element.
    EXPECT_FALSE(e.attr_ns());
    EXPECT_EQ(write(e), kDecl + "<e xmlns:p=\"urn:p\" b=\"2\" d=\"4\"/>");
}

}  // namespace
