#pragma once
// A client of the tests' own, wired to the blocking send routine as the
// mailbox window wires its client, and made the routine's client.
#include "helpers/kwsendmail.h"
#include "mail/smtpprot.h"

namespace kwtest {

inline void UseAsSendClient(mail::THtmlSmtpCli& client) {
    client.OnRequestDone = [](rtl::TObject*, mail::TSmtpRequest r, uint16_t e) { helpers::smtpresult(r, e); };
    client.OnProcessHeader = [](rtl::TObject*, rtl::TStringList& h) { helpers::addsendhdrs(h); };
    client.OnAttachContentType = [](rtl::TObject*, int n, std::string& f, std::string& t) {
        helpers::sendattachtype(n, f, t);
    };
    helpers::setsendclient(&client);
}

}  // namespace kwtest
