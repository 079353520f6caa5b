#include "error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

TEST(AppError, DisplayDebugAndSourceOfEveryVariant) {
    struct Case {
        AppError error;
        std::string display;
        std::string debug;
        std::optional<std::string> source;
    };
    const std::string read_text = "Malformed XML. 3:1 Unexpected end of stream: still inside the root element";
    const Case cases[] = {
        {AppError::io(IoError{"No such file or directory (os error 2)"}),
         "I/O error: No such file or directory (os error 2)",
         "Io(IoError(\"No such file or directory (os error 2)\"))", "No such file or directory (os error 2)"},
        {AppError::xml_parse(XmlReadError{read_text}), "XML parse error: " + read_text,
         "XmlParse(XmlReadError(\"" + read_text + "\"))", read_text},
        {AppError::xml_write(XmlWriteError{"emitter error: x"}), "XML write error: emitter error: x",
         "XmlWrite(XmlWriteError(\"emitter error: x\"))", "emitter error: x"},
        {AppError::missing_doc(), "Document not loaded for side", "MissingDoc", std::nullopt},
        {AppError::missing_source_node(), "Source node not found", "MissingSourceNode", std::nullopt},
        {AppError::missing_target_screen(), "Target screen not found", "MissingTargetScreen", std::nullopt},
        {AppError::unsupported_copy(), "Unsupported copy request", "UnsupportedCopy", std::nullopt},
        {AppError::validation("Nothing to redo"), "Validation failed: Nothing to redo", "Validation(\"Nothing to redo\")",
         std::nullopt},
        {AppError::validation("say \"hi\"\n\tback\\slash"), "Validation failed: say \"hi\"\n\tback\\slash",
         "Validation(\"say \\\"hi\\\"\\n\\tback\\\\slash\")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.source(), c.source) << c.debug;
    }
}

TEST(ReadTextFile, ReadsUtf8AndReportsFailures) {
    qvtest::TempDir tmp;
    const std::string good = (tmp.path / "good.xml").string();
    qvtest::write_file(good, "<a>\xC3\xA9</a>\n");
    auto ok = error::read_text_file(good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "<a>\xC3\xA9</a>\n");

    auto missing = error::read_text_file("/nonexistent/dir/file.xml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(AppError::io(missing.error()).display(), "I/O error: No such file or directory (os error 2)");

    auto dir = error::read_text_file("/tmp");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text, "Is a directory (os error 21)");

    for (const std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        const std::string f = (tmp.path / "bad.xml").string();
        qvtest::write_file(f, bad);
        auto r = error::read_text_file(f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "stream did not contain valid UTF-8");
    }
}

}  // namespace
