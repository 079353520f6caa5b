// qvManager: the desktop program.
#include "desktop/run.h"

int main() { return desktop::run(); }
