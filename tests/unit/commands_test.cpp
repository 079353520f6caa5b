#include "app/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";
const std::string kLeft = kFixtures + "left.xml";
const std::string kRight = kFixtures + "right.xml";

struct Outcome {
    bool ok = false;
    json reply;
    std::string error;
};

Outcome call(AppState& state, std::string_view name, const json& args) {
    auto out = commands::dispatch(state, name, args);
    if (auto* r = std::get_if<commands::Reply>(&out)) return {true, json::parse(r->json), {}};
    if (auto* r = std::get_if<commands::Rejection>(&out)) return {false, {}, r->text};
    ADD_FAILURE() << name << " was not handled";
    return {};
}

json ok(AppState& state, std::string_view name, const json& args) {
    Outcome o = call(state, name, args);
    EXPECT_TRUE(o.ok) << name << " " << args.dump() << " -> " << o.error;
    return o.reply;
}

std::string err(AppState& state, std::string_view name, const json& args) {
    Outcome o = call(state, name, args);
    EXPECT_FALSE(o.ok) << name << " " << args.dump() << " unexpectedly succeeded";
    return o.error;
}

json load(AppState& state, const std::string& side, const std::string& path) {
    return ok(state, "parse_xml", {{"side", side}, {"filePath", path}});
}

json screen_copy(const std::string& from, const std::string& uid, const std::string& to) {
    return {{"operation",
             {{"source", {{"side", from}, {"kind", "screen"}, {"uniqueId", uid}}},
              {"targetSide", to},
              {"collisionPolicy", "autoRenameRemap"}}}};
}

json mask_paste(const std::string& from, const std::string& src_uid, const std::string& to,
                const std::string& dst_uid, bool overwrite) {
    return {{"operation",
             {{"sourceSide", from},
              {"sourceSliceUniqueId", src_uid},
              {"targetSide", to},
              {"targetSliceUniqueId", dst_uid},
              {"allowOverwrite", overwrite}}}};
}

json side(const std::string& s) { return {{"side", s}}; }

// A copy of the side's stored document, taken under the lock; none when unloaded.
std::optional<store::ManagedDoc> peek(AppState& state, DocSide s) {
    auto guard = state.store_lock.lock();
    EXPECT_TRUE(guard);
    if (!guard) return std::nullopt;
    auto doc = guard->store().get(s);
    if (!doc) return std::nullopt;
    return **doc;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> dir_listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qv_commands_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
    }
    void TearDown() override {
        commands::file_ops() = commands::system_file_ops();
        fs::remove_all(dir);
    }

    AppState state;
    std::string dir;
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
    EXPECT_EQ(p["tree"].size(), 2u);
}

TEST_F(Commands, DocumentWithFindingsStillLoads) {
    json p = load(state, "right", kFixtures + "duplicate_ids.xml");
    ASSERT_FALSE(p["warnings"].empty());
    EXPECT_EQ(p["warnings"][0], "Duplicate uniqueId detected: 5");
    EXPECT_EQ(ok(state, "validate_side", side("right"))["warnings"][0], "Duplicate uniqueId detected: 5");
}

TEST_F(Commands, FailedLoadKeepsTheSidesDocumentHistoryAndFlag) {
    write_file(dir + "latin1.xml", "<XmlState name=\"caf\xe9\"/>");
    const struct {
        const char* what;
        std::string path;
        std::string expected;  // whole text, or a prefix when it ends in "..."
    } cases[] = {
        {"missing file", dir + "absent.xml", "I/O error: No such file or directory (os error 2)"},
        {"not UTF-8", dir + "latin1.xml", "I/O error: stream did not contain valid UTF-8"},
        {"a directory", dir, "I/O error: ..."},
        {"not well-formed", kFixtures + "truncated.xml", "XML parse error: Malformed XML. ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState st;
        load(st, "left", kLeft);
        load(st, "right", kRight);
        ok(st, "copy_node", screen_copy("right", "501", "left"));
        const auto before = peek(st, DocSide::Left);

        std::string text = err(st, "parse_xml", {{"side", "left"}, {"filePath", c.path}});
        if (c.expected.ends_with("..."))
            EXPECT_EQ(text.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << text;
        else
            EXPECT_EQ(text, c.expected);

        const auto after = peek(st, DocSide::Left);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->path, kLeft);
        EXPECT_EQ(after->element, before->element);
        EXPECT_EQ(after->history.undo_stack, before->history.undo_stack);
        EXPECT_TRUE(after->dirty);
    }
}

TEST_F(Commands, ReloadingAChangedSideStartsOverClean) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("left", "101", "right"));
    json p = load(state, "right", kRight);
    EXPECT_EQ(p["dirty"], false);
    EXPECT_EQ(p["summary"]["counts"]["screens"], 1);
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
}

