/*
 * Checks AppError formatting and file::read_text_file. Each AppError variant has a display text
 * for users, a debug text naming the variant with its escaped payload, and a source that only the
 * io, xml_parse and xml_write cases here carry. read_text_file returns the file's bytes, or an io
 * error whose payload is the system message with its error number. It rejects bytes that are not
 * valid UTF-8 and paths holding a NUL, and with Accept::RegularFileOnly it also refuses FIFOs and
 * devices.
 */
#include "base/error.h"
#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(AppError, DisplayDebugAndSourceOfEveryVariant) {
    struct Case {
        AppError error;
        std::string display;
        std::string debug;
        std::optional<std::string> source;
    };
    // A payload with spaces, a colon and a position, to show display and source keep it verbatim.
    const std::string read_text = "Malformed XML. 3:1 Unexpected end of stream: still inside the root element";
    // The last case shows that debug escapes quotes, newline, tab and backslash, while display
    // keeps them raw.
    const Case cases[] = {
        {AppError::io("No such file or directory (os error 2)"), "I/O error: No such file or directory (os error 2)",
         "Io(IoError(\"No such file or directory (os error 2)\"))", "No such file or directory (os error 2)"},
        {AppError::xml_parse(XmlReadError{read_text}), "XML parse error: " + read_text,
         "XmlParse(XmlReadError(\"" + read_text + "\"))", read_text},
        {AppError::xml_write(XmlWriteError{"emitter error: x"}), "XML write error: emitter error: x",
         "XmlWrite(XmlWriteError(\"emitter error: x\"))", "emitter error: x"},
        {AppError::missing_doc(), "Document not loaded for side", "MissingDoc", std::nullopt},
        {AppError::missing_source_node(), "Source node not found", "MissingSourceNode", std::nullopt},
        {AppError::missing_target_screen(), "Target screen not found", "MissingTargetScreen", std::nullopt},
        {AppError::unsupported_copy(), "Unsupported copy request", "UnsupportedCopy", std::nullopt},
        {AppError::validation("Nothing to redo"), "Validation failed: Nothing to redo",
         "Validation(\"Nothing to redo\")", std::nullopt},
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
    // Non-ASCII bytes that are valid UTF-8 must come back byte for byte, trailing newline
    // included.
    qvtest::write_file(good, "<a>\xC3\xA9</a>\n");
    auto ok = file::read_text_file(good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "<a>\xC3\xA9</a>\n");

    auto missing = file::read_text_file("/nonexistent/dir/file.xml");
    ASSERT_FALSE(missing);
    // The payload is the bare system message with the error number; display only adds the I/O
    // prefix.
    EXPECT_EQ(missing.error().payload(), "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory (os error 2)");

    // Reading a directory fails with the system's own error rather than returning an empty text.
    auto dir = file::read_text_file("/tmp");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().payload(), "Is a directory (os error 21)");

    // Each malformed byte string gives the same fixed payload, so callers learn only that the text
    // was not valid UTF-8.
    for (const std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        // The same file is rewritten for each case.
        const std::string f = (tmp.path / "bad.xml").string();
        qvtest::write_file(f, bad);
        auto r = file::read_text_file(f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().payload(), "stream did not contain valid UTF-8");
    }
}

TEST(ReadTextFile, RefusesNulPathsAndWhenAskedAnythingButARegularFile) {
    qvtest::TempDir tmp;
    const std::string good = (tmp.path / "good.xml").string();
    qvtest::write_file(good, "<a/>");
    const std::string fifo = good + ".fifo";
    // The test stops here if a FIFO cannot be made, since the regular-file check would then go
    // untested.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string nul = "Input path contains a NUL character";
    const std::string not_regular = "Input path is not a regular file";
    using file::Accept;
    const struct {
        const char* what;
        std::string path;
        Accept accept;
        std::string expected;
    } cases[] = {
        // The system calls would stop at the NUL and read the file named before it.
        {"NUL after a readable name", good + std::string("\0x", 2), Accept::AnyReadable, nul},
        {"NUL after a readable name, regular only", good + std::string("\0x", 2), Accept::RegularFileOnly, nul},
        // Would block in the open for ever, or read until memory runs out.
        {"a FIFO", fifo, Accept::RegularFileOnly, not_regular},
        {"an endless device", "/dev/zero", Accept::RegularFileOnly, not_regular},
        {"a directory", "/tmp", Accept::RegularFileOnly, "Is a directory (os error 21)"},
        {"a missing file", "/nonexistent/dir/file.xml", Accept::RegularFileOnly,
         "No such file or directory (os error 2)"},
    };
    // error() is read only for a failed result, so a case that wrongly succeeds reports just its
    // description.
    for (const auto& c : cases) {
        auto r = file::read_text_file(c.path, c.accept);
        EXPECT_FALSE(r) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().payload(), c.expected) << c.what;
        }
    }
    std::remove(fifo.c_str());

    // RegularFileOnly still reads an ordinary file in full.
    auto regular = file::read_text_file(good, Accept::RegularFileOnly);
    ASSERT_TRUE(regular);
    EXPECT_EQ(*regular, "<a/>");
    // Callers that take any readable file still read a device that ends.
    auto device = file::read_text_file("/dev/null");
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, "");
}

}  // namespace
