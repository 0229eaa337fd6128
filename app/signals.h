#pragma once
// What every process of the program sets first, the pull's and the
// windows' alike.
namespace app {

// A write past the file size limit (ulimit -f, a limit set that way) fails
// with EFBIG, and one to a pipe or socket whose reader has gone with EPIPE:
// each is reported as the failure of that write, as a full disk is, where
// the signal's default would end the process with everything unsaved.
void IgnoreWriteSignals();

}  // namespace app
