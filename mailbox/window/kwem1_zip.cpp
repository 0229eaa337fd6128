// Archiving of received pages: TForm1's right-click on the received-folder
// button, which asks for the options and drives the run.
#include <ctime>
#include <string>

#include "helpers/kwutil.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/window/kwutzp.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

void TForm1::xplorContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    Handled = true;
    if (Run.Holds(TRunKind::Archive)) {
        Run.RequestStop(TOwned::Folder);
        return;
    }
    const std::string folder = RcvdFolder();
    TOldPages pages = OldPages(folder, rtl::Now());
    kwutzp->Caption = "Pelliwox - Options for Archiving Received Emails Older than 30 Days";
    if (pages.Names.empty()) return;
    if (kwutzp->zpfnm->Text().empty()) {
        kwutzp->zpfnm->Text = DefaultArchiveName(ProgramFolder, Edit1->Text(), ::time(nullptr));
        kwutzp->OpenDialog3->InitialDir = ProgramFolder;
    }
    kwutzp->zpspn->Text = std::to_string(pages.SplitBytes());
    kwutzp->zpmax->Text = std::to_string(pages.SplitFiles());
    kwutzp->zpspnChange(kwutzp->zpspn);
    if (kwutzp->ShowModal() != ui::mrOk) return;
    TArchiveRequest request;
    request.Folder = folder;
    request.BaseDir = ProgramFolder;
    request.Files = std::move(pages.Names);
    request.ZipName = rtl::Trim(kwutzp->zpfnm->Text());
    request.Password = kwutzp->zppswd->Text();
    request.Method = kwutzp->Method();
    request.MaxFiles = static_cast<int>(rtl::StrToInt64Def(rtl::Trim(kwutzp->zpmax->Text()), 0));
    request.Threshold = rtl::StrToInt64Def(rtl::Trim(kwutzp->zpspn->Text()), 0);
    request.Level = kwutzp->Level();
    request.OneGo = kwutzp->chnkit->Checked();
    ArchiveRcvd(request);
}

void TForm1::ArchiveRcvd(const TArchiveRequest& request) {
    // The status comes back however the run ends, once it is over.
    const std::string status = StatusBar1->Panels[0]->Text;
    TScopeExit restore([this, status] { StatusText(status); });
    TRunState::TScope run(Run, TRunKind::Archive);
    TRcvdArchiver archiver(*Arkivolt1);
    archiver.Status = [this](const std::string& s) {
        StatusText(s);
        ui::Application->ProcessMessages();
    };
    archiver.StopRequested = [this] { return Run.StopRequested(TOwned::Folder); };
    const std::string report = archiver.Run(request);
    // A window closing meanwhile waits for nobody: the report goes to the
    // error log, where what was packed and what stayed can still be read.
    if (Run.Requested(TRunRequest::Close)) helpers::errlog(report);
    else if (archiver.OpenFailed) helpers::errreport(report);
    else if (kwdsply) kwdsply->ShowReport(report);
}

}  // namespace mailbox
