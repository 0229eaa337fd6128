#include "app/signals.h"

#include <csignal>

namespace app {

void IgnoreWriteSignals() {
    // Ignored, not handled: an ignored signal stays ignored across exec, so
    // the window program "pelliwox" starts in its place keeps it too.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace app
