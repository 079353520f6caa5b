// The page-call router: dialogs, refusals, and the hand-over to the native commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <new>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "desktop/bridge.h"
#include "app/store.h"
#include "fake_main_loop.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

using desktop::Answer;
using desktop::DialogOptions;

namespace {

// Stands in for the native dialogs. It records which dialog was asked for and its options, and
// keeps the completion callback so a test closes the dialog later by calling done with the chosen
// paths. Only the latest options and callback are kept.
struct FakeDialogs : desktop::Dialogs {
    std::vector<std::string> calls;  // "open" or "save", in order
    DialogOptions last;
    desktop::DialogDone done;
    void open_file(const DialogOptions& o, desktop::DialogDone d) override { record("open", o, std::move(d)); }
    void save_file(const DialogOptions& o, desktop::DialogDone d) override { record("save", o, std::move(d)); }
    void record(const char* which, const DialogOptions& o, desktop::DialogDone d) {
        calls.push_back(which);
        last = o;
        done = std::move(d);
    }
};

// Runs one call and collects every answer it produced (there must be exactly one).
struct Call {
    AppState state;
    FakeDialogs dialogs;
    FakeMainLoop loop;
    // Answers from the worker are posted through the fake loop, so they arrive only when that loop
    // runs. loop is declared before worker, so it already exists when worker takes its poster.
    desktop::CommandWorker worker{loop.poster()};
    std::vector<Answer> answers;
    // Sends one call without waiting for its answer.
    void send(std::string_view cmd, std::string_view args) {
        // handle_call may answer at once (refusals), later from the dialog callback, or through
        // the worker. Every answer, whichever route it takes, ends up in answers.
        desktop::handle_call(state, worker, cmd, args, dialogs, [this](Answer a) { answers.push_back(std::move(a)); });
    }
    // Tests read answers right after run, relying on settle to have delivered what the worker
    // posted to the loop.
    void run(std::string_view cmd, std::string_view args) {
        send(cmd, args);
        loop.settle(worker);
    }
    const Answer& only() {
        // EXPECT rather than ASSERT reports a wrong count, while at(0) still throws on an empty
        // vector instead of reading past it.
        EXPECT_EQ(answers.size(), 1u);
        return answers.at(0);
    }
};

TEST(Bridge, RefusesDialogOperationsOtherThanOpenAndSave) {
    // Other dialog operations, an empty operation, a longer name and a wrong-case name must each
    // be refused with text naming the command and "not allowed", and no dialog may open.
    for (const char* cmd : {"plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|",
                            "plugin:dialog|open2", "plugin:dialog|OPEN"}) {
        SCOPED_TRACE(cmd);
        Call c;
        c.run(cmd, R"({"options":{}})");
        EXPECT_EQ(c.only().kind, Answer::Kind::Rejection);
        EXPECT_NE(c.only().text.find(cmd), std::string::npos) << c.only().text;
        EXPECT_NE(c.only().text.find("not allowed"), std::string::npos) << c.only().text;
        EXPECT_TRUE(c.dialogs.calls.empty());
    }
}

TEST(Bridge, OpenDialogAnswersWhenItClosesWithPathOrNull) {
    struct Case {
        bool multiple;
        std::vector<std::string> chosen;
        const char* reply;
    };
    // The reply depends on multiple: one path becomes a JSON string and several a JSON array,
    // while choosing nothing gives null in either mode. Spaces and extension case in the paths
    // pass through unchanged.
    const Case cases[] = {
        {false, {}, "null"},
        {false, {"/tmp/a b/setup.xml"}, R"("/tmp/a b/setup.xml")"},
        {true, {}, "null"},
        {true, {"/x/1.xml", "/x/2.XML"}, R"(["/x/1.xml","/x/2.XML"])"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        Call c;
        nlohmann::json args = {
            {"options", {{"multiple", k.multiple}, {"filters", {{{"name", "Kelvara XML"}, {"extensions", {"xml"}}}}}}}};
        c.run("plugin:dialog|open", args.dump());
        ASSERT_EQ(c.dialogs.calls, std::vector<std::string>{"open"});
        // Nothing is answered until done is called, so the page waits until the dialog closes.
        EXPECT_TRUE(c.answers.empty()) << "answered before the dialog closed";
        EXPECT_EQ(c.dialogs.last.multiple, k.multiple);
        ASSERT_EQ(c.dialogs.last.filters.size(), 1u);
        EXPECT_EQ(c.dialogs.last.filters[0].name, "Kelvara XML");
        EXPECT_EQ(c.dialogs.last.filters[0].extensions, std::vector<std::string>{"xml"});
        c.dialogs.done(k.chosen);
        EXPECT_EQ(c.only().kind, Answer::Kind::Reply);
        EXPECT_EQ(c.only().text, k.reply);
    }
}

TEST(Bridge, SaveDialogGetsTitleAndDefaultPath) {
    Call c;
    c.run("plugin:dialog|save",
          R"({"options":{"title":"Export Left XML","defaultPath":"main_export.xml",
              "filters":[{"name":"Kelvara XML","extensions":["xml"]}]}})");
    ASSERT_EQ(c.dialogs.calls, std::vector<std::string>{"save"});
    EXPECT_EQ(c.dialogs.last.title, "Export Left XML");
    EXPECT_EQ(c.dialogs.last.default_path, "main_export.xml");
    c.dialogs.done({"/out/main_export.xml"});
    EXPECT_EQ(c.only().text, R"("/out/main_export.xml")");