// ---- argument decoding and names ----

TEST_F(Commands, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    load(state, "left", kLeft);
    json bad_mask = mask_paste("left", "201", "right", "601", false);
    bad_mask["operation"]["allowOverwrite"] = "true";
    const struct {
        const char* cmd;
        json args;
        const char* expected;
    } cases[] = {
        {"parse_xml", json::object(), "Invalid argument `side` for command `parse_xml`: missing required argument"},
        {"parse_xml", {{"side", "Left"}, {"filePath", 5}},
         "Invalid argument `side` for command `parse_xml`: unknown variant `Left`, expected `left` or `right`"},
        {"parse_xml", {{"side", "right"}, {"filePath", 5}},
         "Invalid argument `filePath` for command `parse_xml`: invalid type: integer `5`, expected a string"},
        {"parse_xml", {{"side", "right"}},
         "Invalid argument `filePath` for command `parse_xml`: missing required argument"},
        {"save_as", {{"side", "left"}, {"outputPath", nullptr}},
         "Invalid argument `outputPath` for command `save_as`: invalid type: unit value, expected a string"},
        {"copy_node", {{"operation", 5}},
         "Invalid argument `operation` for command `copy_node`: invalid type: integer `5`, expected struct "
         "CopyOperation"},
        {"copy_slice_input_mask", bad_mask,
         "Invalid argument `operation` for command `copy_slice_input_mask`: invalid type: string \"true\", "
         "expected a boolean"},
        {"validate_side", {{"side", true}},
         "Invalid argument `side` for command `validate_side`: invalid type: boolean `true`, expected string or "
         "map"},
        {"undo", {{"side", nullptr}},
         "Invalid argument `side` for command `undo`: invalid type: unit value, expected string or map"},
        {"redo", nullptr, "Invalid argument `side` for command `redo`: missing required argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(state, c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();

    EXPECT_FALSE(peek(state, DocSide::Right)) << "a rejected parse_xml loaded the side";
    EXPECT_FALSE(fs::exists(dir + "out.xml"));
    const auto left = peek(state, DocSide::Left);
    EXPECT_FALSE(left->dirty);
    EXPECT_TRUE(left->history.undo_stack.empty());
}

TEST_F(Commands, UnknownNamesAreNotHandled) {
    for (std::string_view name : {"frobnicate", "Parse_xml", "parse_xml ", "", "history_impl"})
        EXPECT_TRUE(std::holds_alternative<commands::NotHandled>(commands::dispatch(state, name, side("left"))))
            << "'" << name << "'";
    EXPECT_EQ(commands::not_found_text("frobnicate"), "Command frobnicate not found");
}

// ---- copy_node ----

TEST_F(Commands, CopyIsOneUndoableChangeOfTheTargetOnly) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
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
    EXPECT_EQ(u["dirty"], true);
    json re = ok(state, "redo", side("right"));
    EXPECT_EQ(re["summary"]["counts"]["screens"], 2);
    EXPECT_EQ(re["tree"], r["target"]["tree"]);
}

TEST_F(Commands, CopyWithinOneSideIsOneStep) {
    load(state, "left", kLeft);
    const auto loaded = peek(state, DocSide::Left);
    json r = ok(state, "copy_node", screen_copy("left", "101", "left"));
    EXPECT_EQ(r["target"]["summary"]["counts"]["screens"], 3);
    ok(state, "undo", side("left"));
    EXPECT_EQ(peek(state, DocSide::Left)->element, loaded->element);
    EXPECT_EQ(err(state, "undo", side("left")), "Validation failed: Nothing to undo");
}

TEST_F(Commands, FailedCopyLeavesTargetAndHistoryUntouched) {
    auto op = [](const char* kind, const char* uid, const char* policy) {
        json a = screen_copy("left", uid, "right");
        a["operation"]["source"]["kind"] = kind;
        a["operation"]["collisionPolicy"] = policy;
        return a;
    };
    json slice_into_nowhere = op("slice", "201", "autoRenameRemap");
    slice_into_nowhere["operation"]["source"]["parentUniqueId"] = "101";
    slice_into_nowhere["operation"]["targetScreenUniqueId"] = "999";
    const struct {
        const char* what;
        bool load_left, load_right;
        json args;
        const char* expected;
    } cases[] = {
        {"source side unloaded", false, true, op("screen", "101", "autoRenameRemap"),
         "Document not loaded for side"},
        {"target side unloaded", true, false, op("screen", "101", "autoRenameRemap"),
         "Document not loaded for side"},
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

    EXPECT_EQ(err(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "602", false)),
              "Validation failed: Target slice already has an input mask. Confirm overwrite and retry.");
    EXPECT_EQ(err(state, "copy_slice_input_mask", mask_paste("left", "211", "right", "601", true)),
              "Validation failed: Source slice has no input mask to copy.");
    auto right = peek(state, DocSide::Right);
    EXPECT_TRUE(right->history.undo_stack.empty());
    EXPECT_FALSE(right->dirty);

    json r = ok(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "602", true));
    EXPECT_EQ(r["target"]["dirty"], true);
    EXPECT_EQ(r["result"]["warnings"], json::array({"Overwrote existing input mask on target slice '602'."}));
    r = ok(state, "copy_slice_input_mask", mask_paste("left", "201", "right", "601", false));
    EXPECT_TRUE(r["result"]["warnings"].empty());
    EXPECT_EQ(peek(state, DocSide::Right)->history.undo_stack.size(), 2u);
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

// ---- save_as ----

TEST_F(Commands, ExportWritesTheWritersTextAndOnlyClearsDirty) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("left", "101", "right"));
    const std::string out = dir + "export.xml";

    json s = ok(state, "save_as", {{"side", "right"}, {"outputPath", out}});
    EXPECT_EQ(s["side"], "right");
    EXPECT_EQ(s["path"], out);
    EXPECT_EQ(s["dirty"], false);
    EXPECT_TRUE(s["warnings"].is_array());

    const auto right = peek(state, DocSide::Right);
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
    fs::create_directory(dir + "sub");
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {dir + "sub", "I/O error: Is a directory (os error 21)"},
        {dir + "missing/out.xml", "I/O error: No such file or directory (os error 2)"},
        {"/dev/null", "I/O error: Output path is not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", c.path}}), c.expected) << c.path;
        EXPECT_TRUE(peek(state, DocSide::Left)->dirty);
    }
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir + "sub"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Commands, ExportReplacesAnExistingFileKeepingItsPermissions) {
    load(state, "left", kLeft);
    const std::string out = dir + "existing.xml";
    write_file(out, "old");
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
    fs::create_symlink("real/doc.xml", dir + "relative.xml");
    fs::create_symlink(dir + "real/new.xml", dir + "dangling.xml");

    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "relative.xml"}});
    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "dangling.xml"}});
    const std::string expected = *xml_utils::write_xml_string(peek(state, DocSide::Left)->element);
    for (const char* link : {"relative.xml", "dangling.xml"}) EXPECT_TRUE(fs::is_symlink(dir + link)) << link;
    EXPECT_EQ(read_file(dir + "real/doc.xml"), expected);
    EXPECT_EQ(read_file(dir + "real/new.xml"), expected);
    EXPECT_EQ(dir_listing(dir + "real"), (std::vector<std::string>{"doc.xml", "new.xml"}));
}

