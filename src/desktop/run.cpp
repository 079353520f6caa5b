/*
 * Wires the program together: it builds the window configuration, the app state, a reply framer
 * and a command worker, then runs the shell with hooks that route page calls, close checks and
 * export requests into that state and worker. The hooks capture these locals by reference, which
 * holds because run_shell returns before any of them is destroyed.
 */
#include "run.h"

#include <iostream>

#include "bridge.h"
#include "shell.h"
#include "app/store.h"
#include "worker.h"

namespace desktop {

int run() {
    WindowConfig config{
        .program_name = "qvManager",
        .label = "main",
        .title = "qvManager",
        .width = 1700,
        .height = 1040,
        .page = "index.html",
    };
    AppState state;
    ReplyFramer framer;  // outlives the worker that uses it
    CommandWorker worker(post_to_main);
    ShellHooks hooks{
        .handle_call =
            [&](std::string_view cmd, std::string_view args_json, HeldPayloads held, Accepts accepts, Dialogs& dialogs,
                Respond respond) {
                handle_call(state, worker, cmd, args_json, dialogs, std::move(respond), &framer, held, accepts);
            },
        .closing_loses_work = [&] { return closing_loses_work(state, worker); },
        .page_closing = [&] { worker.stop(); },
        .list_unexported = [&](UnexportedDone done) { list_unexported(state, worker, std::move(done)); },
        .export_doc = [&](const std::string& key, const std::string& path,
                          ExportDone done) { export_unexported(state, worker, key, path, std::move(done)); },
    };
    auto ran = run_shell(config, std::move(hooks));
    // Runs whether or not the shell started; stop is idempotent, so calling it after page_closing
    // already did is harmless.
    worker.stop();
    if (!ran) {
        std::cerr << "qvManager: running the application failed: " << ran.error() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace desktop