    // Without options the dialog still opens, with nothing preset.
    Call bare;
    // "{}" has no options key, yet the save dialog still opens, with title and default path left
    // unset.
    bare.run("plugin:dialog|save", "{}");
    ASSERT_EQ(bare.dialogs.calls.size(), 1u);
    EXPECT_FALSE(bare.dialogs.last.title);
    EXPECT_FALSE(bare.dialogs.last.default_path);
    bare.dialogs.done({});
    EXPECT_EQ(bare.only().text, "null");
}

TEST(Bridge, UnreadableDialogOptionsAreRejectedWithoutOpeningADialog) {
    // Each case puts a wrong JSON type, or a filter without extensions, into options. The refusal
    // must name the `options` argument and the command, and no dialog may open.
    for (const char* args : {
             R"({"options":[]})",
             R"({"options":{"multiple":"yes"}})",
             R"({"options":{"title":7}})",
             R"({"options":{"filters":{"name":"x"}}})",
             R"({"options":{"filters":[{"name":"x"}]}})",
             R"({"options":{"filters":[{"name":"x","extensions":"xml"}]}})",
         }) {
        SCOPED_TRACE(args);
        Call c;
        c.run("plugin:dialog|open", args);
        EXPECT_EQ(c.only().kind, Answer::Kind::Rejection);
        EXPECT_NE(c.only().text.find("`options`"), std::string::npos) << c.only().text;
        EXPECT_NE(c.only().text.find("plugin:dialog|open"), std::string::npos) << c.only().text;
        EXPECT_TRUE(c.dialogs.calls.empty());
    }
}

TEST(Bridge, DialogOptionErrorsSayWhatIsWrongAndTheFirstOneWins) {
    // read_dialog_options is called directly. Each error is this fixed prefix plus either the
    // code's own text or, for type and missing-key errors, the message of the nlohmann exception.
    const std::string prefix = "invalid args `options` for command `plugin:dialog|save`: ";
    const std::string type = "[json.exception.type_error.302] type must be ";
    const std::pair<const char*, std::string> cases[] = {
        {R"({"options":7})", "options must be an object"},
        {R"({"options":{"multiple":1}})", type + "boolean, but is number"},
        {R"({"options":{"title":[]}})", type + "string, but is array"},
        {R"({"options":{"defaultPath":false}})", type + "string, but is boolean"},
        {R"({"options":{"filters":"x"}})", "filters must be an array"},
        {R"({"options":{"filters":[{"name":"x","extensions":["a"]},null]}})", "a filter must be an object"},
        {R"({"options":{"filters":[{}]}})", "[json.exception.out_of_range.403] key 'name' not found"},
        {R"({"options":{"filters":[{"name":"x"}]}})", "[json.exception.out_of_range.403] key 'extensions' not found"},
        {R"({"options":{"filters":[{"name":null,"extensions":[]}]}})", type + "string, but is null"},
        {R"({"options":{"filters":[{"name":"x","extensions":{}}]}})", type + "array, but is object"},
        {R"({"options":{"filters":[{"name":"x","extensions":["a",["b"]]}]}})", type + "string, but is array"},
        // Read in the order multiple, filters, title, defaultPath, whatever the order in the text.
        {R"({"options":{"defaultPath":3,"title":"t","filters":5,"multiple":"a"}})", type + "boolean, but is string"},
        {R"({"options":{"defaultPath":3,"title":4}})", type + "string, but is number"},
    };
    // The last two cases show the fields are read in a fixed order: multiple, filters, title,
    // defaultPath. With "multiple":"a" that error wins over the bad filters and defaultPath;
    // without it, title's number is reported before defaultPath's.
    for (const auto& [args, why] : cases) {
        SCOPED_TRACE(args);
        auto options = desktop::read_dialog_options("plugin:dialog|save", nlohmann::json::parse(args));
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), prefix + why);
    }

    // Null stands for an absent option, and no options object at all for none.
    for (const char* args : {R"({"options":{"multiple":null,"filters":null,"title":null,"defaultPath":null}})",
                             R"({"options":null})", "{}", "[]"}) {
        SCOPED_TRACE(args);
        // A top-level array, like "{}", has no options member and yields all defaults: not
        // multiple, no filters, no title, no default path.
        auto options = desktop::read_dialog_options("plugin:dialog|save", nlohmann::json::parse(args));
        ASSERT_TRUE(options);
        EXPECT_FALSE(options->multiple);
        EXPECT_TRUE(options->filters.empty());
        EXPECT_FALSE(options->title);
        EXPECT_FALSE(options->default_path);
    }
}