// Fault injection: each file-system step of the export fails in turn.
int calls_until_failure = 0;
int fail_errno = 0;
bool should_fail() { return calls_until_failure-- == 0 && (errno = fail_errno, true); }

int failing_open(const char* p, int f, mode_t m) { return should_fail() ? -1 : ::open(p, f, m); }
ssize_t failing_write(int fd, const void* d, size_t n) {
    // Short writes until the failure, so a half-written temporary file exists when it hits.
    return should_fail() ? -1 : ::write(fd, d, n < 64 ? n : 64);
}
int failing_fsync(int fd) { return should_fail() ? -1 : ::fsync(fd); }
int failing_rename(const char* a, const char* b) { return should_fail() ? -1 : ::rename(a, b); }

// The system's calls with one of them replaced.
template <class F>
commands::FileOps with(F commands::FileOps::*member, F replacement) {
    commands::FileOps ops = commands::system_file_ops();
    ops.*member = replacement;
    return ops;
}
using Ops = commands::FileOps;

TEST_F(Commands, FailingExportStepLeavesTheOldFileAndNoTemporary) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    ok(state, "copy_node", screen_copy("right", "501", "left"));
    const std::string out = dir + "keep.xml";
    write_file(out, "previous export");

    const struct {
        const char* what;
        commands::FileOps ops;
        int after_calls;
        int errnum;
        const char* expected;
    } cases[] = {
        {"open: disk full", with(&Ops::open, &failing_open), 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"write: I/O error midway", with(&Ops::write, &failing_write), 3, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"write: disk full at once", with(&Ops::write, &failing_write), 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"fsync: I/O error", with(&Ops::fsync, &failing_fsync), 0, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"rename refused", with(&Ops::rename, &failing_rename), 0, EACCES,
         "I/O error: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commands::file_ops() = c.ops;
        calls_until_failure = c.after_calls;
        fail_errno = c.errnum;
        EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", out}}), c.expected);
        EXPECT_EQ(read_file(out), "previous export");
        EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"keep.xml"});
        EXPECT_TRUE(peek(state, DocSide::Left)->dirty);
    }

    // A clean export clears the flag; a failing one afterwards leaves it cleared.
    commands::file_ops() = commands::system_file_ops();
    ok(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    commands::file_ops() = cases[3].ops;
    calls_until_failure = 0;
    fail_errno = EIO;
    err(state, "save_as", {{"side", "left"}, {"outputPath", out}});
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

// ---- the poisoned mark ----

ssize_t throwing_write(int, const void*, size_t) { throw std::runtime_error("write exploded"); }

TEST_F(Commands, ExceptionUnderTheLockPoisonsEveryLaterCommand) {
    load(state, "left", kLeft);
    load(state, "right", kRight);
    const std::string out = dir + "out.xml";
    commands::file_ops() = with(&Ops::write, &throwing_write);
    EXPECT_EQ(err(state, "save_as", {{"side", "left"}, {"outputPath", out}}),
              "Internal error in command `save_as`: write exploded");
    EXPECT_TRUE(dir_listing(dir).empty()) << "temporary file left behind";
    commands::file_ops() = commands::system_file_ops();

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
        {"parse_xml", {{"side", "left"}, {"filePath", dir + "absent.xml"}},
         "I/O error: No such file or directory (os error 2)"},
        {"copy_slice_input_mask", mask_paste("left", "201", "left", "211", true),
         "Validation failed: Input mask paste target must be on the opposite side."},
    };
    for (const auto& c : cases) EXPECT_EQ(err(state, c.cmd, c.args), c.expected) << c.cmd;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(state.store_lock.poisoned());
}

