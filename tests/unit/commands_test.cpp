/*
 * Drives the command layer through commands::dispatch with JSON arguments and checks each reply,
 * each refusal text and what the command leaves in the store. Each Commands test gets a fresh
 * temporary directory, a guard that puts the system file calls back, and its own AppState; some
 * tests swap file::file_ops() for recording, failing or throwing versions to watch or break each
 * step of an export. peek reads a side's document under the store lock, so its element, undo and
 * redo stacks and dirty flag can be compared before and after a command.
 */
#include "app/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/protocol.h"
#include "app/store.h"
#include "base/concurrent.h"
#include "base/utf8.h"
#include "support/dispatch.h"
#include "support/file_faults.h"
#include "support/large_doc.h"
#include "support/temp_dir.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// QV_FIXTURES comes from the build. The tests rely on left.xml holding screens 101 and 102 and
// slices 201, with an input mask, and 211, without one. They rely on right.xml holding one screen,
// 501, and slices 601, without an input mask, and 602, with one.
const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";
const std::string kLeft = kFixtures + "left.xml";
const std::string kRight = kFixtures + "right.xml";

using qvtest::call;
using qvtest::dir_listing;
using qvtest::err;
using qvtest::ok;
using qvtest::Outcome;
using qvtest::peek;
using qvtest::read_file;
using qvtest::write_file;

// Loads a file into a side and fails the test unless parse_xml succeeds; gives back the parsed
// reply.
json load(AppState& state, const std::string& side, const std::string& path) {
    return ok(state, "parse_xml", {{"side", side}, {"filePath", path}});
}

// copy_node arguments for a whole screen; autoRenameRemap is the only collision policy the command
// accepts.
json screen_copy(const std::string& from, const std::string& uid, const std::string& to) {
    return {{"operation",
             {{"source", {{"side", from}, {"kind", "screen"}, {"uniqueId", uid}}},
              {"targetSide", to},
              {"collisionPolicy", "autoRenameRemap"}}}};
}

// copy_slice_input_mask arguments from one slice to another; allowOverwrite must be true when the
// target already has a mask.
json mask_paste(const std::string& from, const std::string& src_uid, const std::string& to, const std::string& dst_uid,
                bool overwrite) {
    return {{"operation",
             {{"sourceSide", from},
              {"sourceSliceUniqueId", src_uid},
              {"targetSide", to},
              {"targetSliceUniqueId", dst_uid},
              {"allowOverwrite", overwrite}}}};
}

json side(const std::string& s) { return {{"side", s}}; }

// Members are built in order and destroyed in reverse: state goes first, then the system file
// calls come back, and last the directory is removed. dir relies on tmp being built before it.
class Commands : public ::testing::Test {
protected:
    qvtest::TempDir tmp;
    qvtest::RestoreFileOps restore_file_ops;
    AppState state;
    const std::string dir = tmp.path.string() + "/";
};

// ---- parse_xml ----

TEST_F(Commands, LoadGivesACleanPayloadWithThePathAsGiven) {
    json p = load(state, "left", kLeft);
    EXPECT_EQ(p["side"], "left");
    EXPECT_EQ(p["filePath"], kLeft);
    EXPECT_EQ(p["dirty"], false);
    EXPECT_EQ(p["summary"]["counts"]["screens"], 2);
    EXPECT_EQ(p["summary"]["counts"]["slices"], 2);
    EXPECT_EQ(p["summary"]["counts"]["masks"], 1);
    // tree has two entries, as many as the screens counted.
    EXPECT_EQ(p["tree"].size(), 2u);
}

TEST_F(Commands, DocumentWithFindingsStillLoads) {
    json p = load(state, "right", kFixtures + "duplicate_ids.xml");
    ASSERT_FALSE(p["warnings"].empty());
    // Findings are reported, not refused, and validate_side later gives the same text.
    EXPECT_EQ(p["warnings"][0], "Duplicate uniqueId detected: 5");
    EXPECT_EQ(ok(state, "validate_side", side("right"))["warnings"][0], "Duplicate uniqueId detected: 5");
}

TEST_F(Commands, FailedLoadKeepsTheSidesDocumentHistoryAndFlag) {
    // A lone 0xE9 byte in the attribute is not UTF-8, so the file must be refused as such.
    write_file(dir + "latin1.xml", "<XmlState name=\"caf\xe9\"/>");
    // A pipe nobody writes to would block the open for ever; a device may never end.
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
    // The link shows that the regular-file check follows links instead of judging the link itself.
    fs::create_symlink(dir + "fifo", dir + "fifo-link.xml");
    const std::string not_regular = "I/O error: Input path is not a regular file";
    const std::string nul = "I/O error: Input path contains a NUL character";
    const struct {
        const char* what;
        std::string path;
        std::string expected;  // whole text, or a prefix when it ends in "..."
    } cases[] = {
        {"missing file", dir + "absent.xml", "I/O error: No such file or directory (os error 2)"},
        {"not UTF-8", dir + "latin1.xml", "I/O error: stream did not contain valid UTF-8"},
        {"a directory", dir, "I/O error: ..."},
        {"not well-formed", kFixtures + "truncated.xml", "XML parse error: Malformed XML. ..."},
        // The system calls would stop at the NUL and read the file named before it.
        {"NUL after a loadable name", kRight + std::string("\0junk", 5), nul},
        {"NUL inside a name", dir + std::string("\0", 1) + kRight, nul},
        {"a FIFO", dir + "fifo", not_regular},
        {"a link to a FIFO", dir + "fifo-link.xml", not_regular},
        {"an endless device", "/dev/zero", not_regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own state, with the left side changed by one copy. That way a
        // failed load can be seen to keep the path, element, undo history and dirty flag.
        AppState st;
        load(st, "left", kLeft);
        load(st, "right", kRight);
        ok(st, "copy_node", screen_copy("right", "501", "left"));
        const auto before = peek(st, DocSide::Left);

        std::string text = err(st, "parse_xml", {{"side", "left"}, {"filePath", c.path}});
        // An expectation ending in ... is matched as a prefix: rfind at 0 finds it only at the
        // start, so "I/O error: ..." accepts any I/O error text.
        if (c.expected.ends_with("..."))
            EXPECT_EQ(text.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << text;
        else
            EXPECT_EQ(text, c.expected);

        const auto after = peek(st, DocSide::Left);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->path, kLeft);
        EXPECT_EQ(after->element, before->element);
        EXPECT_EQ(after->history.undo_stack, before->history.undo_stack);
        // A refused load does not clear the dirty flag the copy set.
        EXPECT_TRUE(after->dirty);
    }
}

TEST_F(Commands, ReloadingAChangedSideStartsOverClean) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    // The copy leaves right dirty with one undo entry; loading the file again must drop both.
    ok(state, "copy_node", screen_copy("left", "101", "right"));
    json p = load(state, "right", kRight);
    EXPECT_EQ(p["dirty"], false);
    EXPECT_EQ(p["summary"]["counts"]["screens"], 1);
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
}

