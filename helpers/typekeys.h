#pragma once
// Typing a text as key presses into the program's own focused control.
#include <string>

namespace helpers {

// Each character as a key press and release to the control that has the
// keyboard focus in this program (nothing when none has it). Only upper-case
// letters are sent with Shift held; any other character that needs Shift goes
// as the key it sits on without it (a US layout: '!' types '1').
void typekeys(const std::string& text);

}  // namespace helpers
