#include "composer/previewstate.h"

namespace composer {

std::string TPreviewState::Ask(const std::string& Path, const std::string& Body,
                               const std::vector<std::string>& Images) {
    phase_ = TPhase::Asked;
    replaced_ = false;
    path_ = Path;
    current_ = ++previews_;
    query_ = "?" + std::to_string(current_);
    given_ = Body;
    inComposer_ = Body;
    images_ = Images;
    shown_ = {};
    tracked_ = false;
    return query_;
}

void TPreviewState::LoadAsked() {
    if (phase_ == TPhase::Asked) replaced_ = true;
}

TPreviewState::TCompletion TPreviewState::Completed(bool AtPreviewFile, const std::optional<std::string>& Search) {
    TCompletion done;
    const bool own = phase_ != TPhase::None && AtPreviewFile && (!Search || *Search == query_);
    if (phase_ == TPhase::Asked) {
        // While the preview is awaited, only its own page counts, until
        // another page is asked for: that one replaces it.
        done.read = own;
        done.ticket = current_;
        done.counts = own || replaced_;
        if (!own && replaced_) phase_ = TPhase::Left;
        return done;
    }
    // Its own page completing again keeps the first reading; any other
    // page has replaced it.
    if (!own && phase_ == TPhase::Loaded) phase_ = TPhase::Left;
    return done;
}

void TPreviewState::ShownRead(int Ticket, TPreviewPage Shown) {
    // Another preview asked for while this one was read: its page is not
    // this reading.
    if (phase_ != TPhase::Asked || Ticket != current_) return;
    shown_ = std::move(Shown);
    phase_ = TPhase::Loaded;
}

void TPreviewState::ReadFailed(int Ticket) {
    if (phase_ == TPhase::Asked && Ticket == current_) phase_ = TPhase::Left;
}

TPreviewState::TGiveBack TPreviewState::GiveBack(bool HasComposer) const {
    if (phase_ == TPhase::Asked && HasComposer) return TGiveBack::Given;
    return phase_ == TPhase::Loaded ? TGiveBack::Edited : TGiveBack::WholePage;
}

void TPreviewState::GivenBack(const std::string& Body) { inComposer_ = Body; }

bool TPreviewState::ComposerHoldsPreview(const std::string& ComposerBody) const {
    return phase_ == TPhase::Loaded && ComposerBody == inComposer_;
}

void TPreviewState::Opened(std::string Html) {
    opened_ = std::move(Html);
    tracked_ = true;
}

void TPreviewState::Saved(const std::string& Html) {
    if (tracked_) opened_ = Html;
}

}  // namespace composer