// ---- the two sides ----

TEST_F(Commands, SameFileInBothSidesGivesIndependentDocuments) {
    load(state, "left", kLeft);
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
    ok(state, "copy_slice_input_mask", mask_paste("right", "201", "left", "211", false));
    right_untouched();
    ok(state, "save_as", {{"side", "left"}, {"outputPath", dir + "left.xml"}});
    right_untouched();
    ok(state, "undo", side("left"));
    ok(state, "undo", side("left"));
    ok(state, "redo", side("left"));
    right_untouched();
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
}

// The sample template through a whole session: every screen copied twice (the second time under
// a new name), exported and read back, then every step undone to the loaded state.
TEST_F(Commands, SampleSessionExportsWhatItShowsAndUndoesToTheLoadedState) {
    const std::string sample = std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml";
    json left = load(state, "left", sample);
    load(state, "right", sample);
    const auto right_loaded = peek(state, DocSide::Right);
    const json loaded_checks = ok(state, "validate_side", side("right"));

    json last;
    int steps = 0;
    for (int round = 0; round < 2; ++round)
        for (const json& node : left["tree"]) {
            if (node["kind"] != "screen") continue;
            last = ok(state, "copy_node", screen_copy("left", node["uniqueId"], "right"));
            ++steps;
        }
    ASSERT_GT(steps, 0);
    EXPECT_EQ(last["target"]["tree"].size(), left["tree"].size() + steps);

    const std::string out = dir + "session.xml";
    ok(state, "save_as", {{"side", "right"}, {"outputPath", out}});
    json reread = load(state, "left", out);
    EXPECT_EQ(reread["tree"], last["target"]["tree"]);
    EXPECT_EQ(reread["preview"], last["target"]["preview"]);

    for (int i = 0; i < steps; ++i) ok(state, "undo", side("right"));
    EXPECT_EQ(err(state, "undo", side("right")), "Validation failed: Nothing to undo");
    const auto right_now = peek(state, DocSide::Right);
    EXPECT_EQ(right_now->element, right_loaded->element);
    EXPECT_TRUE(right_now->dirty);
    EXPECT_EQ(ok(state, "validate_side", side("right")), loaded_checks);
}

// ---- undo, redo and validate_side through the layer ----

TEST_F(Commands, HistoryAndValidationTextsReachTheCaller) {
    EXPECT_EQ(err(state, "undo", side("left")), "Document not loaded for side");
    EXPECT_EQ(err(state, "redo", side("right")), "Document not loaded for side");
    EXPECT_EQ(err(state, "validate_side", side("left")), "Document not loaded for side");
    load(state, "left", kLeft);
    EXPECT_EQ(err(state, "undo", side("left")), "Validation failed: Nothing to undo");
    EXPECT_EQ(err(state, "redo", side("left")), "Validation failed: Nothing to redo");
    EXPECT_TRUE(ok(state, "validate_side", side("left"))["warnings"].is_array());
    EXPECT_FALSE(peek(state, DocSide::Left)->dirty);
}

}  // namespace