TEST(Bridge, ArgumentsThatAreNotJsonAreRejectedNamingTheCommand) {
    // "{side: left" is not JSON. Both an ordinary command and a dialog command are refused before
    // anything runs, and the refusal names the command.
    for (const char* cmd : {"parse_xml", "plugin:dialog|open"}) {
        Call c;
        c.run(cmd, "{side: left");
        EXPECT_EQ(c.only().kind, Answer::Kind::Rejection);
        EXPECT_NE(c.only().text.find(cmd), std::string::npos) << c.only().text;
        EXPECT_TRUE(c.dialogs.calls.empty());
    }
}

TEST(Bridge, UnknownCommandGetsTheNotFoundRejection) {
    Call c;
    c.run("frobnicate", "{}");
    EXPECT_EQ(c.only().kind, Answer::Kind::Rejection);
    // The text must equal commands::not_found_text exactly, so the bridge adds nothing of its own
    // to it.
    EXPECT_EQ(c.only().text, commands::not_found_text("frobnicate"));
}

TEST(Bridge, CommandsReachDispatchAndItsAnswerPassesThrough) {
    // Both rejection texts come from the command layer. The test shows that arguments reach
    // dispatch and that its answer is passed to the page unchanged.
    Call unloaded;
    unloaded.run("validate_side", R"({"side":"left"})");
    EXPECT_EQ(unloaded.only().kind, Answer::Kind::Rejection);
    EXPECT_EQ(unloaded.only().text, "Document not loaded for side");

    Call same_side;
    same_side.run("copy_slice_input_mask",
                  R"({"operation":{"sourceSide":"left","sourceSliceUniqueId":"1",
                      "targetSide":"left","targetSliceUniqueId":"2","allowOverwrite":false}})");
    EXPECT_EQ(same_side.only().text, "Validation failed: Input mask paste target must be on the opposite side.");
}

TEST(Bridge, FilterPatternMatchesBothLetterCases) {
    // Each letter becomes a bracket of its lower and upper case, while digits and dots stay. "*"
    // passes as is, and each bracket character in the extension becomes "?": "a[b]" gives
    // "*.[aA]?[bB]?".
    const std::pair<const char*, const char*> cases[] = {
        {"xml", "*.[xX][mM][lL]"},
        {"XML", "*.[xX][mM][lL]"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"mp4", "*.[mM][pP]4"},
        {"*", "*"},
        {"a[b]", "*.[aA]?[bB]?"},
    };
    for (auto [ext, pattern] : cases) EXPECT_EQ(desktop::filter_pattern(ext), pattern) << ext;
}

}  // namespace

