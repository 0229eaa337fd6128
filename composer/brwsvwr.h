#pragma once
// The message viewer and HTML editor: the mailbox window's rendered pages,
// the composer's preview in edit mode, and the editing commands by id.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composer/previewstate.h"
#include "mailbox/mailboxport.h"
#include "platform/browser/browser.h"
#include "platform/rtl/dateutils.h"
#include "platform/speech/speech.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"

namespace browser {
class TWebBrowser;
}

namespace composer {

// The editing commands by name and id, in the command list's order.
struct TViewerCommand {
    const char* name;
    int id;
};
extern const TViewerCommand kViewerCommands[];
extern const int kViewerCommandCount;
// The row of Id in kViewerCommands (the first carrying it), or -1.
int ViewerCommandRow(int Id);
// Whether the command list offers Command: those with no counterpart on
// this engine are left out.
bool ViewerCommandOffered(const TViewerCommand& Command);
// The id the command list runs for Command.
int ViewerCommandId(const TViewerCommand& Command);

// The parameter of an editing command, as the command bar's parameter text
// gives it: "true"/"false" (any case) a Boolean, "#..." unchanged, anything
// else "ctl" + the next element number + " " + the text (the counter goes up).
struct TViewerParam {
    bool isBool = false;
    bool flag = false;
    std::string text;
};
TViewerParam BuildViewerParam(const std::string& Parm, int& Counter);

// The saved page without the engine's form of the template's placeholder
// and without the empty document type.
std::string StripPlaceholderTags(const std::string& Html);
// The saved page as the composer's body: "{~" and "~}" back to "<" and ">",
// and each inserted image's file URL, which the preview showed, back to
// "cid:IMAGEn". References stay as the page writes them ("&amp;" is the
// text "&"), so the body holds what the page showed.
std::string SavedPageToBody(const std::string& Page, const std::vector<std::string>& Images = {});
// The body handed back to the composer after Preview. Given is the body the
// composer gave; Shown and Edited the engine's writing of the page's body
// (its inner HTML) as it loaded and as it stands, ShownPage and EditedPage
// of the whole page. Nothing edited gives back Given unchanged. An edit
// outside the body's content (the body's own direction, say) gives back the
// whole EditedPage. Otherwise the lines the edit touched come from Edited
// and the rest from Given, when Given's body has as many lines as Shown (the
// page keeps each line break as a text node); when it has not, the whole of
// Edited (EditedPage if Given had its own html or body element). Line
// breaks take Given's form.
std::string PreviewBodyBack(const std::string& Given, const TPreviewPage& Shown, const TPreviewPage& Edited,
                            const std::vector<std::string>& Images = {});
// The composer's body as the preview page: each SRC="cid:IMAGEn" (any case)
// pointing at the n-th inserted image's file.
std::string PreviewPageText(const std::string& Body, const std::vector<std::string>& Images);

// Why a page may not be saved over the file Path: its owner made it
// read-only, or the saver may not write it; "" when it may (or there is no
// file yet). Decided by the file's mode, whoever saves (the superuser
// too), and by the saver's access.
std::string ReadOnlyPageReason(const std::string& Path);

class Tbrwsvwr : public ui::TForm {
public:
    explicit Tbrwsvwr(rtl::TComponent* owner);
    ~Tbrwsvwr() override;
    const char* ClassName() const override { return "Tbrwsvwr"; }

    // The document browser as the mailbox window drives it; the engine
    // starts on first use, so a run that never shows a page never starts it.
    browser::TBrowser* curbrw;
    // The engine itself (started if need be).
    browser::TWebBrowser& Web();
    // Starts the engine, and makes its view's parts ahead (the window made,
    // not shown), once the program's main window is on the screen and
    // drawn: its start holds the window's thread (seconds on a busy
    // machine), which a person should not meet when first pressing Viewer.
    void StartEngineWhenIdle();
    // Where a link the engine hands out goes: a page (an HTML attachment) to
    // the desktop's browser as the copy without scripts, anything else to
    // the desktop's opener (documents only).
    static bool OpenOutside(const std::string& url);

    // The mailbox window the viewer moves through, marks and replies in
    // (none: the list buttons do nothing). The viewer registers itself with
    // it, and leaves it as it goes.
    void ConnectMailbox(std::unique_ptr<mailbox::TMailboxPort> Port);
    mailbox::TMailboxPort* Mailbox() const { return mailbox_.get(); }

    ui::TPanel* Panel2;  // navigation bar
    ui::TPanel* Panel3;  // command bar
    ui::TPanel* BrowserPanel;
    ui::TStatusBar* StatusBar1;
    ui::TEdit* fnm;  // the page's file; Tag: its list row (-1: none)
    ui::TButton *BitBtn1, *bck, *nxt, *prt, *fnd, *del, *hb, *hn, *rply, *saybtn, *BitBtn13;
    ui::TListBox* cmdlis;
    ui::TListBox* idms;
    ui::TComboBox* parm;
    ui::TButton *pfm, *svbtn, *Send, *emoti, *psyn;
    // The page's background colour (from the colour dialog) and printing on
    // paper (right click: the print preview).
    ui::TButton *BGColBtn, *PrintBtn;
    ui::TPopupMenu* PopupMenu1;  // the inserts, controls and modes behind psyn

    // The emoji page in place of the document (made with the document's
    // browser); Timer1 pastes the pick 400 ms after the page's link.
    browser::TWebBrowser* embrow = nullptr;
    ui::TTimer* Timer1;
    // Set once the emoji page's own load has begun: later navigations are picks.
    bool EmojiArmed = false;
    // The emoji page's file date when it was last loaded.
    static rtl::TDateTime EmojiPageDate;

