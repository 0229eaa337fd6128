// Test entry point: a Qt core application, so that posted messages, timers
// and socket notifiers work, then every test of the binary.
#include <QCoreApplication>

#include "tests/support/test_main.h"

int main(int argc, char** argv) { return testsupport::RunAllTestsIn<QCoreApplication>(argc, argv); }