// ---- argument decoding and names ----

TEST_F(Commands, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    load(state, "left", kLeft);
    // A string where a boolean is required must be refused, not read as true.
    json bad_mask = mask_paste("left", "201", "right", "601", false);
    bad_mask["operation"]["allowOverwrite"] = "true";
    // The first bad argument is named: with side Left and filePath 5, only side is reported. side
    // is accepted as a string or a map, and a null argument object counts as missing every
    // argument.
    const struct {
        const char* cmd;
        json args;
        const char* expected;
    } cases[] = {
        {"parse_xml", json::object(), "Invalid argument `side` for command `parse_xml`: missing required argument"},
        {"parse_xml",
         {{"side", "Left"}, {"filePath", 5}},
         "Invalid argument `side` for command `parse_xml`: unknown variant `Left`, expected `left` or `right`"},
        {"parse_xml",
         {{"side", "right"}, {"filePath", 5}},
         "Invalid argument `filePath` for command `parse_xml`: invalid type: integer `5`, expected a string"},
        {"parse_xml",
         {{"side", "right"}},
         "Invalid argument `filePath` for command `parse_xml`: missing required argument"},
        {"save_as",
         {{"side", "left"}, {"outputPath", nullptr}},
         "Invalid argument `outputPath` for command `save_as`: invalid type: unit value, expected a string"},
        {"copy_node",
         {{"operation", 5}},
         "Invalid argument `operation` for command `copy_node`: invalid type: integer `5`, expected struct "
         "CopyOperation"},
        {"copy_slice_input_mask", bad_mask,
         "Invalid argument `operation` for command `copy_slice_input_mask`: invalid type: string \"true\", "
         "expected a boolean"},
        {"validate_side",
         {{"side", true}},
         "Invalid argument `side` for command `validate_side`: invalid type: boolean `true`, expected string or "
         "map"},
        {"undo",
         {{"side", nullptr}},
         "Invalid argument `side` for command `undo`: invalid type: unit value, expected string or map"},
        {"redo", nullptr, "Invalid argument `side` for command `redo`: missing required argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(state, c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();

    // None of the refused calls ran: the right side stays unloaded, no file was written, and the
    // left side is clean with no history.
    EXPECT_FALSE(peek(state, DocSide::Right)) << "a rejected parse_xml loaded the side";
    EXPECT_FALSE(fs::exists(dir + "out.xml"));
    const auto left = peek(state, DocSide::Left);
    EXPECT_FALSE(left->dirty);
    EXPECT_TRUE(left->history.undo_stack.empty());
}

TEST_F(Commands, UnknownNamesAreNotHandled) {
    // Names are matched exactly: no case folding, no trimming, and history_impl is not a command.
    for (std::string_view name : {"frobnicate", "Parse_xml", "parse_xml ", "", "history_impl"})
        EXPECT_TRUE(std::holds_alternative<commands::NotHandled>(commands::dispatch(state, name, side("left"))))
            << "'" << name << "'";
    // not_found_text gives the refusal text for a name that is not handled.
    EXPECT_EQ(commands::not_found_text("frobnicate"), "Command frobnicate not found");
}

// ---- copy_node ----

TEST_F(Commands, CopyIsOneUndoableChangeOfTheTargetOnly) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    // Only the target side takes the change: it becomes dirty and gains one undo entry, and the
    // source stays clean. remap maps the source's uniqueId 101 to the identifier the copy got.
    json r = ok(state, "copy_node", screen_copy("left", "101", "right"));
    EXPECT_EQ(r["target"]["side"], "right");
    EXPECT_EQ(r["target"]["filePath"], kRight);
    EXPECT_EQ(r["target"]["dirty"], true);
    EXPECT_EQ(r["target"]["summary"]["counts"]["screens"], 2);
    EXPECT_EQ(r["result"]["applied"], true);
    EXPECT_TRUE(r["result"]["remap"]["oldToNewUniqueId"].contains("101"));

    const auto left = peek(state, DocSide::Left);
    EXPECT_FALSE(left->dirty);
    EXPECT_TRUE(left->history.undo_stack.empty());
    EXPECT_EQ(peek(state, DocSide::Right)->history.undo_stack.size(), 1u);

    json u = ok(state, "undo", side("right"));
    EXPECT_EQ(u["summary"]["counts"]["screens"], 1);
    EXPECT_EQ(u["filePath"], kRight);
    // Undo brings the count back but leaves the side dirty.
    EXPECT_EQ(u["dirty"], true);
    json re = ok(state, "redo", side("right"));
    EXPECT_EQ(re["summary"]["counts"]["screens"], 2);
    // Redo gives back exactly the tree the copy's reply showed.
    EXPECT_EQ(re["tree"], r["target"]["tree"]);
}

TEST_F(Commands, CopyWithinOneSideIsOneStep) {
    load(state, "left", kLeft);
    const auto loaded = peek(state, DocSide::Left);
    // Source and target are the same side, so two screens become three, and a single undo restores
    // the loaded element.
    json r = ok(state, "copy_node", screen_copy("left", "101", "left"));
    EXPECT_EQ(r["target"]["summary"]["counts"]["screens"], 3);
    ok(state, "undo", side("left"));
    EXPECT_EQ(peek(state, DocSide::Left)->element, loaded->element);
    EXPECT_EQ(err(state, "undo", side("left")), "Validation failed: Nothing to undo");
}

TEST_F(Commands, FailedCopyLeavesTargetAndHistoryUntouched) {
    // A screen copy from left to right, with the source kind and the collision policy replaced.
    auto op = [](const char* kind, const char* uid, const char* policy) {
        json a = screen_copy("left", uid, "right");
        a["operation"]["source"]["kind"] = kind;
        a["operation"]["collisionPolicy"] = policy;
        return a;
    };
    // A slice copy names its parent screen and a target screen; 999 names no screen on the right.
    json slice_into_nowhere = op("slice", "201", "autoRenameRemap");
    slice_into_nowhere["operation"]["source"]["parentUniqueId"] = "101";
    slice_into_nowhere["operation"]["targetScreenUniqueId"] = "999";
    // The cases show the order of the checks: the policy comes before the kind, even when the
    // policy is empty, and it must match exactly.
    const struct {
        const char* what;
        bool load_left, load_right;
        json args;
        const char* expected;
    } cases[] = {
        {"source side unloaded", false, true, op("screen", "101", "autoRenameRemap"), "Document not loaded for side"},
        {"target side unloaded", true, false, op("screen", "101", "autoRenameRemap"), "Document not loaded for side"},
        {"no such source node", true, true, op("screen", "999", "autoRenameRemap"), "Source node not found"},
        {"other policy", true, true, op("screen", "101", "keepBoth"),
         "Validation failed: Only autoRenameRemap collision policy is supported in v1"},
        {"policy before an unsupported kind", true, true, op("dmxScreen", "101", ""),
         "Validation failed: Only autoRenameRemap collision policy is supported in v1"},
        {"policy named in another case", true, true, op("screen", "101", "autoRename"),
         "Validation failed: Only autoRenameRemap collision policy is supported in v1"},
        {"DMX kind", true, true, op("dmxScreen", "101", "autoRenameRemap"), "Unsupported copy request"},
        {"no such target screen", true, true, slice_into_nowhere, "Target screen not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState st;
        if (c.load_left) load(st, "left", kLeft);
        if (c.load_right) load(st, "right", kRight);
        const auto left_before = peek(st, DocSide::Left);
        const auto right_before = peek(st, DocSide::Right);

        EXPECT_EQ(err(st, "copy_node", c.args), c.expected);
        // On both sides, a side stays loaded or unloaded as before, and a loaded one keeps its
        // element, gets no undo entry and stays clean.
        for (auto [s, before] : {std::pair{DocSide::Left, &left_before}, std::pair{DocSide::Right, &right_before}}) {
            const auto after = peek(st, s);
            ASSERT_EQ(after.has_value(), before->has_value());
            if (!after) continue;
            EXPECT_EQ(after->element, (*before)->element);
            EXPECT_TRUE(after->history.undo_stack.empty());
            EXPECT_FALSE(after->dirty);
        }
    }
}

// ---- copy_slice_input_mask ----

TEST_F(Commands, InputMaskPasteOnOneSideIsRefusedBeforeAnythingElse) {
    // Nothing loaded: the refusal still comes first.
    EXPECT_EQ(err(state, "copy_slice_input_mask", mask_paste("right", "601", "right", "602", true)),
              "Validation failed: Input mask paste target must be on the opposite side.");
}

TEST_F(Commands, InputMaskPasteCommitsOnlyWhenItApplies) {
    load(state, "left", kLeft);
    load(state, "right", kRight);

    // Two refusals: without allowOverwrite the target's existing mask blocks the paste, and slice
    // 211 has no mask to give.
    EXPECT_EQ(err(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "602", false)),
              "Validation failed: Target slice already has an input mask. Confirm overwrite and retry.");
    EXPECT_EQ(err(state, "copy_slice_input_mask", mask_paste("left", "211", "right", "601", true)),
              "Validation failed: Source slice has no input mask to copy.");
    auto right = peek(state, DocSide::Right);
    EXPECT_TRUE(right->history.undo_stack.empty());
    EXPECT_FALSE(right->dirty);

    // With allowOverwrite the paste applies and warns that it replaced 602's mask. Into 601, which
    // has none, it gives no warning.
    json r = ok(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "602", true));
    EXPECT_EQ(r["target"]["dirty"], true);
    EXPECT_EQ(r["result"]["warnings"], json::array({"Overwrote existing input mask on target slice '602'."}));
    r = ok(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "601", false));
    EXPECT_TRUE(r["result"]["warnings"].empty());
    // Each applied paste is one undo entry on the target; the source side stays clean.
    EXPECT_EQ(peek(state, DocSide::Right)->history.undo_stack.size(), 2u);
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

