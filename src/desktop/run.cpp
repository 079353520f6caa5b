#include "run.h"

#include <cstdlib>
#include <iostream>

#include "bridge.h"
#include "shell.h"
#include "app/store.h"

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
    auto handler = [&state](std::string_view cmd, std::string_view args_json, Dialogs& dialogs, Respond respond) {
        handle_call(state, cmd, args_json, dialogs, std::move(respond));
    };
    auto ran = run_shell(config, handler);
    if (!ran) {
        std::cerr << "qvManager: running the application failed: " << ran.error() << std::endl;
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace desktop
