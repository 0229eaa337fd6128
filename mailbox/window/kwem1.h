#pragma once
// TForm1, the mailbox window: the host list, the message list over the row
// store, the POP3 client, the timers and the configuration file. It wires
// controls to the mailbox logic (row store, decoding, filters, CSV), which
// lives in functions of its own.
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/pop3prot.h"
#include "mail/smtpprot.h"
#include "mailbox/composerport.h"
#include "mailbox/filters.h"
#include "mailbox/window/hstinf.h"
#include "mailbox/rcvdarchiver.h"
#include "mailbox/mboxsession.h"
#include "mailbox/msgfetch.h"
#include "mailbox/msgrows.h"
#include "mailbox/renderrun.h"
#include "mailbox/replyquote.h"
#include "mailbox/runstate.h"
#include "net/sslcontext.h"
#include "platform/browser/browser.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace mailbox {

// The status while a run owns the connection and the rows.
inline constexpr const char* kBusy = "Busy - please wait until the current run has ended";
// The status when a message is asked for while another is being received.
inline constexpr const char* kStillReceiving = "Please Wait - Still Receiving Message ...";

// Whether a command-line parameter asks for an unattended pull.
bool IsPullParam(const std::string& Param);

class TForm1 : public ui::TForm {
public:
    explicit TForm1(rtl::TComponent* Owner);
    ~TForm1() override;
    const char* ClassName() const override { return "TForm1"; }

    // The mailbox session the window drives: the POP3 connection, the rows,
    // the listing and the checks. Made first: the window's state below is
    // the session's.
    std::unique_ptr<TMailboxSession> Session;

    // Controls of the window.
    ui::TListView* ListView1;
    ui::TStatusBar* StatusBar1;
    ui::TComboBox* pop3host;
    ui::TEdit* Edit1;  // user name
    ui::TEdit* Edit2;  // password, shown as "*"
    ui::TLabel* Label4;
    ui::TLabel* Label1;
    ui::TBitBtn* BitBtn1;   // "&Get Emails" / "&Stop"
    ui::TBitBtn* BitBtn2;   // mark
    ui::TBitBtn* BitBtn3;   // recall
    ui::TBitBtn* BitBtn4;   // spam and white-list run
    ui::TBitBtn* BitBtn5;   // edit the spam file
    ui::TBitBtn* BitBtn6;   // edit the white file
    ui::TBitBtn* BitBtn7;   // mark what is not white
    ui::TBitBtn* BitBtn8;   // disconnect, deleting the marked messages
    ui::TBitBtn* BitBtn9;   // composer
    ui::TBitBtn* BitBtn11;  // summary window; right click: list font
    ui::TBitBtn* BitBtn12;  // viewer; right click: POP3 time-out
    ui::TButton* Button1;   // hosts window
    ui::TBitBtn* gtgdems;   // remove to folder
    ui::TBitBtn* xplor;     // open the received folder
    ui::TCheckBox* CheckBox1;
    ui::TEdit* rfint;
    ui::TUpDown* UpDown1;
    ui::TTimer* Timer1;  // auto-check
    ui::TTimer* Timer2;  // NOOP keep-alive
    ui::TTimer* Timer3;  // start-up step
    ui::TTimer* Timer4;  // close after a pull, or after a run the window was closed during
    ui::TTimer* HostsReload;  // a host list saved during a run, loaded once it ends
    // A connection gone: whether answers out of step ended it is looked at
    // from the loop, not from inside the socket's event.
    ui::TTimer* LostCheck;
    ui::TFontDialog* FontDialog1;
    net::TSslContext* SslContext1;
    mail::TSslPop3Cli* SslPop3Cli1;
    // SMTP client for sending
    // The composer's sends go through KwSendMail, which drives this client.
    mail::THtmlSmtpCli* SmtpCli1 = nullptr;
    // Makes SmtpCli1 (once), wires its events and hands it to KwSendMail.
    void SmtpStartup();
    void SmtpCli1RequestDone(rtl::TObject* Sender, mail::TSmtpRequest RqType, uint16_t ErrorCode);
    void SmtpCli1ProcessHeader(rtl::TObject* Sender, rtl::TStringList& HdrLines);
    void SmtpCli1AttachContentType(rtl::TObject* Sender, int FileNumber, std::string& FileName,
                                   std::string& ContentType);
    // (end of the SMTP client for sending)

