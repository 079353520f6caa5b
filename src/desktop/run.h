// Start-up of qvManager.
#pragma once

namespace desktop {

// Builds the shell with its dialogs, a fresh AppState and the command handler, and runs the
// event loop. Returns the exit status, 0 when the loop ends, 1 when the shell cannot start,
// after the store is gone (and any tree it was freeing on a second thread with it).
int run();

}  // namespace desktop
