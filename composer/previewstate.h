#pragma once
// What the viewer knows about the page it shows, kept apart from the web
// engine: the composer's preview (which load answers it, what its page held
// as it loaded, what Save to Composer gives back) and which document may
// hold edits. The viewer hands in what happened and what the engine said;
// the state answers what to do. Nothing here asks the engine anything.
#include <optional>
#include <string>
#include <vector>

namespace composer {

// The engine's writing of a page: its body's inner HTML and the whole page.
struct TPreviewPage {
    std::string body, page;
};

class TPreviewState {
public:
    enum class TPhase {
        None,    // no preview asked for since the viewer began
        Asked,   // asked for; its page has not loaded (or is being read)
        Loaded,  // its page loaded and was read: it is the page shown
        Left,    // its page was replaced by another, or could not be read
    };

    // ---- the preview

    // A new preview of Body (the composer's body as given) with its inserted
    // images' files, written to the page Path; the query its page is asked
    // under, which no earlier preview had. Whatever was tracked for edits
    // goes: a new page comes.
    std::string Ask(const std::string& Path, const std::string& Body, const std::vector<std::string>& Images);
    // Another page was asked for in the viewer (a message, a file, a new
    // page, a step through the history). A preview still awaited is then no
    // longer the only page that may complete: the page that replaces it
    // counts, or it would never be tracked nor saved as itself.
    void LoadAsked();

    // A document completed loading. AtPreviewFile: it is the preview's file;
    // Search: the query its page reports (none: the engine could not be
    // asked, and the file alone decides, so a preview never loses its edit
    // mode for want of an answer).
    struct TCompletion {
        // False: an earlier load ending after the preview was asked for (and
        // before any other page was); it takes nothing (no edit mode, no
        // reading, no tracking).
        bool counts = true;
        // The preview's own page: read its body and hand it to ShownRead
        // (or ReadFailed) with Ticket.
        bool read = false;
        int ticket = 0;
    };
    TCompletion Completed(bool AtPreviewFile, const std::optional<std::string>& Search);
    // The reading Completed asked for. Reading runs the event loop, so by
    // now another preview may have been asked for: a reading is taken only
    // for the preview it was asked for.
    void ShownRead(int Ticket, TPreviewPage Shown);
    void ReadFailed(int Ticket);

    // What Save to Composer gives back.
    enum class TGiveBack {
        Given,      // the body as the composer gave it: the preview has not loaded
        Edited,     // the body given, changed where the shown page was edited
        WholePage,  // the page shown, whole: it is no preview's
    };
    // HasComposer: there is a composer to give the body to (a pending
    // preview with none has nothing to give back to, and is saved as any page).
    TGiveBack GiveBack(bool HasComposer) const;
    // The body went into the composer (from a preview).
    void GivenBack(const std::string& Body);
    // Whether the composer still holds what the preview gave or took back:
    // only then may its page's edits go back into it.
    bool ComposerHoldsPreview(const std::string& ComposerBody) const;

    TPhase Phase() const { return phase_; }
    const std::string& Path() const { return path_; }
    const std::string& Query() const { return query_; }
    const std::string& Given() const { return given_; }
    const std::vector<std::string>& Images() const { return images_; }
    const TPreviewPage& Shown() const { return shown_; }

    // ---- edits in the editing face

    // The document taken as it opened in the editing face (or whose edits
    // were dropped): what later writings are compared with.
    void Opened(std::string Html);
    // Nothing tracked: another page is asked for, the face changed, or the
    // document could not be read.
    void Forget() { tracked_ = false; }
    // The shown document was written out as Html: its edits are saved.
    void Saved(const std::string& Html);
    bool Tracking() const { return tracked_; }
    // Whether a document completed in the editing face is taken as opened.
    // Only a new document is: the engine may say the same one completed
    // again (twice, or after a link it refused), and by then it may be
    // edited. Marked: the document carries the mark put on the one taken.
    bool Takes(bool Marked) const { return !tracked_ || !Marked; }
    // Whether the shown document holds edits: only the one taken can (a
    // page shown since for reading holds none).
    bool Changed(bool Marked, const std::string& Now) const { return tracked_ && Marked && Now != opened_; }

private:
    TPhase phase_ = TPhase::None;
    int previews_ = 0;
    int current_ = 0;  // the number of the preview asked for last
    bool replaced_ = false;  // another page asked for since the preview
    std::string path_, query_, given_, inComposer_;
    std::vector<std::string> images_;
    TPreviewPage shown_;
    std::string opened_;
    bool tracked_ = false;
};

}  // namespace composer