    // State.
    TRowStore& Rows() { return Session->Rows(); }
    int RowCount() const { return Session->Rows().RowCount(); }
    std::string ProgramFolder;
    std::string PullHost;
    std::string HostsPath;
    // The runs (one owning the connection and the rows, with a message
    // fetched inside it; an archive beside it), their stop requests, what
    // waits for their end, whether they go unattended, and the summary.
    TRunState Run;
    int SortKey = 1;
    int StartupSteps = 0;  // how often the start-up step ran
    // What a "mailto:" command line asked the composer for; Cc and Bcc
    // comma-joined lists.
    std::string ComposeAddress, ComposeCc, ComposeBcc, ComposeSubject, ComposeBody;
    // The selected host's SMTP host and sender address, for the composer.
    std::string SmtpHost, SmtpFrom;

    // Life cycle and timers.
    void Timer3Timer(rtl::TObject* Sender);
    void FormCloseQuery(rtl::TObject* Sender, bool& CanClose);
    void Timer1Timer(rtl::TObject* Sender);
    void Timer2Timer(rtl::TObject* Sender);
    void Timer4Timer(rtl::TObject* Sender);
    void UpDown1Click(rtl::TObject* Sender);
    void CheckBox1Click(rtl::TObject* Sender);
    void BitBtn12ContextPopup(rtl::TObject* Sender);
    void BitBtn11ContextPopup(rtl::TObject* Sender);
    void Button1Click(rtl::TObject* Sender);
    void Button1ContextPopup(rtl::TObject* Sender);
    // The command line's first parameter: "pull:" + host entry, or a mail address.
    void ActOnCommandLine(const std::string& Param);
    // The configuration file's text: list font "|" POP3 time-out.
    void ApplyConfig(const std::string& Text);
    std::string ConfigText() const;

    // Hosts.
    // The host list from the hosts file; deferred while a run uses the
    // connection, whose mailbox the list's selection names.
    void LoadHostCombo();
    void pop3hostChange(rtl::TObject* Sender);

    // The message list.
    void ListView1Data(rtl::TObject* Sender, ui::TListItem* Item);
    void ListView1ColumnClick(rtl::TObject* Sender, ui::TListColumn* Column);
    void ListView1ColumnRightClick(rtl::TObject* Sender, ui::TListColumn* Column);
    void ListView1CustomDrawItem(rtl::TObject* Sender, ui::TListItem* Item, ui::TCustomDrawState State,
                                 bool& DefaultDraw);
    void ListView1KeyDown(rtl::TObject* Sender, uint16_t& Key, ui::TShiftState Shift);
    void ListView1DblClick(rtl::TObject* Sender);
    void ListView1Click(rtl::TObject* Sender);
    void SortByColumn(int Column);
    void SortRows();
    void FindWhiteHit(bool Backward);
    void GoUnmarkedRow(bool Backward);
    void SetDeleteMark(bool Value);
    void BitBtn2ContextPopup(rtl::TObject* Sender);
    void RefreshRow(int Index);
    void SelectRow(int Index);
    void StatusText(const std::string& Text);
    // The text of column Col (0-based) of row R.
    std::string ColumnText(int R, int Col) const;
    ui::TColor RowColour(int R) const;
    int SelectedIndex() const;
    int CountMarked() const;
    // Whether a long run (retrieval, marking, deletion, a fetch) owns the
    // connection and the lists; an archive owns neither.
    bool RunActive() const { return Run.Active(TOwned::Connection); }
    // The selected host and user name: which mailbox the rows belong to.
    std::string Account() const { return pop3host->Text() + "\n" + Edit1->Text(); }
    // Whether the rows' message numbers still name the same messages in
    // the present session (checked by UIDL, else by LIST sizes); unknown
    // when the server could not be asked.
    using TRowsCheck = mailbox::TRowsCheck;
    TRowsCheck RowsStillValid();

    // Retrieval.
    // Connects and logs in; on a refused login the connection is closed
    // again and LoginRefused tells it from an unreachable server.
    bool Pop3Connect();
    bool LoginRefused() const { return Session->LoginRefused(); }
    bool Pop3Command(const std::string& Text);
    // Why the last failed connection or command failed, as the server or
    // the connection said it.
    const std::string& Pop3Failure() const { return Session->Failure(); }
    void BitBtn1Click(rtl::TObject* Sender);
    // False when marked messages could not be deleted; their rows and marks
    // are then kept for the next try.
    bool EraseMarkedAndQuit();
    void BitBtn8Click();
    void BitBtn8ContextPopup(rtl::TObject* Sender);
    void ShowConnState();
    void CommsLogAppend(const std::string& Text);
    // The session's trace: the communications log and the status line.
    void SessionDisplay(const std::string& Msg);

    // Spam and white lists.
    void BitBtn4Click(rtl::TObject* Sender);
    void BitBtn5Click(rtl::TObject* Sender);
    void BitBtn6Click(rtl::TObject* Sender);
    void BitBtn7Click(rtl::TObject* Sender);