namespace {

TEST(Bridge, OnlyTheAppPageMayCallAndOnlyItsAddressesAreVisited) {
    struct Case {
        const char* uri;
        bool app_page;
        bool navigable;
    };
    const Case cases[] = {
        {"qv://app/index.html", true, true},
        {"qv://app/", true, true},
        {"qv://app/index.html#x?y", true, true},
        {"about:blank", false, true},
        {"about:blank#x", false, false},
        {"about:srcdoc", false, false},
        {"qv://apple/index.html", false, false},
        {"qv://app", false, false},
        {"qv://other/index.html", false, false},
        {"QV://app/index.html", false, false},
        {"https://example.com/", false, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(desktop::is_app_page(k.uri), k.app_page) << k.uri;
        EXPECT_EQ(desktop::navigation_allowed(k.uri), k.navigable) << k.uri;
    }
}

}  // namespace

namespace {

using namespace std::chrono_literals;

TEST(Bridge, EveryDialogChoiceIsAnsweredOnceAndNothingThrows) {
    // A path that is not UTF-8 cannot cross to the page: the dialog's answer is a rejection.
    struct Case {
        bool multiple;
        std::vector<std::string> chosen;
        Answer::Kind kind;
        const char* text;
    };
    // Valid multi-byte sequences stay as text, as the expected ü shows. Each byte that does not
    // form valid UTF-8, including those of a cut-off sequence, is written as \x with two
    // upper-case hex digits. In multiple mode one bad path refuses the whole choice, and a
    // single-path dialog given two paths answers with the first.
    const Case cases[] = {
        {false, {"/home/ana/Setups/wall.xml"}, Answer::Kind::Reply, R"("/home/ana/Setups/wall.xml")"},
        {false, {"/home/ana/Bühne/wall.xml"}, Answer::Kind::Reply, R"("/home/ana/Bühne/wall.xml")"},
        {false,
         {"/home/ana/\xff/wall.xml"},
         Answer::Kind::Rejection,
         R"(The chosen path is not valid UTF-8: /home/ana/\xFF/wall.xml)"},
        {false,
         {"/x/B\xc3\xbc\xc3/ok\xe2\x82.xml"},
         Answer::Kind::Rejection,
         R"(The chosen path is not valid UTF-8: /x/Bü\xC3/ok\xE2\x82.xml)"},
        {false, {}, Answer::Kind::Reply, "null"},
        {true, {}, Answer::Kind::Reply, "null"},
        {true, {"/x/1.xml", "/x/2.xml"}, Answer::Kind::Reply, R"(["/x/1.xml","/x/2.xml"])"},
        {true,
         {"/x/1.xml", "/x/\xfe.xml"},
         Answer::Kind::Rejection,
         R"(The chosen path is not valid UTF-8: /x/\xFE.xml)"},
        {false, {"/x/1.xml", "/x/2.xml"}, Answer::Kind::Reply, R"("/x/1.xml")"},
    };
    for (const char* cmd : {"plugin:dialog|open", "plugin:dialog|save"}) {
        for (const auto& k : cases) {
            // Cases that need multiple run only for the open dialog; for save they are skipped.
            bool multiple = k.multiple && std::string_view(cmd) == "plugin:dialog|open";
            if (k.multiple && !multiple) continue;
            SCOPED_TRACE(std::string(cmd) + " " + k.text);
            Call c;
            c.run(cmd, nlohmann::json{{"options", {{"multiple", k.multiple}}}}.dump());
            ASSERT_EQ(c.dialogs.calls.size(), 1u);
            EXPECT_NO_THROW(c.dialogs.done(k.chosen));
            EXPECT_EQ(c.only().kind, k.kind);
            EXPECT_EQ(c.only().text, k.text);
            // The rejection must itself be text the page can receive.
            EXPECT_NO_THROW((void)nlohmann::json(c.only().text).dump());
        }
    }
}

TEST(Bridge, ThePageIsNeverReplacedOnceShown) {
    using desktop::Navigation;
    struct Case {
        const char* uri;
        Navigation how;
        bool page_shown;
        bool allowed;
    };
    // Before the page is shown only a Load of an allowed address passes, and Reload and History
    // are refused. Once it is shown every navigation is refused, the app page included.
    const Case cases[] = {
        {"qv://app/index.html", Navigation::Load, false, true},
        {"about:blank", Navigation::Load, false, true},
        {"https://example.com/", Navigation::Load, false, false},
        {"qv://app/index.html", Navigation::Reload, false, false},
        {"qv://app/index.html", Navigation::History, false, false},
        {"qv://app/index.html", Navigation::Load, true, false},
        {"qv://app/index.html", Navigation::Reload, true, false},
        {"qv://app/index.html", Navigation::History, true, false},
        {"about:blank", Navigation::Load, true, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(desktop::navigation_allowed(k.uri, k.how, k.page_shown), k.allowed)
            << k.uri << " " << static_cast<int>(k.how) << " " << k.page_shown;
}

std::string file_text(const std::filesystem::path& path) {
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string left_fixture() { return std::string(QV_FIXTURES) + "/commands/left.xml"; }

std::string load_args(const char* side) { return nlohmann::json{{"side", side}, {"filePath", left_fixture()}}.dump(); }

// Copies screen 101 of the left document back into the left side, which changes it. Later undo and
// dirty-state checks depend on that change.
constexpr const char* copy_wall_to_left =
    R"({"operation":{"source":{"side":"left","kind":"screen","uniqueId":"101","parentUniqueId":null},
        "targetSide":"left","collisionPolicy":"autoRenameRemap"}})";

// Another thread holds store_lock, so any command that touches the store would block. handle_call
// returns at once for every call and `released` stays false, which shows the commands were queued
// on the worker instead of run here.
TEST(Bridge, CommandsRunOffTheMainThreadInOrderAndAnswerOnIt) {
    FakeMainLoop loop;
    AppState state;
    FakeDialogs dialogs;
    desktop::CommandWorker worker(loop.poster());
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::pair<std::string, Answer>> answers;
    auto call = [&](const char* cmd, std::string args) {
        desktop::handle_call(state, worker, cmd, args, dialogs, [&, cmd](Answer a) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread) << cmd << " answered off the main thread";
            answers.emplace_back(cmd, std::move(a));
        });
    };