// ---- save_as ----

TEST_F(Commands, ExportWritesTheWritersTextAndOnlyClearsDirty) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("left", "101", "right"));
    const std::string out = dir + "export.xml";

    // The reply names the path written, while the side keeps the path it was loaded from.
    json s = ok(state, "save_as", {{"side", "right"}, {"outputPath", out}});
    EXPECT_EQ(s["side"], "right");
    EXPECT_EQ(s["path"], out);
    EXPECT_EQ(s["dirty"], false);
    EXPECT_TRUE(s["warnings"].is_array());

    const auto right = peek(state, DocSide::Right);
    // The file holds exactly the text write_xml_string makes from the element, and the listing
    // shows no temporary file left behind.
    EXPECT_EQ(read_file(out), *xml_utils::write_xml_string(right->element));
    EXPECT_FALSE(right->dirty);
    EXPECT_EQ(right->path, kRight);
    EXPECT_EQ(right->history.undo_stack.size(), 1u);
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"export.xml"});

    // Export then undo: the stacks were untouched, and the side is dirty again.
    json u = ok(state, "undo", side("right"));
    EXPECT_EQ(u["dirty"], true);
    EXPECT_EQ(u["filePath"], kRight);
    EXPECT_EQ(u["summary"]["counts"]["screens"], 1);
}

