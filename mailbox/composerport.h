#pragma once
// The composer and the mailbox window, each as the other sees it. The
// composer knows the window only through TComposerMailbox, which the
// program gives it once both are made: a composer without one has no
// mailbox window behind it, and the commands that need the window's small
// windows (the find dialog, the text window, the check-list pick) say that
// they are not available.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailbox/replyquote.h"

namespace ui {
class TRichEdit;
}

namespace mailbox {

class TForm1;

// The composer as the mailbox window drives it.
class TComposerPort {
public:
    virtual ~TComposerPort() = default;
    // A new message: To, Cc, Bcc, Subject and Body in place, Reply-To empty.
    virtual void NewMessage(const std::string& To, const std::string& Cc, const std::string& Bcc,
                            const std::string& Subject, const std::string& Body) = 0;
    // The same with Cc and Bcc empty.
    void NewMessage(const std::string& To, const std::string& Subject, const std::string& Body) {
        NewMessage(To, "", "", Subject, Body);
    }
    virtual void ClearLists() = 0;
    // Shown, the body focused and its placeholder selected.
    virtual void ShowComposer() = 0;
    virtual void HideComposer() = 0;
    // The selected host's SMTP host, sender address and credentials.
    virtual void SetAccount(const std::string& Host, const std::string& From, const std::string& User,
                            const std::string& Password) = 0;
    virtual void SetQuoteStyle(const std::string& Style) = 0;
    // The key of enciphered mail.
    virtual std::string MessageKey() const = 0;
    // A reply or forward: the fields, the body, the two lists as given
    // (captions refreshed) and utf-8, as received pages are written in it.
    struct TReplyFields {
        std::string To, Cc, Subject, Body;
        std::vector<std::string> Attachments, Images;
        std::vector<std::string> AttachmentNames, ImageNames;  // beside Attachments and Images, as in TQuoted
    };
    virtual void ReplyMessage(const TReplyFields& Fields) = 0;
    // The sender address and the quote block's CSS declarations.
    virtual std::string FromAddress() const = 0;
    virtual std::string QuoteStyle() const = 0;
    // The spell checker's files, all in the per-user folder (its main
    // dictionary copied there from the program folder when missing).
    virtual void SetupSpelling(const std::string& ProgramFolder, const std::string& UserFolder) = 0;
    // A changed message is offered to be saved as a draft; false when
    // it could not be saved (reported) and is still unsaved.
    virtual bool OfferDraft() = 0;
    // Whether the composer's send is running (its outcome not yet told).
    virtual bool Sending() const = 0;
    // The message shown in the viewer, in edit mode (Preview).
    virtual void Preview() = 0;
};

// The mailbox window as the composer reaches it.
class TComposerMailbox {
public:
    virtual ~TComposerMailbox() = default;

    // The composer the window drives from now on; null: none. A port that
    // goes takes its composer with it.
    virtual void Attach(TComposerPort* Composer) = 0;
    // The composer's send has ended and its outcome has been told: a close
    // of the window asked for meanwhile goes ahead.
    virtual void SendEnded() = 0;
    // A received page (the text Page of the file PagePath) as the window
    // quotes it into the mailbox's template, with the files the page's
    // rendering saved, while the window's viewer shows; none when it is
    // hidden or the window has gone.
    virtual std::optional<TQuoted> QuoteBesideViewer(const std::string& Page, const std::string& PagePath) const = 0;

    // The window's small windows the composer uses; each call does nothing
    // (false, none) when its window is not there.
    enum TSmallWindow { FindDialog, TextWindow, CheckList };
    virtual bool Has(TSmallWindow Window) const = 0;
    // The find dialog asks for a text (ShowOptions: with the letter-case
    // and whole-word boxes); true on OK with Text set.
    virtual bool AskFind(const std::string& Caption, const std::string& Prompt, bool ShowOptions,
                         std::string& Text) = 0;
    // The text the find dialog searched for last.
    virtual std::string LastFind() const = 0;
    // Searches the rich edit from its selection with the find dialog's settings.
    virtual void FindIn(ui::TRichEdit& Edit) = 0;
    // The text window shows the file Path under Caption.
    virtual bool ShowFile(const std::string& Caption, const std::string& Path) = 0;
    // The text window ends whatever it shows.
    virtual void CloseText() = 0;
    // The text window edits Text modally under Caption, with Details as its
    // title line: the edited text on Save, none on Cancel (or no window).
    virtual std::optional<std::string> EditText(const std::string& Caption, const std::string& Details,
                                                const std::string& Text) = 0;
    // The check-list dialog's pick of one of Names (at least MinWidth
    // wide): its index, -1 for none.
    virtual int PickOne(const std::string& Caption, const std::string& Label, const std::vector<std::string>& Names,
                        int MinWidth) = 0;
    // A pick on screen comes to the front.
    virtual void PickerToFront() = 0;
};

// The port over Form, for the composer to hold; it outlives Form safely (a
// port whose window has gone does nothing).
std::unique_ptr<TComposerMailbox> MakeComposerPort(TForm1& Form);

}  // namespace mailbox