    // CSV export.
    void BitBtn1ContextPopup(rtl::TObject* Sender);
    bool ExportTheCsv();

    // What the last retrieval achieved.
    TRunReport LastRun;

    static constexpr const char* kDefaultQuoteStyle =
        "background-color:silver; border:7px ridge red; padding:12px; margin-left:2px; width:90%;";

    // composer
    // The composer as this window drives it (composerport.h); it is
    // attached through the port the program gives it (MakeComposerPort).
    using TComposerPort = mailbox::TComposerPort;
    TComposerPort* Composer = nullptr;
    void BitBtn9Click(rtl::TObject* Sender);
    void BitBtn9ContextPopup(rtl::TObject* Sender);
    // The selected mailbox's template (MailboxTemplatePath).
    std::string TemplatePath();
    void ComposeNew(const std::string& To, const std::string& Subject, const std::string& Body,
                    const std::string& Cc = {}, const std::string& Bcc = {});
    // The composer's send has ended and its outcome has been told: a close
    // asked for meanwhile goes ahead.
    void ComposerSendEnded();
    void ShowComposer(bool ClearLists);
    // The start-up step's part for the composer: shown and hidden once, its
    // account, the check-list dialog's size, the quote style, the message key,
    // and the "mailto:" command line Param (as ActOnCommandLine read it).
    void StartComposer(const std::string& Param);
    // Gives the composer the selected host's account when it changed.
    void SyncComposerAccount();
    std::string ComposerAccount;  // the account the composer was last given
    void bindComposer();

    // reply and forward
    ui::TBitBtn* BitBtn10 = nullptr;  // reply; right click: reply to all
    ui::TBitBtn* BitBtn13 = nullptr;  // forward
    enum TReplyMode { rmReply = 1, rmReplyAll = 2, rmForward = 3 };
    // The quote of a received page (replyquote.h).
    using TQuoted = mailbox::TQuoted;
    // The files the rendering of the row whose page is PagePath saved
    // (replyquote.h); none when no row has it.
    std::vector<std::string> SavedFilesOfPage(const std::string& PagePath) const;
    // The quote of a page of this mailbox, in the composer's block style.
    TQuoted BuildQuotedBody(const std::string& Page, const std::vector<std::string>& OwnFiles);
    // The mailbox's template with the quote of Page before its body end
    // ("Forwarding :-" for a forward); Html is the whole body.
    TQuoted QuoteInTemplate(const std::string& Page, bool Forward, const std::vector<std::string>& OwnFiles);
    // Reply, reply to all or forward of the selected row.
    void ReplyToRow(int Mode);
    void BitBtn10Click(rtl::TObject* Sender);
    void BitBtn10ContextPopup(rtl::TObject* Sender);
    void BitBtn13Click(rtl::TObject* Sender);
    void bindReply();

private:
    void buildControls();
    void buildList();
    void bindEvents();
    // Selects a row a walk found, or says none was.
    void goToFound(int Row);
    void dropMarks(const std::string& Why);
    void wireSession();
    // The selected host entry and its credentials, for the session.
    void syncAccount();
    void retrieve(TRunReport& Report);
    bool askRanges(int Count, std::string& Ranges);
    void openPatternFile(const std::string& Name);
    void selectedHostToCredentials();
    // Shows the progress and status a run left waiting.
    void flushProgress();
    // A command refused while a run lasts: said in the status line, never in
    // a box (a box would hold the run back until it was closed), and kept in
    // sight until the run ends.
    void refuseBusy(const std::string& Note);
    // A press of the button that starts a run of Kind and stops it: stops
    // that run when it is going, refuses while another is; true when the
    // run may start.
    bool pressStartsRun(TRunKind Kind);
    // Run's after-run hook, once the last run has ended: a host chosen
    // meanwhile, a disconnect asked for meanwhile, the status line back
    // from a refusal.
    void afterRun();

    std::string lastSearch_;
    std::vector<THostFields> hostRows_;  // the host list's rows, as the file gave them
    int rememberedSelection_ = 0;
    TThrottle progressGate_{50};
    std::string pendingStatus_, pendingCounters_;
    std::string busyNote_;  // the refusal the status line shows while a run lasts
    bool refused_ = false;  // a refusal was shown since the last run ended