TEST_F(Commands, ExportToAPlaceThatCannotHoldAFileKeepsDirty) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("right", "501", "left"));
    // sub is a directory to write over. No case may create anything, so the listing ends with sub
    // alone and sub empty.
    fs::create_directory(dir + "sub");
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {dir + "sub", "I/O error: Is a directory (os error 21)"},
        {dir + "missing/out.xml", "I/O error: No such file or directory (os error 2)"},
        {"/dev/null", "I/O error: Output path is not a regular file"},
        // The system calls would stop at the NUL and write the name before it.
        {dir + std::string("out.xml\0.bak", 12), "I/O error: Output path contains a NUL character"},
    };
    for (const auto& c : cases) {
        // Every refusal leaves the side dirty.
        EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", c.path}}), c.expected) << c.path;
        EXPECT_TRUE(peek(state, DocSide::Left)->dirty);
    }
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir + "sub"));
    // /dev/null is still the device and was not replaced by a renamed file.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Commands, ExportReplacesAnExistingFileKeepingItsPermissions) {
    load(state, "left", kLeft);
    const std::string out = dir + "existing.xml";
    write_file(out, "old");
    // 0640 differs from the 0644 a new file gets under umask 022, so keeping it shows the bits
    // were carried over.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);

    ok(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(out).rfind("<?xml", 0), 0u);
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"existing.xml"});
}

TEST_F(Commands, ExportThroughASymbolicLinkReplacesWhatItPointsTo) {
    load(state, "left", kLeft);
    fs::create_directory(dir + "real");
    write_file(dir + "real/doc.xml", "old");
    // relative.xml points at real/doc.xml relative to the link's own directory; dangling.xml
    // points at a file that does not exist yet.
    fs::create_symlink("real/doc.xml", dir + "relative.xml");
    fs::create_symlink(dir + "real/new.xml", dir + "dangling.xml");

    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "relative.xml"}});
    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "dangling.xml"}});
    const std::string expected = *xml_utils::write_xml_string(peek(state, DocSide::Left)->element);
    // The links stay links: the text goes to their targets, and real/new.xml is created for the
    // dangling one.
    for (const char* link : {"relative.xml", "dangling.xml"}) EXPECT_TRUE(fs::is_symlink(dir + link)) << link;
    EXPECT_EQ(read_file(dir + "real/doc.xml"), expected);
    EXPECT_EQ(read_file(dir + "real/new.xml"), expected);
    EXPECT_EQ(dir_listing(dir + "real"), (std::vector<std::string>{"doc.xml", "new.xml"}));
}

// Runs one call as a user without privileges: the suite's own user, or a forked child dropped to
// nobody when the suite runs as root (the child's changes to the store stay in the child).
// Nothing when the switch is impossible.
std::optional<Outcome> call_unprivileged(AppState& state, std::string_view name, const json& args) {
    // A user other than root already lacks the privileges, so the call runs in this process.
    if (::geteuid() != 0) return call(state, name, args);
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Supplementary groups and the group are dropped before the user id, because after setuid
        // the child could no longer change them. Exit code 77 tells the parent the switch failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
        const auto out = commands::dispatch(state, name, args);
        // The result goes back as one message: '+' then the reply, '-' then the refusal text, or
        // '?' when the name was not handled.
        std::string message = "?";
        if (auto* r = std::get_if<commands::Reply>(&out)) message = "+" + r->json;
        if (auto* r = std::get_if<commands::Rejection>(&out)) message = "-" + r->text;
        for (size_t done = 0; done < message.size();) {
            ssize_t n = ::write(fds[1], message.data() + done, message.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buf[4096];
    // The parent closed its write end, so the read ends when the child exits; if fork failed,
    // nothing is read.
    for (ssize_t n; pid > 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    // Exit 77 means the switch was impossible, and the caller turns that into a skip.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    // Any other ending, or a missing or unhandled result, fails the test and gives an Outcome with
    // ok false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty() || message[0] == '?') {
        ADD_FAILURE() << name << " as nobody ended with status " << status << ": " << message;
        return Outcome{};
    }
    if (message[0] == '+') return Outcome{true, json::parse(message.substr(1)), {}};
    return Outcome{false, {}, message.substr(1)};
}

// The export keeps what its user relies on about the file already there: a file the user may not
// write stays as it is, and one that cannot be replaced by a new file is overwritten in place.
TEST_F(Commands, ExportOverAnExistingFileRespectsItsPermissionsAndNames) {
    load(state, "left", kLeft);
    const std::string expected = *xml_utils::write_xml_string(peek(state, DocSide::Left)->element);
    // The temporary directory starts with access for its owner only; 0755 lets the unprivileged
    // user reach the case directories.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const struct {
        const char* what;
        mode_t dir_mode;
        mode_t file_mode;
        bool second_name;
        const char* error;  // none when the export succeeds
    } cases[] = {
        {"a file the user may not write", 0777, 0444, false, "I/O error: Permission denied (os error 13)"},
        {"a writable file in a directory the user may not write", 0555, 0666, false, nullptr},
        {"a file under a second name", 0777, 0666, true, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory (case0, case1, ...), so modes set for one case do not
        // affect the next.
        const std::string sub = dir + "case" + std::to_string(n++) + "/";
        fs::create_directory(sub);
        const std::string out = sub + "doc.xml";
        write_file(out, "old");
        // A second hard link would be split off if the export replaced the file with a new one.
        if (c.second_name) fs::create_hard_link(out, sub + "other.xml");
        const std::vector<std::string> names = dir_listing(sub);
        // Modes are set only after the file, its link and the listing exist, since 0555 forbids
        // creating names in the directory.
        ASSERT_EQ(::chmod(out.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(sub.c_str(), c.dir_mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);

        const auto o = call_unprivileged(state, "save_as", {{"side", "left"}, {"outputPath", out}});
        ::chmod(sub.c_str(), 0755);
        // The directory's mode was put back just before, so its files can still be removed after a
        // skip.
        if (!o) GTEST_SKIP() << "cannot run the export as an unprivileged user";

        // A refused export leaves the old text; an accepted one writes the whole document, which
        // also shows under the second name.
        if (c.error) {
            EXPECT_FALSE(o->ok);
            EXPECT_EQ(o->error, c.error);
            EXPECT_EQ(read_file(out), "old");
        } else {
            EXPECT_TRUE(o->ok) << o->error;
            EXPECT_EQ(read_file(out), expected);
            if (c.second_name) {
                EXPECT_EQ(read_file(sub + "other.xml"), expected);
            }
        }
        // The same file as before, never replaced, and nothing left beside it.
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        // The inode stays the same in every case, so even a successful export wrote into the
        // existing file instead of renaming a new one over it.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(dir_listing(sub), names);
    }
}

TEST_F(Commands, ExportKeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    load(state, "left", kLeft);
    const std::string out = dir + "theirs.xml";
    write_file(out, "old");
    // Before the export the file belongs to user and group 65534 with mode 0640; the export run as
    // root must keep all three.
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);

    ok(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(out), *xml_utils::write_xml_string(peek(state, DocSide::Left)->element));
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"theirs.xml"});
}

// Each export's temporary file as it was created (name and permission bits), and its bits while written.
std::vector<std::pair<std::string, mode_t>> temp_created;
// The recording functions fill these vectors, and each export's loop clears them first.
std::vector<mode_t> temp_while_written;
// Gives 07777 when fstat fails, a value no check accepts.
mode_t mode_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : 07777;
}
// Records the base name and permission bits of every file it opens, taken right after the open.
int recording_open(const char* p, int f, mode_t m) {
    int fd = ::open(p, f, m);
    if (fd >= 0) temp_created.emplace_back(fs::path(p).filename().string(), mode_of(fd));
    return fd;
}
// Records the file's bits before each piece is written, to show they stay 0600 until the end.
ssize_t recording_write(int fd, const void* d, size_t n) {
    temp_while_written.push_back(mode_of(fd));
    return ::write(fd, d, n);
}

