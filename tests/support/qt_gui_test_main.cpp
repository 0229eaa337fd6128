// Test entry point for windows and controls: a Qt widgets application on
// the offscreen platform unless the environment names another.
#include <QApplication>
#include <cstdlib>

#include "tests/support/test_main.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return testsupport::RunAllTestsIn<QApplication>(argc, argv);
}
