// Start-up of qvManager.
#pragma once

namespace desktop {

// Builds the shell with its dialogs, a fresh AppState and the command handler, and runs the
// event loop. Never returns: the program ends with the loop, or with status 1 when the shell
// cannot start.
[[noreturn]] void run();

}  // namespace desktop