    // Another holder keeps the store busy, as a long copy would. A command run on the calling
    // thread would block here until the holder gives up, and `released` would be set.
    std::promise<void> held, release;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        auto lock = state.store_lock.lock();
        held.set_value();
        // wait_for caps the hold at 30 seconds, so a broken test still ends.
        release.get_future().wait_for(30s);
        released = true;
    });
    held.get_future().wait();

    call("parse_xml", load_args("left"));
    call("copy_node", copy_wall_to_left);
    call("undo", R"({"side":"left"})");
    call("undo", R"({"side":"left"})");
    call("plugin:dialog|open", "{}");
    EXPECT_FALSE(released) << "a command blocked the main thread";
    EXPECT_TRUE(answers.empty());
    // Four commands wait on the worker; the dialog call does not go through it.
    EXPECT_EQ(worker.pending(), 4u);
    // The main loop keeps running meanwhile: dialogs open and other work is served.
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"open"});
    bool served = false;
    // A task posted straight to the loop runs while the worker is stuck, so the main loop stays
    // free.
    loop.poster()([&] { served = true; });
    loop.run_one();
    EXPECT_TRUE(served);
    // The dialog answer comes first even though it was sent last, because it never waits on the
    // store.
    dialogs.done({});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "plugin:dialog|open");

    // The lock is released and its holder joined before settle, so the queued commands can take
    // the store and finish.
    release.set_value();
    holder.join();
    loop.settle(worker);

    // The second undo finds nothing to undo only because the copy and the first undo ran first.
    ASSERT_EQ(answers.size(), 5u);
    // Commands are answered in the order they were sent. Running both undos ahead of the copy
    // would make the first one fail.
    const char* order[] = {"plugin:dialog|open", "parse_xml", "copy_node", "undo", "undo"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(answers[i].first, order[i]);
    EXPECT_EQ(answers[1].second.kind, Answer::Kind::Reply) << answers[1].second.text;
    EXPECT_EQ(answers[2].second.kind, Answer::Kind::Reply) << answers[2].second.text;
    EXPECT_EQ(answers[3].second.kind, Answer::Kind::Reply) << answers[3].second.text;
    EXPECT_EQ(answers[4].second.kind, Answer::Kind::Rejection);
    EXPECT_EQ(answers[4].second.text, "Validation failed: Nothing to undo");
}

// stop has to wait for the running command, discard the queued one and free the responders it
// held. The releaser thread lets stop begin while the first command is still blocked on go_future.
TEST(Bridge, StoppingDropsAnswersForThePageThatWentAndJoinsTheRunningCommand) {
    FakeMainLoop loop;
    desktop::CommandWorker worker(loop.poster());
    std::promise<void> started, go;
    std::shared_future<void> go_future = go.get_future().share();
    std::atomic<bool> first_done{false};
    // responder captures token by value. responders_alive expires only once the worker's copies of
    // the responder are gone as well as these two.
    auto token = std::make_shared<int>(0);  // held by every responder
    std::weak_ptr<int> responders_alive = token;
    int answered = 0;
    desktop::Respond responder = [&answered, token](Answer) { ++answered; };

    worker.submit(
        [&] {
            started.set_value();
            go_future.wait();
            first_done = true;
            return Answer{Answer::Kind::Reply, "1"};
        },
        responder);
    worker.submit([] { return Answer{Answer::Kind::Reply, "2"}; }, responder);
    started.get_future().wait();
    std::thread releaser([&] { go.set_value(); });
    worker.stop();
    releaser.join();
    EXPECT_TRUE(first_done) << "stop returned before the running command ended";
    EXPECT_EQ(worker.pending(), 0u);
    token.reset();
    responder = nullptr;
    EXPECT_TRUE(responders_alive.expired()) << "stop kept responders of the page that went";

    // Whatever was posted before the stop now finds nobody to answer.
    while (true) {
        std::unique_lock lock(loop.mutex);
        if (loop.tasks.empty()) break;
        lock.unlock();
        loop.run_one();
    }
    EXPECT_EQ(answered, 0);

    // A call after the stop is still answered, once, at once.
    std::vector<Answer> late;
    // After stop, submit answers at once with a Rejection instead of running the job.
    worker.submit([] { return Answer{Answer::Kind::Reply, "3"}; }, [&](Answer a) { late.push_back(a); });
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].kind, Answer::Kind::Rejection);
    // Stopping a second time is allowed.
    worker.stop();
}

