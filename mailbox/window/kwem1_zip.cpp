// Archiving of received pages: TForm1's right-click on the received-folder
// button, which asks for the options and drives the run.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/window/kwutzp.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

void TForm1::xplorContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    Handled = true;
    if (ArchiveRun.Active()) {
        ArchiveRun.RequestStop();
        return;
    }
    const std::string folder = RcvdFolder();
    const double cutoff = rtl::Now() - 31;
    // The cutoff as a day number, whatever the locale's decimal point.
    char spec[64] = "-";
    const auto done = std::to_chars(spec + 1, spec + sizeof spec - 1, cutoff, std::chars_format::fixed, 6);
    const std::string listing = helpers::dirlist(folder, "*.*", std::string(spec, done.ptr), "", "");
    std::vector<std::string> names;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = std::min(listing.find("\r\n", at), listing.size());
        if (end > at) names.push_back(listing.substr(at, end - at));
        at = end + 2;
    }
    kwutzp->Caption = "Pelliwox - Options for Archiving Received Emails Older than 30 Days";
    if (names.empty()) return;
    if (kwutzp->zpfnm->Text().empty()) {
        char day[16];
        const time_t now = ::time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        std::strftime(day, sizeof day, "%Y%m%d", &tm);
        kwutzp->zpfnm->Text =
            ProgramFolder + "pelliwox_rcvd_" + RcvdFolderPath(Edit1->Text(), ProgramFolder, true) + "_" + day + ".zip";
        kwutzp->OpenDialog3->InitialDir = ProgramFolder;
    }
    int64_t total = 0;
    const std::string base = folder.size() > 1 && folder.back() == '/' ? folder : folder + "/";
    for (const auto& n : names) total += std::max<int64_t>(0, helpers::filesize64(base + rtl::Trim(n)));
    kwutzp->zpspn->Text = total > 2000000000LL ? "2000000000" : "0";
    kwutzp->zpmax->Text = names.size() > 25000 ? "25000" : "0";
    kwutzp->zpspnChange(kwutzp->zpspn);
    if (kwutzp->ShowModal() != ui::mrOk) return;
    TArchiveRequest request;
    request.Folder = folder;
    request.BaseDir = ProgramFolder;
    request.Files = std::move(names);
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
    TRunState::TScope run(ArchiveRun, TRunKind::Archive);
    TRcvdArchiver archiver(*Arkivolt1);
    archiver.Status = [this](const std::string& s) {
        StatusText(s);
        ui::Application->ProcessMessages();
    };
    archiver.StopRequested = [this] { return ArchiveRun.StopRequested(); };
    const std::string report = archiver.Run(request);
    if (archiver.OpenFailed) helpers::errreport(report);
    else if (kwdsply) kwdsply->ShowReport(report);
}

}  // namespace mailbox
