#include "mailbox/removerun.h"

#include <algorithm>

#include "helpers/kwutil.h"

namespace mailbox {

TRemoveReport TRemoveRun::Run(int Keep) {
    TRemoveReport report;
    TRowStore& rows = session_.Rows();
    for (int i = std::max(0, Keep); i < rows.RowCount(); ++i) {
        if (StopAsked && StopAsked()) {
            report.Stopped = true;
            break;
        }
        if (OnProgress) OnProgress("Retrieving Row " + helpers::numsep(i + 1));
        if (rows.Row(i).DeleteMark || rows.Row(i).NotFetched) continue;
        const TFetchResult got = fetch_(i);
        if (got.RowsUnusable) {
            report.RowsUnusable = true;
            break;
        }
        if (!got.Ok || got.Row < 0 || got.Row >= rows.RowCount()) continue;
        // Marked white: the message goes at the next disconnect, its page stays.
        TMsgRow& done = rows.Row(got.Row);
        done.WhiteHit = true;
        done.DeleteMark = true;
        report.Marked.push_back(done.MessageNo);
        if (session_.OnRefresh) session_.OnRefresh(got.Row);
    }
    return report;
}

}  // namespace mailbox