// Until it is complete the temporary file is the owner's alone: whoever opened it earlier would keep
// reading what is written. Its name stays valid UTF-8 however long the output's name is.
TEST_F(Commands, TemporaryFileIsPrivateUntilCompleteAndNamedAtACharacterBoundary) {
    load(state, "left", kLeft);
    // umask can only be read by setting it, so the old mask is put straight back. With 022, a new
    // file gets 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const mode_t fresh = 0666 & ~mask;
    std::string euros;  // U+20AC over bytes 198 to 200 of the name
    for (int i = 0; i < 67; ++i) euros += "\xE2\x82\xAC";
    const struct {
        std::string name;
        std::optional<mode_t> existing;
        mode_t final_mode;
    } cases[] = {
        {"private.xml", 0600, 0600},
        {"shared.xml", 0664, 0664},
        {"new.xml", std::nullopt, fresh},
        {std::string(199, 'a') + "\xC3\xA9.xml", std::nullopt, fresh},  // U+00E9 over bytes 199 and 200
        {euros + ".xml", 0640, 0640},
    };
    // Only open and write are replaced; the other calls stay the system's.
    file::FileOps ops = file::system_file_ops();
    ops.open = recording_open;
    ops.write = recording_write;
    file::file_ops() = ops;
    std::vector<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 24));
        const std::string out = dir + c.name;
        if (c.existing) {
            write_file(out, "old");
            ASSERT_EQ(::chmod(out.c_str(), *c.existing), 0);
        }
        temp_created.clear();
        temp_while_written.clear();

        ok(state, "save_as", {{"side", "left"}, {"outputPath", out}});
        // Exactly one successful open through file_ops per export: its temporary file.
        ASSERT_EQ(temp_created.size(), 1u);
        const std::string& temp = temp_created[0].first;
        // The temporary file is created owner-only whatever the final bits, and stays so through
        // every write.
        EXPECT_EQ(temp_created[0].second, 0600u);
        EXPECT_TRUE(utf8::is_valid(temp)) << temp;
        // Its name starts with a dot and the output name's first 150 bytes. For the long names,
        // is_valid checks that any cut falls between characters.
        EXPECT_EQ(temp.rfind("." + c.name.substr(0, 150), 0), 0u) << temp;
        ASSERT_FALSE(temp_while_written.empty());
        for (mode_t m : temp_while_written) EXPECT_EQ(m, 0600u);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // An existing file's bits carry over; a new file gets 0666 less the umask.
        EXPECT_EQ(st.st_mode & 07777, c.final_mode);
        names.push_back(c.name);
        std::sort(names.begin(), names.end());
        // Each output stays, and no temporary file is left.
        EXPECT_EQ(dir_listing(dir), names);
    }
}

// Fault injection: each file-system step of the export fails in turn.
using qvtest::failing_fsync;
using qvtest::failing_open;
using qvtest::failing_rename;
using qvtest::failing_write;
using qvtest::system_ops_with;
using Ops = file::FileOps;

