#include "run.h"

#include <cstdlib>
#include <iostream>

#include "bridge.h"
#include "shell.h"
#include "store.h"

namespace desktop {

void run() {
    WindowConfig config{
        .program_name = "qvManager",
        .label = "main",
        .title = "qvManager",
        .width = 1700,
        .height = 1040,
        .page = "index.html",
    };
    AppState state;
    ShellHooks hooks{
        .handle_call = [&](std::string_view cmd, std::string_view args_json, Dialogs& dialogs,
                           Respond respond) { handle_call(state, cmd, args_json, dialogs, std::move(respond)); },
        .closing_loses_work = [&] { return closing_loses_work(state); },
    };
    auto ran = run_shell(config, std::move(hooks));
    if (!ran) {
        std::cerr << "qvManager: running the application failed: " << ran.error() << std::endl;
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace desktop