TEST(Bridge, ACommandThatThrowsIsStillAnsweredOnce) {
    FakeMainLoop loop;
    desktop::CommandWorker worker(loop.poster());
    std::vector<Answer> answers;
    // The exception's message is carried into the rejection text.
    worker.submit([]() -> Answer { throw std::runtime_error("boom"); }, [&](Answer a) { answers.push_back(a); });
    loop.settle(worker);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Rejection);
    EXPECT_NE(answers[0].text.find("boom"), std::string::npos);
}

TEST(Bridge, ACommandThatRunsOutOfMemoryIsAnsweredAndTheWorkerGoesOn) {
    FakeMainLoop loop;
    desktop::CommandWorker worker(loop.poster());
    std::vector<Answer> answers;
    // bad_alloc gets a fixed text instead of its message, and the next command still runs and
    // answers.
    worker.submit([]() -> Answer { throw std::bad_alloc(); }, [&](Answer a) { answers.push_back(a); });
    worker.submit([] { return Answer{Answer::Kind::Reply, "2"}; }, [&](Answer a) { answers.push_back(a); });
    loop.settle(worker);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Rejection);
    EXPECT_EQ(answers[0].text, "qvManager: out of memory");
    EXPECT_EQ(answers[1].text, "2");
}

TEST(Bridge, ALoadThatRunsOutOfMemoryIsRefusedAndTheChangedSideStillExports) {
    // Skipped under AddressSanitizer, whose own address-space reservation would exceed the limit.
    if (qvtest::sanitized_build()) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
    qvtest::TempDir tmp;
    const std::string large = tmp.path.string() + "/large.xml", out = tmp.path.string() + "/left.xml";
    qvtest::write_large_document(large);
    const std::string fixtures = std::string(QV_FIXTURES) + "/commands/";

    // Room for the small documents and the worker, not for the large document's tree.
    const std::string report = qvtest::in_limited_child(qvtest::address_space_in_use() + (350ull << 20), [&] {
        std::string failures;
        Call c;
        auto answer = [&](std::string_view cmd, const nlohmann::json& args) {
            c.run(cmd, args.dump());
            return c.answers.back();
        };
        answer("parse_xml", {{"side", "left"}, {"filePath", fixtures + "left.xml"}});
        answer("parse_xml", {{"side", "right"}, {"filePath", fixtures + "right.xml"}});
        const Answer copied =
            answer("copy_node", {{"operation",
                                  {{"source", {{"side", "right"}, {"kind", "screen"}, {"uniqueId", "501"}}},
                                   {"targetSide", "left"},
                                   {"collisionPolicy", "autoRenameRemap"}}}});
        if (copied.kind != Answer::Kind::Reply) failures += "copy: " + copied.text + "\n";
        // Loading the large file into the right side must fail with the out-of-memory text. The
        // left side's earlier copy must still count as unexported and must still save.
        const Answer refused = answer("parse_xml", {{"side", "right"}, {"filePath", large}});
        if (refused.kind != Answer::Kind::Rejection ||
            refused.text != "Out of memory in command `parse_xml`: the memory available ran out before it finished")
            failures += "large load: " + refused.text.substr(0, 300) + "\n";
        if (!desktop::closing_loses_work(c.state, c.worker)) failures += "the unexported change is not seen\n";
        const Answer saved = answer("save_as", {{"side", "left"}, {"outputPath", out}});
        if (saved.kind != Answer::Kind::Reply) failures += "export: " + saved.text + "\n";
        // Five answers are expected: two loads, the copy, the refused load and the save.
        if (c.answers.size() != 5) failures += "answers: " + std::to_string(c.answers.size()) + "\n";
        c.worker.stop();
        return failures;
    });
    EXPECT_EQ(report, "done\n");
    // The exported file must contain the copied screen's value, read in this process after the
    // child ends.
    EXPECT_NE(qvtest::read_file(out).find("value=\"Stage\""), std::string::npos)
        << "the export lacks the copied screen";
}