TEST_F(Commands, FailingExportStepLeavesTheOldFileAndNoTemporary) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("right", "501", "left"));
    const std::string out = dir + "keep.xml";
    write_file(out, "previous export");

    // failing_write writes at most 64 bytes per call, so in the midway case three pieces land
    // before the fourth call fails, leaving a partly written temporary file.
    const struct {
        const char* what;
        file::FileOps ops;
        // after_calls is how many calls to the replaced step pass before the failing one.
        int after_calls;
        int errnum;
        const char* expected;
    } cases[] = {
        {"open: disk full", system_ops_with(&Ops::open, &failing_open), 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"write: I/O error midway", system_ops_with(&Ops::write, &failing_write), 3, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"write: disk full at once", system_ops_with(&Ops::write, &failing_write), 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"fsync: I/O error", system_ops_with(&Ops::fsync, &failing_fsync), 0, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"rename refused", system_ops_with(&Ops::rename, &failing_rename), 0, EACCES,
         "I/O error: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces one step and sets the countdown; the old file, the single-entry
        // listing and the dirty flag must all survive.
        file::file_ops() = c.ops;
        qvtest::fail_after(c.after_calls, c.errnum);
        EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", out}}), c.expected);
        EXPECT_EQ(read_file(out), "previous export");
        EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"keep.xml"});
        EXPECT_TRUE(peek(state, DocSide::Left)->dirty);
    }

    // A clean export clears the flag; a failing one afterwards leaves it cleared.
    file::file_ops() = file::system_file_ops();
    ok(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    // cases[3] is the fsync fault; a failure after a clean export must not set the flag again.
    file::file_ops() = cases[3].ops;
    qvtest::fail_after(0, EIO);
    err(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

// ---- the poisoned mark ----

ssize_t throwing_write(int, const void*, size_t) { throw std::runtime_error("write exploded"); }

TEST_F(Commands, ExceptionUnderTheLockPoisonsEveryLaterCommand) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    const std::string out = dir + "out.xml";
    // A write that throws, instead of returning an error, ends save_as while the store lock is
    // held.
    file::file_ops() = system_ops_with(&Ops::write, &throwing_write);
    // The exception reaches the caller as an internal error naming the command, and the temporary
    // file is still removed.
    EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", out}}),
              "Internal error in command `save_as`: write exploded");
    EXPECT_TRUE(dir_listing(dir).empty()) << "temporary file left behind";
    file::file_ops() = file::system_file_ops();

    // From then on, every command that takes the lock is refused with this text, even with valid
    // arguments.
    const char* poisoned = "Validation failed: State lock poisoned";
    const struct {
        const char* cmd;
        json args;
        std::string expected;
    } cases[] = {
        {"parse_xml", {{"side", "left"}, {"filePath", kRight}}, poisoned},
        {"copy_node", screen_copy("left", "101", "right"), poisoned},
        {"copy_slice_input_mask", mask_paste("left", "201", "right", "601", true), poisoned},
        {"save_as", {{"side", "left"}, {"outputPath", out}}, poisoned},
        {"validate_side", side("left"), poisoned},
        {"undo", side("left"), poisoned},
        {"redo", side("left"), poisoned},
        // What comes before the lock still comes first.
        {"parse_xml",
         {{"side", "left"}, {"filePath", dir + "absent.xml"}},
         "I/O error: No such file or directory (os error 2)"},
        {"copy_slice_input_mask", mask_paste("left", "201", "left", "211", true),
         "Validation failed: Input mask paste target must be on the opposite side."},
    };
    for (const auto& c : cases) EXPECT_EQ(err(state, c.cmd, c.args), c.expected) << c.cmd;
    // No later save_as wrote the file.
    EXPECT_FALSE(fs::exists(out));
    // The mark stays; nothing here clears it.
    EXPECT_TRUE(state.store_lock.poisoned());
}

// ---- the two sides ----

TEST_F(Commands, SameFileInBothSidesGivesIndependentDocuments) {
    load(state, "left", kLeft);
    // Both sides read the same file, so uniqueIds 102, 201 and 211 exist on both.
    load(state, "right", kLeft);
    const auto right_loaded = peek(state, DocSide::Right);
    auto right_untouched = [&] {
        const auto now = peek(state, DocSide::Right);
        EXPECT_EQ(now->element, right_loaded->element);
        EXPECT_TRUE(now->history.undo_stack.empty());
        EXPECT_TRUE(now->history.redo_stack.empty());
        EXPECT_FALSE(now->dirty);
    };

    ok(state, "copy_node", screen_copy("right", "102", "left"));
    right_untouched();
    // A paste from right to left crosses sides, so it is allowed; left's slice 211 has no mask, so
    // no overwrite is needed.
    ok(state, "copy_slice_input_mask", mask_paste("right", "201", "left", "211", false));
    right_untouched();
    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "left.xml"}});
    right_untouched();
    ok(state, "undo", side("left"));
    ok(state, "undo", side("left"));
    ok(state, "redo", side("left"));
    right_untouched();
    // All the history went to the left side; the right side has none.
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
}

// The sample template through a whole session: every screen copied twice (the second time under
// a new name), exported and read back, then every step undone to the loaded state.
TEST_F(Commands, SampleSessionExportsWhatItShowsAndUndoesToTheLoadedState) {
    const std::string sample = std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml";
    // The same sample is on both sides, so the right already holds every copied screen's uniqueId
    // and name.
    json left = load(state, "left", sample);
    load(state, "right", sample);
    const auto right_loaded = peek(state, DocSide::Right);
    const json loaded_checks = ok(state, "validate_side", side("right"));

    json last;
    int steps = 0;
    // Two rounds over the screens of the left tree, one step per copy; other node kinds are
    // skipped.
    for (int round = 0; round < 2; ++round)
        for (const json& node : left["tree"]) {
            if (node["kind"] != "screen") continue;
            last = ok(state, "copy_node", screen_copy("left", node["uniqueId"], "right"));
            ++steps;
        }
    ASSERT_GT(steps, 0);
    // Each copy adds one top-level node to the target tree.
    EXPECT_EQ(last["target"]["tree"].size(), left["tree"].size() + steps);

    const std::string out = dir + "session.xml";
    ok(state, "save_as", {{"side", "right"}, {"outputPath", out}});
    json reread = load(state, "left", out);
    // Reading the export back gives the tree and preview that the last copy's reply showed.
    EXPECT_EQ(reread["tree"], last["target"]["tree"]);
    EXPECT_EQ(reread["preview"], last["target"]["preview"]);

    // One undo per copy returns to the loaded element; the side stays dirty and validates as it
    // did when loaded.
    for (int i = 0; i < steps; ++i) ok(state, "undo", side("right"));
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
    const auto right_now = peek(state, DocSide::Right);
    EXPECT_EQ(right_now->element, right_loaded->element);
    EXPECT_TRUE(right_now->dirty);
    EXPECT_EQ(ok(state, "validate_side", side("right")), loaded_checks);
}

