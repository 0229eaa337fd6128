#pragma once
// The program's windows for windowed tests: made once per test binary, as the
// program makes them, over a program folder of the test's own.
#include <string>

#include "app/mainroutine.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "platform/win/pump.h"
#include "tests/support/temp_root.h"

namespace testsupport {

// A new empty program folder for the windows, which live as long as the
// test binary, and so does the folder; with a trailing "/", empty when none
// could be made.
inline std::string NewProgramFolder(const std::string& name) { return ProcessFolder("program-" + name); }

// Makes the windows over Folder and waits for their start-up step.
inline void StartProgramWindows(const std::string& folder) {
    helpers::homedir = folder;
    setenv("XDG_DATA_HOME", (folder + "userdata").c_str(), 1);  // the per-user files too
    app::CreateWindows();
    win::PumpUntil([] { return mailbox::Form1->StartupSteps > 0; }, 30000);
}

}  // namespace testsupport
