#include "mail/pop3prot.h"

#include "platform/win/pump.h"

namespace mail {

bool TSyncPop3Cli::Synchronize(void (TCustomPop3Cli::*Proc)()) {
    try {
        (this->*Proc)();
    } catch (...) {
        // The refusal's text, when it has one, is in ErrorMessage.
        return false;
    }
    return WaitUntilReady();
}

bool TSyncPop3Cli::WaitUntilReady() {
    return TimeoutMs > 0 ? WaitRequestMs(TimeoutMs) : WaitRequest(Timeout);
}

bool TSyncPop3Cli::EndedByServer() {
    // A "-ERR" reply to the last request with nothing after it may be the
    // server ending the session as it answered.
    auto refusedLast = [this] {
        return FStatusCode == 500 && FLastResponse == ReplyLine() && FarewellLine(FLastResponse);
    };
    const int64_t limit = TimeoutMs > 0 ? TimeoutMs : static_cast<int64_t>(Timeout) * 1000;
    win::PumpUntil(
        [&] {
            return !FConnected || FOutOfStep ||
                   !(InputPending() || BytesWaiting() || FFarewellHeld || refusedLast());
        },
        limit);
    return !FConnected && !FOutOfStep && (!ServerFarewell().empty() || refusedLast());
}

}  // namespace mail