// A copy made right after an undo saves the text that undo read back; each state stays reachable.
TEST_F(Commands, CopyAfterUndoKeepsEveryStateReachable) {
    const std::string sample = std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml";
    json left = load(state, "left", sample);
    load(state, "right", sample);
    std::vector<std::string> screens;
    for (const json& node : left["tree"])
        if (node["kind"] == "screen") screens.push_back(node["uniqueId"]);
    ASSERT_GE(screens.size(), 2u);

    // The history, traced: loaded, first copy, second copy undone, made again and undone again,
    // then a copy within the side. From that copy, two undos reach the first copy and then the
    // loaded state, and a third has nothing to undo.
    const auto loaded = peek(state, DocSide::Right);
    ok(state, "copy_node", screen_copy("left", screens[0], "right"));
    const auto first = peek(state, DocSide::Right);
    ok(state, "copy_node", screen_copy("left", screens[1], "right"));
    ok(state, "undo", side("right"));
    ok(state, "copy_node", screen_copy("left", screens[1], "right"));
    ok(state, "undo", side("right"));
    ok(state, "copy_node", screen_copy("right", screens[0], "right"));  // within the side

    ok(state, "undo", side("right"));
    EXPECT_EQ(peek(state, DocSide::Right)->element, first->element);
    ok(state, "redo", side("right"));
    ok(state, "undo", side("right"));
    ok(state, "undo", side("right"));
    EXPECT_EQ(peek(state, DocSide::Right)->element, loaded->element);
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
}

// About 240,000 elements: enough for the large-document paths. No slice has its output rectangle
// (a preview warning each), and every tenth screen is a DMX screen (a node, no preview).
std::string large_document() {
    return qvtest::large_document(
        {.screens = 350, .layers_per_screen = 30, .slice_output_rects = qvtest::LargeDocShape::OutputRects::LeftOut});
}

// The screens of a document's screen list, DMX screens left out.
std::vector<const XmlElement*> screens_of(const XmlElement& root) {
    std::vector<const XmlElement*> screens;
    // Expects the root to hold ScreenSetup with its screens list; only Screen children are kept.
    for_each_child_element(*xml_utils::child(*xml_utils::child(root, "ScreenSetup"), "screens"),
                           [&screens](const XmlElement& e) {
                               if (e.name == "Screen") screens.push_back(&e);
                           });
    return screens;
}

size_t slices_in(const XmlElement& screen) {
    size_t n = 0;
    // Counts the Slice children of layers; masks are not counted.
    for_each_child_element(*xml_utils::child(screen, "layers"), [&n](const XmlElement& e) { n += e.name == "Slice"; });
    return n;
}

// On a large target the snapshot is written while the copy is worked out; the change, its undo
// and a refused copy behave as on a small one.
TEST_F(Commands, CopiesIntoALargeDocument) {
    const std::string xml = large_document();
    const std::string path = dir + "large.xml";
    write_file(path, xml);
    // Replies of this size are not read back where nothing in them is checked.
    auto quietly = [this](std::string_view name, const json& args) {
        // Only the kind of result is checked, so the large reply is never parsed.
        EXPECT_TRUE(std::holds_alternative<commands::Reply>(commands::dispatch(state, name, args))) << name;
    };
    quietly("parse_xml", {{"side", "left"}, {"filePath", path}});
    quietly("parse_xml", {{"side", "right"}, {"filePath", path}});
    const auto loaded = peek(state, DocSide::Right);
    // count_elements_up_to stops at the limit, so this only asks that the document reaches the
    // large-tree threshold, which takes the large paths.
    ASSERT_GE(xml_utils::count_elements_up_to(loaded->element, concurrent::kLargeTreeElements),
              concurrent::kLargeTreeElements);
    const std::vector<const XmlElement*> screens = screens_of(loaded->element);
    size_t slices = 0;
    for (const XmlElement* s : screens) slices += slices_in(*s);
    // The fourth Screen in the list, an ordinary screen because screens_of leaves DMX screens out.
    const XmlElement& copied = *screens[3];
    const std::string name = *copied.attr("name");

    json r = ok(state, "copy_node", screen_copy("left", *copied.attr("uniqueId"), "right"));
    // Both sides hold this screen, so its name exists on the right and the copy is renamed with "
    // (Copy)".
    EXPECT_EQ(r["target"]["summary"]["counts"]["screens"], screens.size() + 1);
    EXPECT_EQ(r["result"]["warnings"],
              json::array({"Screen name '" + name + "' existed in target; renamed to '" + name + " (Copy)'."}));
    // The last Slice of that screen is the one copied next.
    const XmlElement* copied_slice = nullptr;
    for_each_child_element(*xml_utils::child(copied, "layers"), [&copied_slice](const XmlElement& e) {
        if (e.name == "Slice") copied_slice = &e;
    });
    json slice = {{"operation",
                   {{"source",
                     {{"side", "left"},
                      {"kind", "slice"},
                      {"uniqueId", *copied_slice->attr("uniqueId")},
                      {"parentUniqueId", *copied.attr("uniqueId")}}},
                    {"targetSide", "right"},
                    {"targetScreenUniqueId", *screens.back()->attr("uniqueId")},
                    {"collisionPolicy", "autoRenameRemap"}}}};
    json s = ok(state, "copy_node", slice);
    // The count grows by the copied screen's slices plus the one slice copied into the last
    // screen.
    EXPECT_EQ(s["target"]["summary"]["counts"]["slices"], slices + slices_in(copied) + 1);
    const auto changed = peek(state, DocSide::Right);

    slice["operation"]["targetScreenUniqueId"] = "nowhere";
    // A refused copy changes neither the element nor the two undo entries.
    EXPECT_EQ(err(state, "copy_node", slice), "Target screen not found");
    EXPECT_EQ(peek(state, DocSide::Right)->element, changed->element);
    EXPECT_EQ(peek(state, DocSide::Right)->history.undo_stack.size(), 2u);

    quietly("undo", side("right"));
    quietly("undo", side("right"));
    EXPECT_EQ(peek(state, DocSide::Right)->element, loaded->element);
}

