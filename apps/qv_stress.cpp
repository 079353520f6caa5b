// qv_stress: seeded stress runs of the copy engine, and replays of recorded failure cases.
#include <iostream>

#include "stress/cli.h"

int main(int argc, char** argv) {
    auto result = stress::cli_main(argc, argv);
    if (!result) {
        std::cerr << "qv_stress failed: " << result.error().chain_text() << "\n" << std::flush;
        return 1;
    }
    return 0;
}
