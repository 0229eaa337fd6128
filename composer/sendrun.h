#pragma once
// The composer's send without its window: the checks, the questions, the
// one call of the send routine, and what follows from its outcome (the
// sent copy, the address book, the sent log). The message is read from a
// holder (the composer window, or a test's fields); every question and
// message goes through a prompter, so a test drives the whole send.
#include <functional>
#include <string>

#include "composer/sendmsg.h"
#include "helpers/kwsendmail.h"

namespace composer {

// Where the message being sent is written.
class TSendHolder {
public:
    virtual ~TSendHolder() = default;
    // The fields as they stand.
    virtual TMessageFields Fields() const = 0;
    // The body's range [Start, Start + Length) becomes Text (its title
    // following the subject, its declaration naming the chosen set).
    virtual void ReplaceBody(size_t Start, size_t Length, const std::string& Text) = 0;
    // The character set Name is chosen.
    virtual void ChooseCharset(const std::string& Name) = 0;
    // The send is running (the Send button waits) or over.
    virtual void Busy(bool Running) = 0;
    // The sent log's line, as the log file gets it.
    virtual void Logged(const std::string& Line) = 0;
    // The send routine's result, for the status line.
    virtual void Status(const std::string& Result) = 0;
    // Addresses went into the address book.
    virtual void AddressesLearnt() = 0;
    // The message F counts as saved (a sent copy holds it); an empty F: as unsaved.
    virtual void Keep(const TMessageFields& F) = 0;
    // The send routine was called and the send is over, its outcome told;
    // also when the routine broke off with an exception.
    virtual void Ended() = 0;
};

// Every question the send asks and every message it tells.
class TSendPrompter {
public:
    virtual ~TSendPrompter() = default;
    // A field is missing or wrong: Problem says which and why.
    virtual void FieldProblem(const TFieldProblem& Problem) = 0;
    // Nothing goes, for the reason Text.
    virtual void Refused(const std::string& Text) = 0;
    // Yes/No questions: true for Yes.
    virtual bool Ask(const std::string& Question) = 0;
    // A file of the send (the sent copy, the address book) could not be written.
    virtual void FileProblem(const std::string& Text) = 0;
    // The send's outcome when it is not simply "sent and kept": Text says
    // it; Sent when the message went (its copy or addresses were not kept).
    virtual void Outcome(const std::string& Text, bool Sent) = 0;
};

// Asked when the body speaks of an attachment and there is none.
inline constexpr const char* kForgotAttachment = "Have you Forgotten to Attach a File";

// How a send ended.
enum class TSendEnd {
    Running,        // another send of this run is still running: nothing done
    FieldProblem,   // a field is missing or wrong
    CannotEncrypt,  // files with enciphering
    AddAttachment,  // the person forgot an attachment: the add dialog is next
    NotInUtf8,      // the set cannot hold the body and the person said no
    Sent,           // the send routine ran: Outcome says how it went
};

struct TSendReport {
    TSendEnd End = TSendEnd::Running;
    TFieldProblem Problem;  // with FieldProblem
    // With Sent: the routine's result and its outcome, the fields sent, and
    // whether the sent copy, the address book and the sent log were written.
    std::string Result;
    helpers::TSendOutcome Outcome = helpers::TSendOutcome::Failed;
    TMessageFields Message;
    std::string CopyPath;
    bool CopyKept = false, BookKept = false, Logged = false;
};

// The sent copy (Folder "sent") or a draft of F, in its folder under the
// program folder; the path, or empty and Why said.
std::string SaveMessageCopy(const std::string& Folder, const TMessageFields& F, std::string& Why);

// Adds each address of Text to the address book (one line a person, as it
// reads back into To). False and Error set when the book could not take
// them; Added tells whether one went in.
bool LearnAddresses(const std::string& Text, const std::string& Key, bool& Added, std::string& Error);

class TSendRun {
public:
    TSendRun(TSendHolder& Holder, TSendPrompter& Prompter) : holder_(Holder), prompter_(Prompter) {}

    // The blocking send routine: the program's own unless replaced.
    std::function<std::string(const TSendArgs&)> SendRoutine;
    // The key of enciphered mail and of the address book.
    std::string MailKey, AddressBookKey;
    // The quote block's style: a mention of attachments inside the quote does not count.
    std::string QuoteStyle;

    // The send of the message as it stands.
    TSendReport Run();
    // Whether a send is running (its outcome not yet told).
    bool Running() const { return running_; }

private:
    TSendHolder& holder_;
    TSendPrompter& prompter_;
    bool running_ = false;
};

}  // namespace composer
