// A whole POP3 session against a server that says what the input says: the
// input cut at NUL bytes is the greeting and then one answer per command
// (CAPA, USER, PASS, STAT, LIST, UIDL, TOP, RETR, a pipelined and checked
// TOP batch, DELE, QUIT). Whatever comes, every request ends, a delivered
// line holds no line end, counts and sizes are never negative, and the batch
// reports only messages it asked for, once each.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_peer.h"
#include "fuzz/fuzz_split.h"
#include "mail/pop3prot.h"

using namespace mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    FuzzScriptedPeer srv(fuzzPieces(std::string_view(reinterpret_cast<const char*>(data), size)));
    std::vector<int> answered;
    {
        TSyncPop3Cli pop;
        pop.Host = "127.0.0.1";
        pop.Port = std::to_string(srv.port());
        pop.UserName = "u";
        pop.PassWord = "p";
        pop.Timeout = 5;
        pop.OnMessageLine = [&](rtl::TObject*) { fuzzCheckLine(pop.LastResponse()); };
        pop.OnListLine = [&](rtl::TObject*) { fuzzCheckLine(pop.LastResponse()); };
        pop.OnUidlLine = [&](rtl::TObject*) {
            fuzzCheckLine(pop.LastResponse());
            if (pop.MsgNum < 0 || pop.MsgSize() < 0) __builtin_trap();
        };
        pop.OnTopAnswer = [&](rtl::TObject*, int n, bool) { answered.push_back(n); };
        auto step = [&](bool (TSyncPop3Cli::*call)()) {
            if (!pop.Connected()) return;
            try {
                (pop.*call)();
            } catch (const std::exception&) {
            }
            fuzzCheckLine(pop.LastResponse());
            if (pop.MsgCount() < 0 || pop.MsgSize() < 0) __builtin_trap();
        };
        try {
            pop.ConnectSync();
        } catch (const std::exception&) {
        }
        step(&TSyncPop3Cli::CapaSync);
        step(&TSyncPop3Cli::UserSync);
        step(&TSyncPop3Cli::PassSync);
        step(&TSyncPop3Cli::StatSync);
        pop.MsgNum = 0;
        step(&TSyncPop3Cli::ListSync);
        pop.MsgNum = 0;
        step(&TSyncPop3Cli::UidlSync);
        pop.MsgNum = 1;
        pop.MsgLines = 5;
        step(&TSyncPop3Cli::TopSync);
        step(&TSyncPop3Cli::RetrSync);
        pop.TopNums = {1, 2, 3};
        pop.TopSizes = {100, 0, 100};
        pop.PipelineDepth = 2;
        pop.CheckEvery = 2;
        step(&TSyncPop3Cli::TopBatchSync);
        if (pop.TopsSent() > pop.TopNums.size()) __builtin_trap();
        step(&TSyncPop3Cli::DeleSync);
        step(&TSyncPop3Cli::QuitSync);
        srv.stop();
    }
    std::set<int> seen;
    for (int n : answered)
        if ((n != 1 && n != 2 && n != 3) || !seen.insert(n).second) __builtin_trap();
    return 0;
}