// The page's replies on a large document are written straight from the tree; they are the text
// of the records the same commands give their callers.
TEST_F(Commands, LargeRepliesAreTheTextOfTheRecords) {
    const std::string path = dir + "large.xml";
    write_file(path, large_document());
    // records is a second session driven through the public functions, whose results are turned
    // into text for comparison.
    AppState records;
    auto text = [this](std::string_view name, const json& args) {
        auto out = commands::dispatch(state, name, args);
        auto* reply = std::get_if<commands::Reply>(&out);
        return reply ? reply->json : std::string("not a reply");
    };
    // Gives "same", or the first differing offset with up to 60 bytes of each text from there, so
    // a failure shows where the texts part.
    auto same = [](const std::string& a, const std::string& b) {
        auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        if (at.first == a.end() && at.second == b.end()) return std::string("same");
        const size_t pos = static_cast<size_t>(at.first - a.begin());
        return std::to_string(pos) + ": " + a.substr(pos, 60) + " | " + b.substr(pos, 60);
    };
    // Both sessions load the same file into each side, so their later replies start from equal
    // states.
    for (const char* s : {"left", "right"}) {
        const DocSide d = std::string(s) == "left" ? DocSide::Left : DocSide::Right;
        EXPECT_EQ(same(text("parse_xml", {{"side", s}, {"filePath", path}}),
                       protocol::to_json(*commands::parse_xml(records, d, path))),
                  "same");
    }
    const json op = screen_copy("left", *screens_of(peek(state, DocSide::Left)->element)[3]->attr("uniqueId"), "right");
    EXPECT_EQ(same(text("copy_node", op),
                   protocol::to_json(*commands::copy_node(records, *protocol::read_copy_operation(op["operation"])))),
              "same");
    // Undo and redo are compared too, after the copy put one entry on each session's right side.
    EXPECT_EQ(same(text("undo", side("right")), protocol::to_json(*commands::undo(records, DocSide::Right))), "same");
    EXPECT_EQ(same(text("redo", side("right")), protocol::to_json(*commands::redo(records, DocSide::Right))), "same");
}

// Every command answers the page with the text of what its public function returns, failures
// included, when both are run through the same session on small documents.
TEST_F(Commands, RepliesAreTheTextOfTheRecordsOrFailures) {
    AppState records;
    // Results become '+' and the JSON text, or '-' and the error's display text, the same form the
    // loop builds from the page's reply.
    auto text_of = [](const auto& result) {
        return result ? "+" + protocol::to_json(*result) : "-" + result.error().display();
    };
    auto side_of = [](const json& args) { return *protocol::read_doc_side(args["side"]); };
    auto path_of = [](const json& args, const char* key) { return args[key].get<std::string>(); };
    auto loading = [&](const json& a) {
        return text_of(commands::parse_xml(records, side_of(a), path_of(a, "filePath")));
    };
    auto copying = [&](const json& a) {
        return text_of(commands::copy_node(records, *protocol::read_copy_operation(a["operation"])));
    };
    auto pasting = [&](const json& a) {
        return text_of(
            commands::copy_slice_input_mask(records, *protocol::read_input_mask_copy_operation(a["operation"])));
    };
    auto undoing = [&](const json& a) { return text_of(commands::undo(records, side_of(a))); };
    auto redoing = [&](const json& a) { return text_of(commands::redo(records, side_of(a))); };
    auto saving = [&](const json& a) {
        return text_of(commands::save_as(records, side_of(a), path_of(a, "outputPath")));
    };
    auto checking = [&](const json& a) { return text_of(commands::validate_side(records, side_of(a))); };
    const std::string out = dir + "out.xml";
    // Steps run in this order on both sessions and include failures: a copy before anything is
    // loaded, an unknown source node, a paste onto the same side and an export onto a directory.
    const struct {
        const char* name;
        json args;
        std::function<std::string(const json&)> record;
    } steps[] = {
        {"copy_node", screen_copy("left", "101", "right"), copying},
        {"parse_xml", {{"side", "left"}, {"filePath", kLeft}}, loading},
        {"parse_xml", {{"side", "right"}, {"filePath", kRight}}, loading},
        {"undo", side("left"), undoing},
        {"copy_node", screen_copy("left", "101", "right"), copying},
        {"copy_node", screen_copy("left", "nowhere", "right"), copying},
        {"copy_slice_input_mask", mask_paste("left", "201", "right", "602", true), pasting},
        {"copy_slice_input_mask", mask_paste("left", "201", "left", "602", true), pasting},
        {"undo", side("right"), undoing},
        {"redo", side("right"), redoing},
        {"redo", side("right"), redoing},
        {"validate_side", side("right"), checking},
        {"save_as", {{"side", "right"}, {"outputPath", out}}, saving},
        {"save_as", {{"side", "left"}, {"outputPath", dir}}, saving},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " " + s.args.dump());
        auto outcome = commands::dispatch(state, s.name, s.args);
        std::string page = "not handled";
        if (auto* r = std::get_if<commands::Reply>(&outcome)) page = "+" + r->json;
        if (auto* r = std::get_if<commands::Rejection>(&outcome)) page = "-" + r->text;
        // Each reply or refusal must equal the record's text, which keeps both sessions in step.
        EXPECT_EQ(page, s.record(s.args));
    }
}

// ---- undo, redo and validate_side through the layer ----

TEST_F(Commands, HistoryAndValidationTextsReachTheCaller) {
    // Before any load, all three commands are refused with the same text.
    EXPECT_EQ(err(state, "undo", side("left")), "Document not loaded for side");
    EXPECT_EQ(err(state, "redo", side("right")), "Document not loaded for side");
    EXPECT_EQ(err(state, "validate_side", side("left")), "Document not loaded for side");
    load(state, "left", kLeft);
    EXPECT_EQ(err(state, "undo", side("left")), "Validation failed: Nothing to undo");
    EXPECT_EQ(err(state, "redo", side("left")), "Validation failed: Nothing to redo");
    EXPECT_TRUE(ok(state, "validate_side", side("left"))["warnings"].is_array());
    // Validating does not mark the side dirty.
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

}  // namespace