// closing_loses_work is true while a command is under way or a side has changed since it was
// loaded or exported. An undo after an export counts as a new change.
TEST(Bridge, ClosingLosesWorkWhileADocumentIsChangedOrACommandRuns) {
    Call c;
    EXPECT_FALSE(desktop::closing_loses_work(c.state, c.worker));

    c.send("parse_xml", load_args("left"));
    EXPECT_TRUE(desktop::closing_loses_work(c.state, c.worker)) << "a load under way";
    c.loop.settle(c.worker);
    c.send("parse_xml", load_args("right"));
    c.loop.settle(c.worker);
    EXPECT_FALSE(desktop::closing_loses_work(c.state, c.worker)) << "both sides freshly loaded";

    c.send("copy_node", copy_wall_to_left);
    c.loop.settle(c.worker);
    EXPECT_TRUE(desktop::closing_loses_work(c.state, c.worker)) << "left changed";

    // The process id in the name keeps concurrent test runs from sharing the file.
    auto out = std::filesystem::temp_directory_path() / ("qv_bridge_close_" + std::to_string(::getpid()) + ".xml");
    c.send("save_as", nlohmann::json{{"side", "left"}, {"outputPath", out.string()}}.dump());
    c.loop.settle(c.worker);
    std::filesystem::remove(out);
    EXPECT_FALSE(desktop::closing_loses_work(c.state, c.worker)) << "left exported";

    c.send("undo", R"({"side":"left"})");
    c.loop.settle(c.worker);
    EXPECT_TRUE(desktop::closing_loses_work(c.state, c.worker)) << "undo after the export";
    for (const auto& a : c.answers) EXPECT_EQ(a.kind, Answer::Kind::Reply) << a.text;
}

