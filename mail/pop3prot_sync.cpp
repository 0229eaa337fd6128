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

bool TSyncPop3Cli::refusedLast() const {
    return FStatusCode == 500 && FLastResponse == ReplyLine() && FarewellLine(FLastResponse);
}

void TSyncPop3Cli::readWhatStands(bool WaitOnRefusal) {
    // An unfinished line is waited on only while it may still be a farewell.
    auto standing = [this] {
        const std::string_view part = StandingPart();
        return BytesWaiting() ||
               (!part.empty() && part.find('\n') == std::string_view::npos && FarewellMayBegin(part));
    };
    const int64_t limit = TimeoutMs > 0 ? TimeoutMs : static_cast<int64_t>(Timeout) * 1000;
    win::PumpUntil(
        [&] {
            return !FConnected || FOutOfStep ||
                   !(standing() || FFarewellHeld || (WaitOnRefusal && refusedLast()));
        },
        limit);
}

bool TSyncPop3Cli::ReadStandingInput() {
    ReadLinesStanding();
    readWhatStands(false);
    return true;
}

bool TSyncPop3Cli::EndedByServer() {
    // A "-ERR" reply to the last request with nothing after it may be the
    // server ending the session as it answered.
    readWhatStands(true);
    return !FConnected && !FOutOfStep && (!ServerFarewell().empty() || refusedLast());
}

}  // namespace mail