    // message loading and showing
public:
    // The message viewer as this window drives it. Until the viewer window
    // carries these itself, the window keeps them: the viewer's form (none:
    // hidden), its browser, the page it shows and that page's row.
    struct TViewer {
        ui::TForm* Form = nullptr;
        browser::TBrowser* Browser = nullptr;
        std::string PagePath;  // the viewer's file-name line
        int Row = -1;
        // Puts the viewer in its reading face: navigation bar, browse mode.
        std::function<void()> Browse;
        // Before the program quits: a page edited since it was opened or
        // saved is saved, dropped or kept as the person answers; false
        // keeps it, and the program with it.
        std::function<bool()> AskToSaveEdits;
        // Whether it holds such a page (asking nothing).
        std::function<bool()> PageChanged;
        bool Visible() const { return Form && Form->Visible(); }
        bool HoldsEdits() const { return Visible() && PageChanged && PageChanged(); }
        // Before another page goes into the shown viewer: false when the
        // person keeps the edited page there, and nothing is to be loaded.
        // Unattended, nobody is asked and an edited page stays.
        bool MayReplacePage(bool Unattended = false) const {
            if (Unattended) return !HoldsEdits();
            return !Visible() || !AskToSaveEdits || AskToSaveEdits();
        }
        // The page takes the viewer's keys (Home and End scroll it), not
        // the first control in the tab order.
        void FocusPage() const {
            if (Browser) Browser->SetFocus();
            else if (Form) Form->SetFocus();
        }
    };
    TViewer Viewer;
    // Row R's page (R -1: the selected row), fetched and rendered unless it
    // exists or Reload asks again; with Show it goes to the viewer or the
    // desktop's browser. False when there is no page at the end.
    bool LoadMessage(int R, bool Reload, bool Show);
    // Why the last LoadMessage gave no page, for the caller's report.
    const std::string& LoadFailure() const { return lastLoad_.Failure; }
    // A fetched message is being rendered on its own thread; meanwhile the
    // window's events go on.
    bool Rendering() const { return renderRun_.Waiting(); }
    // Enter and Ctrl+Enter: the page, with a report when there is none.
    void OpenMessage(bool Reload);
    void ListView1KeyUp(rtl::TObject* Sender, uint16_t& Key, ui::TShiftState Shift);
    void BitBtn11Click(rtl::TObject* Sender);
    void BitBtn12Click(rtl::TObject* Sender);
    void shwmmohntContextPopup(rtl::TObject* Sender, ui::TPoint MousePos, bool& Handled);
    // Puts the companion windows beside this one, once in the process.
    void PlaceCompanionWindows();
    // The screen line under the main window's buttons and the list's header:
    // windows placed over the main window start there, so that every button
    // stays in reach.
    int UnderButtons() const;
    // Remove to folder: pages for the rows below the top ones, marked to go.
    void gtgdemsClick(rtl::TObject* Sender);
    void xplorClick(rtl::TObject* Sender);
    // Right click: archive the received pages older than 30 days, or stop
    // the archiving that runs.
    void xplorContextPopup(rtl::TObject* Sender, ui::TPoint MousePos, bool& Handled);
    void ArchiveRcvd(const TArchiveRequest& Request);
    std::unique_ptr<zip::TArkivolt> Arkivolt1;
    // The received-messages folder of the selected mailbox.
    std::string RcvdFolder() const;
    // The summary of row R: its title line and its text.
    std::string SummaryTitle(int R) const;
    // The viewer's caption for row R's page ("*Deleted* " before a marked row's subject).
    std::string ViewerCaption(int R) const;
    std::string SummaryText(int R) const;

private:
    // Row R's page fetched and rendered (TMessageFetch) unless it exists and
    // Reload does not ask again, the viewer showing it coming; lastLoad_
    // says how it went.
    TFetchResult fetchRow(int R, bool Reload);
    void showInViewer(int R);
    // Asks about the viewer's edited page before row R's message takes its
    // place. The window's events go on under the question (a check may
    // refill or sort the list): the row that holds the same message once it
    // is answered, or -1 when the page is kept or the message is gone.
    int rowAfterAsking(int R, bool Unattended = false);
    // Runs Step, under which the window's events go on: the row that then
    // holds row R's message, or -1 when Step refused or the message is gone.
    int rowAfter(int R, const std::function<bool()>& Step);
    // The viewer's own page Name (program folder), written when missing or
    // Always, shown in the viewer.
    bool showNotice(const std::string& Name, const std::string& Heading, const std::string& Text, bool Always);
    // Row R's message could not be had: the viewer says why (LoadFailure).
    void showFailure(int R);
    bool composerPlaced_ = false;  // the composer's first place is set
    void placeComposer();
    std::string retainAnswer_ = "20";
    // How the last load went: why there is no page, and whether the rows
    // were found no longer to match the server (the person was told).
    TFetchResult lastLoad_;
    TRenderRun renderRun_;
    int32_t renderMessageNo_ = 0;  // the message being rendered
    bool renderForView_ = false;   // for the user, who may choose another row meanwhile
};

extern TForm1* Form1;

}  // namespace mailbox