TEST(Bridge, TheDefaultExportNameIsTheLoadedFileNameWithoutItsExtension) {
    struct Case {
        const char* side;
        std::optional<std::string> path;
        const char* name;
    };
    // The file name loses its last extension, matched in any case, and gains "_export.xml"; with
    // no path the side name is used. A dot in a directory is ignored, a name that is only ".xml"
    // is kept whole, and a trailing slash leaves an empty stem, giving "_export.xml".
    const Case cases[] = {
        {"left", std::nullopt, "left_export.xml"},
        {"right", std::nullopt, "right_export.xml"},
        {"left", "/shows/main.xml", "main_export.xml"},
        {"right", "/shows/setup.final.xml", "setup.final_export.xml"},
        {"left", "/shows.2024/setup", "setup_export.xml"},
        {"left", "/shows/.xml", ".xml_export.xml"},
        {"left", "main.XML", "main_export.xml"},
        {"left", "/shows/", "_export.xml"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(desktop::default_export_name(k.side, k.path), k.name) << k.path.value_or("(no path)");
}

// What the shell gets once the page has stopped: the changed sides, then their exports, each in
// order with the commands the page sent before it went.
TEST(Bridge, AfterThePageStopsEveryChangedSideIsListedAndExportedInOrder) {
    Call c;
    auto dir = std::filesystem::temp_directory_path() / ("qv_bridge_stopped_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto right_file = dir / "setup.final.xml";
    // The right side loads a copy of the left fixture under a name with two dots, to test the
    // default export name.
    std::filesystem::copy_file(left_fixture(), right_file, std::filesystem::copy_options::overwrite_existing);
    auto out = dir / "exported.xml";

    c.send("parse_xml", load_args("left"));
    c.send("parse_xml", nlohmann::json{{"side", "right"}, {"filePath", right_file.string()}}.dump());
    c.loop.settle(c.worker);
    // Sent by the page just before it went; the list and the export queue behind it.
    c.send("copy_node", R"({"operation":{"source":{"side":"left","kind":"screen","uniqueId":"101",
        "parentUniqueId":null},"targetSide":"right","collisionPolicy":"autoRenameRemap"}})");
    std::optional<Expected<std::vector<desktop::UnexportedDoc>, std::string>> listed;
    // list_unexported and export_unexported are queued behind the pending copy, so neither runs
    // before it.
    desktop::list_unexported(c.state, c.worker, [&](auto docs) { listed = std::move(docs); });
    std::vector<std::optional<std::string>> exports;
    auto on_export = [&](std::optional<std::string> error) { exports.push_back(std::move(error)); };
    desktop::export_unexported(c.state, c.worker, "right", out.string(), on_export);
    EXPECT_FALSE(listed) << "listed before the commands under way were done";
    c.loop.settle(c.worker);

    ASSERT_TRUE(listed && *listed) << (listed ? listed->error() : "no answer");
    ASSERT_EQ((*listed)->size(), 1u);
    // Only right is listed: left was loaded and never changed, while right received the copy.
    EXPECT_EQ((*listed)->at(0).key, "right");
    EXPECT_EQ((*listed)->at(0).label, "Right");
    EXPECT_EQ((*listed)->at(0).default_name, "setup.final_export.xml");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], std::nullopt);
    std::string text = file_text(out);
    std::size_t screens = 0;
    for (auto at = text.find("<Screen "); at != std::string::npos; at = text.find("<Screen ", at + 1)) ++screens;
    // The right file, a copy of the left fixture, gains the copied screen, which must make three
    // <Screen elements.
    EXPECT_EQ(screens, 3u) << "the export lacks the copied screen:\n" << text;
    EXPECT_FALSE(desktop::closing_loses_work(c.state, c.worker)) << "the export left the side dirty";

    // A failed export says what the page's own export would say, and the side stays changed.
    c.send("undo", R"({"side":"right"})");
    c.loop.settle(c.worker);
    auto nowhere = (dir / "missing" / "out.xml").string();
    desktop::export_unexported(c.state, c.worker, "right", nowhere, on_export);
    // The page's own save_as to the same missing directory supplies the text the failed export
    // must match.
    c.send("save_as", nlohmann::json{{"side", "right"}, {"outputPath", nowhere}}.dump());
    c.loop.settle(c.worker);
    ASSERT_EQ(exports.size(), 2u);
    ASSERT_TRUE(exports[1]);
    ASSERT_EQ(c.answers.back().kind, Answer::Kind::Rejection);
    EXPECT_EQ(*exports[1], c.answers.back().text);
    EXPECT_TRUE(desktop::closing_loses_work(c.state, c.worker));
    listed.reset();
    // After the failed export right is still listed, so a failed export leaves the side marked
    // changed.
    desktop::list_unexported(c.state, c.worker, [&](auto docs) { listed = std::move(docs); });
    c.loop.settle(c.worker);
    ASSERT_TRUE(listed && *listed);
    EXPECT_EQ((*listed)->size(), 1u);
    std::filesystem::remove_all(dir);
}

TEST(Bridge, AStoreThatCannotBeReadIsSaidSoWhenThePageStops) {
    FakeMainLoop loop;
    AppState state;
    desktop::CommandWorker worker(loop.poster());
    try {
        // A throw while the guard is held poisons store_lock. list_unexported then answers with an
        // error instead of a list.
        auto guard = state.store_lock.lock();
        throw std::runtime_error("a bug while holding the lock");
    } catch (const std::runtime_error&) {}
    ASSERT_TRUE(state.store_lock.poisoned());
    std::optional<Expected<std::vector<desktop::UnexportedDoc>, std::string>> listed;
    desktop::list_unexported(state, worker, [&](auto docs) { listed = std::move(docs); });
    loop.settle(worker);
    ASSERT_TRUE(listed);
    ASSERT_FALSE(*listed);
    EXPECT_EQ(listed->error(), "Validation failed: State lock poisoned");
}

}  // namespace

namespace {

TEST(Bridge, ThePagePolicyAllowsOnlyTheAppScheme) {
    // Each directive with its sources; nothing may name another scheme, a host or inline code.
    std::map<std::string, std::vector<std::string>> directives;
    std::istringstream policy{std::string(desktop::content_security_policy)};
    for (std::string part; std::getline(policy, part, ';');) {
        std::istringstream words(part);
        std::string name;
        words >> name;
        for (std::string source; words >> source;) directives[name].push_back(source);
    }
    EXPECT_EQ(directives["default-src"], std::vector<std::string>{"'none'"});
    // Each fetch directive must list exactly "qv:", and no directive may name any source other
    // than "qv:" or 'none'.
    for (const char* fetch : {"script-src", "style-src", "img-src", "connect-src"})
        EXPECT_EQ(directives[fetch], std::vector<std::string>{"qv:"}) << fetch;
    for (const auto& [name, sources] : directives)
        for (const auto& source : sources) EXPECT_TRUE(source == "qv:" || source == "'none'") << name << " " << source;
}

}  // namespace