    bool EditOnLoad = false;
    bool EditMode = false;
    std::string PendingLink;
    std::string FindText;
    // Element numbers handed out to inserted elements.
    static int ElementCounter;

    // Runs editing command Id on the shown page; the command's result code,
    // 0 without a page (new and open need none). A command the engine lacks
    // or the page refused is said in the status bar.
    int ExecCommand(int Id);

    void curbrwStatusTextChange(const std::string& Text);
    void curbrwNewWindow2(const std::string& Url, bool& Cancel);
    void curbrwDocumentComplete(const std::string& Url);
    // Shows the emoji page in place of the document, or the document again.
    void emotiClick();
    // Loads the emoji page beside the program unless it is the one loaded
    // already (same file date).
    void LoadEmojiPage();
    void embrowBeforeNavigate2(const std::string& Url, bool& Cancel);
    void Timer1Timer();
    // One step back or forward through the page's history, once an edited
    // page may go (the person is asked): the viewer's Back and Forward, its
    // navigation buttons and the mouse's history buttons.
    void HistoryStep(bool Forward);
    void bckClick(bool Any);
    void nxtClick(bool Any);
    void delClick(bool Recall);
    // Reply and forward act on the shown message, which is the list's
    // selected row once its page has loaded.
    void ReplyClick(mailbox::TMailboxPort::TReply Mode);
    // The top (or the bottom) of the shown page; nothing without a page.
    void ScrollPageTo(bool End);
    // The more-options menu under the Mode button, the parameter line
    // taking the keys.
    void psynClick();
    void pfmClick();
    // The colour dialog; the colour chosen becomes the parameter of the
    // background colour command.
    void BGColBtnClick();
    // The composer's sender address pasted into the page where the caret is.
    void InsertSenderAddress();
    void fnmClick();
    // Print preview: the page as PDF beside the program, opened on the desktop.
    void prtClick();
    // Prints the page on paper after the print dialog; the page set-up's
    // orientation and margins carry into it.
    void PrintPage();
    // Asks for the printed page's orientation and margins.
    void PageSetup();
    // Saves the edited page into the composer's body; false when it could
    // not (reported).
    bool svbtnClick();
    // Sends the edited page through the composer's send, once the save has
    // put it into the body; a failed save sends nothing and says so.
    void SendClick();
    // The composer's preview: its body as the preview page, opened here in
    // edit mode with the command bar. False when it could not be shown
    // (reported). Without Activate a viewer already shown stays where it is
    // and the keys where they are.
    bool ShowPreview(const std::string& Body, const std::vector<std::string>& Images, const std::string& Subject,
                     bool Activate = true);

    // Whether the page in the editing face was changed since it was opened,
    // made or saved.
    bool PageChanged();
    // Before the page goes (Close, OPEN, NEW): a changed page is saved,
    // dropped or kept as the person answers. False: keep it (cancelled, or
    // the save did not happen).
    bool AskToSaveEdits();

    // The face for a received message: the navigation bar instead of the
    // command bar, browse mode, no edit mode pending from a preview.
    void ReadingFace();

    // Reading aloud: the selected text of the page, or what the user types.
    std::string PhraseToSay(const std::string& Caption);
    void saybtnClick();
    // Watches the reading in the background and tells its failure.
    ui::TTimer* SayTimer;
    void SayTimerTimer();
    // The next installed voice, wrapping round.
    void saybtnContextPopup();
    // The voice object, made on first use (tests make one with a WAV sink).
    std::function<std::unique_ptr<speech::TSpVoice>()> MakeVoice;
    speech::TSpVoice* Voice() const { return voice_.get(); }
    // Lets the voice go; the next reading makes a new one.
    void DropVoice() {
        voice_.reset();
        Voices.clear();
    }
    std::vector<speech::TVoiceToken> Voices;
    static int VoiceIndex;
    static std::string LastPhrase;

    // Lays the navigation and command bars' controls out in as many rows as
    // the window's width needs, so none is ever cut off.
    void LayoutBars();

private:
    // How Print is pressed for the print preview (Preview) or the printer.
    std::string printClick(bool Preview) const;
    // Asks for the value command Id needs when the parameter gave none;
    // false when the user cancelled. Commands that need none answer true.
    bool AskCommandValue(int Id, std::string& Value);
    // The commands that ask the user first or show what they find.
    int FontCommand();
    int ViewSource();
    int OpenPage();
    // Writes the page as it stands: an edited local page to its own file,
    // anything else (or with Ask) where the user chooses.
    int SavePage(bool Ask);
    int ReplaceCommand();
    // Copies the selected picture's file (or the page's background
    // picture's) where the user chooses.
    int SavePicture(bool Background);
    int ShowProperties();
    int AboutEngine();
    int ListBlockFormats();
    void makeNavBar();
    void makeCommandBar();
    // The emoji browser, made on first use, hidden.
    browser::TWebBrowser& emoji();
    void showEmoji(bool Show);
    std::unique_ptr<browser::TWebBrowser> emoji_;
    bool shownOnce_ = false;
    // The voice, made on first use; null (reported) when there is none.
    speech::TSpVoice* voice();
    std::unique_ptr<speech::TSpVoice> voice_;
    void makePopupMenu();
    std::vector<ui::TControl*> navControls_, cmdControls_;
    std::unique_ptr<browser::TWebBrowser> web_;
    std::unique_ptr<browser::TBrowser> lazy_;
    std::unique_ptr<mailbox::TMailboxPort> mailbox_;
    // The composer's preview and the edits of the page in the editing face.
    TPreviewState preview_;
    // The set to write the shown page in: the one it declares where the
    // engine read it so, else the one the engine read it in.
    std::string pageCharset(const std::string& Html);
};

extern Tbrwsvwr* brwsvwr;

}  // namespace composer
