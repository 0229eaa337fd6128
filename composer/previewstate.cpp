#include "composer/previewstate.h"

namespace composer {

std::string TPreviewState::Ask(const std::string& Path, const std::string& Body,
                               const std::vector<std::string>& Images) {
    phase_ = TPhase::Asked;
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

void TPreviewState::Drop() {
    phase_ = TPhase::None;
    path_.clear();
    query_.clear();
    given_.clear();
    inComposer_.clear();
    images_.clear();
    shown_ = {};
}

TPreviewState::TCompletion TPreviewState::Completed(bool AtPreviewFile, const std::optional<std::string>& Search) {
    TCompletion done;
    const bool own = phase_ != TPhase::None && AtPreviewFile && (!Search || *Search == query_);
    if (phase_ == TPhase::Asked) {
        // While the preview is awaited, only its own page counts.
        done.counts = own;
        done.read = own;
        done.ticket = current_;
        return done;
    }
    // Its own page completing again keeps the first reading; any other
    // page has replaced it.
    if (!own && phase_ == TPhase::Loaded) phase_ = TPhase::Left;
    return done;
}

void TPreviewState::ShownRead(int, TPreviewPage Shown) {
    shown_ = std::move(Shown);
    phase_ = TPhase::Loaded;
}

void TPreviewState::ReadFailed(int) {
    if (phase_ == TPhase::Asked) phase_ = TPhase::Left;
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
