// The message: addresses, header lines, Date and Message-ID, the DATA
// transfer line by line, writing to a file, and the plain message writer
// of TSmtpCli with its attachments.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <utility>

#include "mail/addrlist.h"
#include "mail/mimeutils.h"
#include "mail/smtpprot.h"
#include "net/wsocket_bind.h"
#include "platform/rtl/sysutils.h"

namespace mail {

using rtl::IntToStr;

namespace {

constexpr win::UINT WM_SMTP_DATA_NEXT = win::WM_USER + 2;
constexpr int kLineBufferSize = 100001;
constexpr int kMaxBodyLine = 99999;
// The message goes out in blocks of about this size: few writes, and the
// next block is made only once the socket has taken the last, so memory
// stays bounded whatever the size of the message.
constexpr size_t kDataBlock = 64 * 1024;
// A text line longer than this breaks the mail line limit; such a text
// goes quoted-printable, whose lines are short.
constexpr size_t kMaxTextLine = 998;
const char* const kMailer = "X-Mailer: EVQ SMTP Component V2.55";

// The longest encoded word that fits beside a header name of this length
// on a line of 78 (or 40, for names longer than that leaves).
size_t WordRoom(size_t NameLength) { return 78 - std::min<size_t>(NameLength + 1, 38); }

std::mt19937& randomGenerator() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

// A line of the message as it goes out: every line break in it (CR LF, a
// lone CR, a lone LF) becomes CR LF, and each resulting line that starts
// with a period gets one more, so no line of the message can end it and
// nothing in it can read as a command.
std::string wireLines(const std::string& Line) {
    std::string out;
    out.reserve(Line.size() + 2);
    for (size_t i = 0; i < Line.size(); ++i) {
        const char c = Line[i];
        // Reads each line in turn and adds it to a list that is returned only after all of them
        // pass, so one missing path or directory throws and leaves the attached files as they
        // were; blank entries are dropped.
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += "\r\n";
        // A CR directly followed by LF is one break, not two: "a\r\nb" and "a\rb" both give
        // "a\r\nb", while "a\n\rb" gives two breaks and so an empty line between.
        if (c == '\r' && i + 1 < Line.size() && Line[i + 1] == '\n') ++i;
    }
    DotEscape(out);
    return out;
}

bool hasOverlongLine(const rtl::TStringList& Lines) {
    for (const auto& l : Lines)
        if (l.size() > kMaxTextLine) return true;
    // Works on the lines as split, not on the joined text, so a single line of 999 characters is
    // enough to switch the body to quoted-printable.
    return false;
}

}  // namespace

uint32_t SmtpRandom(uint32_t Below) {
    // Draws evenly from 0 to Below - 1 with a generator seeded once per process; Below 0 yields 0
    // rather than an empty range.
    return Below == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, Below - 1)(randomGenerator());
}

const char* SmtpEncodingName(TSmtpDefaultEncoding Enc) {
    static const char* const names[] = {"7bit", "8bit", "quoted-printable", "base64"};
    // Indexes the table by the enum's value, so Enc must be one of the four values 0 to 3, in the
    // order 7bit, 8bit, quoted-printable, base64.
    return names[Enc];
}

std::vector<std::string> QuotedPrintableLines(std::string_view Line) {
    // The encoded text holds no line breaks of its own: every CR LF in it
    // is a soft break.
    const std::string encoded = SplitQuotedPrintableString(EncodeQuotedPrintable(Line));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = encoded.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(encoded.substr(start, p - start));
    // The text after the last soft break, or all of it when there is none, so the vector is never
    // empty and element 0 always exists.
    lines.push_back(encoded.substr(start));
    return lines;
}

// ---------------------------------------------------------------- addresses

void ParseEmail(const std::string& Src, std::string& Friendly, std::string& Email) {
    // Only the first mailbox counts, with any group opened into its members; an empty or
    // unreadable list clears both outputs.
    const std::vector<TMailAddress> all = ListMailboxes(ReadAddressList(Src));
    Friendly.clear();
    Email.clear();
    if (all.empty()) return;
    Friendly = all.front().Name;
    Email = all.front().Address;
}

void TCustomSmtpClient::RcptNameAdd(const std::string& ToList, const std::string& CcList,
                                    const std::string& BccList) {
    // To, Cc and Bcc are read in that order, and each group is opened into its members, so every
    // mailbox becomes its own recipient.
    for (const std::string* list : {&ToList, &CcList, &BccList})
        for (const TMailAddress& m : ListMailboxes(ReadAddressList(*list))) FRcptName.Add(MailboxText(m));
}

// ---------------------------------------------------------------- Date and Message-ID

std::string TimeZoneBiasText(int Bias) {
    const int a = Bias < 0 ? -Bias : Bias;
    // Bias is in minutes and is subtracted from local time, so the sign is the reverse of Bias:
    // 300 gives "-0500" and -60 gives "+0100".
    std::string s = rtl::Format("-%.2d%.2d", a / 60, a % 60);
    if (Bias < 0) s[0] = '+';
    return s;
}

std::string Rfc822DateTime(rtl::TDateTime t) {
    return rtl::FormatDateTime("ddd, d mmm yyyy hh\":\"nn\":\"ss", t) + " " +
           TimeZoneBiasText(rtl::LocalBiasMinutes(t));
}

std::string GenerateMessageID() {
    // A UTC timestamp down to milliseconds, then a period, then four 4-digit hex values from 0 to
    // 0x7FFE (16 digits), then "@" and the local host name.
    std::string id = rtl::FormatDateTime("yyyymmddhhnnsszzz", rtl::NowUTC()) + ".";
    for (int i = 0; i < 4; ++i) id += rtl::IntToHex(SmtpRandom(0x7FFF), 4);
    return id + "@" + net::LocalHostName();
}

// ---------------------------------------------------------------- header

char TCustomSmtpClient::HeaderEncoding() const { return DefaultEncoding == smtpEncBase64 ? 'B' : 'Q'; }

std::string TCustomSmtpClient::BuildAddressHeader(const std::string& Keyword, const std::string& Value) const {
    // A display name with characters that need encoding becomes encoded words sized for this
    // header's name; any other name is written as a quoted phrase.
    const auto phrase = [&](const std::string& name) {
        return HeaderNeedsEncoding(name)
                   ? HeaderText(name, CharSet, HeaderEncoding(), PhraseSpecials(), WordRoom(Keyword.size()))
                   : QuotedPhrase(name);
    };
    const auto mailbox = [&](const TMailAddress& m) {
        // An entry the parser faulted, or one with no name, is written back as the parser gave it,
        // with no phrase added.
        if (!m.Fault.empty() || m.Name.empty()) return MailboxText(m);
        return phrase(m.Name) + " <" + m.Address + ">";
    };
    std::string joined;
    for (const TAddressItem& item : ReadAddressList(Value)) {
        if (!joined.empty()) joined += ", ";
        if (!item.IsGroup) {
            joined += mailbox(item.Members.front());
            continue;
        }
        // A group's name of plain words goes bare, as readers expect it.
        const bool plain = !item.Group.empty() && std::all_of(item.Group.begin(), item.Group.end(), [](char c) {
            // Only letters, digits, the atom specials and spaces count as plain; a name with any
            // other character, such as a period or quote, goes through phrase().
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-/=?^_`{|}~ ", c);
        });
        joined += (plain ? item.Group : phrase(item.Group)) + ":";
        // Group members follow the colon, separated by ", ": group "Team" with a and b becomes
        // "Team: a, b;", and an empty group becomes "Team:;".
        for (size_t i = 0; i < item.Members.size(); ++i) joined += (i ? ", " : " ") + mailbox(item.Members[i]);
        joined += ";";
    }
    return rtl::Trim(Keyword) + " " + rtl::Trim(joined);
}

void TCustomSmtpClient::AddAddressHeader(const char* Keyword, const std::string& Value) {
    const std::string value = rtl::Trim(Value);
    if (value.empty()) return;
    // Always through the builder: the entries are read and written back
    // as a header writes them (commas between, names quoted or encoded).
    FHdrLines->Add(BuildAddressHeader(Keyword, Value));
}

std::string TCustomSmtpClient::SubjectLine() const {
    const std::string subject = rtl::Trim(HdrSubject);
    // WordRoom(8) leaves 69 characters for each encoded word beside "Subject:".
    const std::string line = "Subject: " + HeaderText(subject, CharSet, HeaderEncoding(), TSysCharSet(), WordRoom(8));
    // Folds the line only to test it; the unfolded line is returned, and FinishHeaderLines folds
    // it again later.
    if (HeaderLineSafe(FoldHeader(line))) return line;
    // A word too long for any line: encoded words can be cut anywhere.
    std::string words;
    for (const std::string& w : EncodeHeaderWords(subject, CharSet, HeaderEncoding(), TSysCharSet(), WordRoom(8)))
        words += (words.empty() ? "" : " ") + w;
    return "Subject: " + words;
}

void TCustomSmtpClient::CheckHeaderValues() {
    const struct {
        const char* name;
        // References, not copies: the checks read the current members, so any value set before
        // Data is checked.
        const std::string& value;
    } values[] = {{"From", HdrFrom},       {"To", HdrTo},         {"Cc", HdrCc},
                  {"Reply-To", HdrReplyTo}, {"Return-Path", HdrReturnPath}, {"Subject", HdrSubject},
                  {"Sender", HdrSender},   {"character set", CharSet},   {"sender address", FromName}};
    // Runs before anything is built or sent, so a bad value throws while no DATA command is out.
    for (const auto& v : values) CheckHeaderValue(v.name, v.value);
    // Recipients are checked too, since each becomes a RCPT line of its own.
    for (const std::string& r : FRcptName) CheckHeaderValue("recipient", r);
}

void TCustomSmtpClient::CheckHeaderValue(const char* Name, const std::string& Value) {
    // A line break would end the header line early and start one of the
    // value's own (a Bcc, say); a NUL ends it for many readers.
    if (Value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return;
    RaiseError(RecordFailure(std::string("The ") + Name +
                             " holds a line break or NUL byte: the message was not sent"));
}

void TCustomSmtpClient::FinishHeaderLines() {
    for (int i = 0; i < FHdrLines->Count(); ++i) {
        std::string line = (*FHdrLines)[i];
        line = FoldHeader(line);
        if (!HeaderLineSafe(line)) {
            // The header name, cut at 40 characters, for the error text; a line with no colon also
            // gives its first 40 characters.
            const std::string name = line.substr(0, std::min(line.find(':'), size_t{40}));
            RaiseError(RecordFailure("The header line " + name +
                                     " holds a line break, a NUL byte or a word too long for a line: the "
                                     "message was not sent"));
        }
        FHdrLines->Put(i, line);
    }
}

void TCustomSmtpClient::BuildHeader() {
    // Resets the line counters every time, so a second message starts again at the first header
    // line and the first body line.
    if (!FHdrLines) FHdrLines = std::make_unique<rtl::TStringList>();
    FHdrLines->Clear();
    FBodyLineNum = 0;
    FMoreLines = true;
    FItemIndex = -1;
    // With OwnHeaders the list stays empty, not even getting the blank separator line, so the body
    // lines must carry the whole header.
    if (OwnHeaders) return;
    AddAddressHeader("Reply-To:", HdrReplyTo);
    AddAddressHeader("Return-Path:", HdrReturnPath);
    AddAddressHeader("From:", HdrFrom);
    AddAddressHeader("To:", HdrTo);
    AddAddressHeader("Cc:", HdrCc);
    FHdrLines->Add(SubjectLine());
    // With no Sender set, the From address is used.
    AddAddressHeader("Sender:", rtl::Trim(HdrSender).empty() ? HdrFrom : HdrSender);
    FHdrLines->Add("Mime-Version: 1.0");
    FHdrLines->Add("Content-Type: " + FContentTypeText + "; charset=\"" + CharSet + "\"");
    FHdrLines->Add("Date: " + Rfc822DateTime(rtl::Now()));
    if (HdrPriority != smtpPriorityNone) {
        static const struct {
            const char* priority;
            const char* msMail;
        } words[] = {{"", ""},           {"urgent", "High"},    {"urgent", "High"},
                     {"Normal", "Normal"}, {"non-urgent", "Low"}, {"non-urgent", "Low"}};
        FHdrLines->Add("X-Priority: " + IntToStr(HdrPriority));
        FHdrLines->Add(std::string("Priority: ") + words[HdrPriority].priority);
        FHdrLines->Add(std::string("X-MSMail-Priority: ") + words[HdrPriority].msMail);
    }
    FMessageID = GenerateMessageID();
    FHdrLines->Add("Message-ID: <" + FMessageID + ">");
    if (ConfirmReceipt) AddAddressHeader("Disposition-Notification-To:", HdrFrom);
    FHdrLines->Add(kMailer);
    // The handler runs before the fold and check, so any line it adds or changes is also folded
    // and rejected if unsafe.
    TriggerProcessHeader(*FHdrLines);
    FinishHeaderLines();
    // The empty line that ends the header is added after the check.
    FHdrLines->Add("");
}

void TCustomSmtpClient::TriggerProcessHeader(rtl::TStringList& HdrLines) {
    if (OnProcessHeader) OnProcessHeader(this, HdrLines);
}

void TCustomSmtpClient::TriggerHeaderLine(std::string& Line, int Size) {
    if (OnHeaderLine) OnHeaderLine(this, Line, Size);
}

void TCustomSmtpClient::TriggerGetData(int LineNum, std::string& MsgLine, int MaxLen, bool& More) {
    // With no handler the body is empty: the first request already ends it.
    if (OnGetData) OnGetData(this, LineNum, MsgLine, MaxLen, More);
    else More = false;
}

// ---------------------------------------------------------------- transfer

void TCustomSmtpClient::Data() {
    // In stream mode there is no server, so the readiness, security and connection checks are left
    // out.
    const bool toStream = SendMode == smtpToStream;
    if (toStream && !FOutStream) throw SmtpException("SendMode smtpToStream writes through SendToFile");
    if (!toStream) {
        CheckReady();
        RequireSecure("the message");
        if (!FConnected) throw SmtpException("SMTP component not connected");
    }
    CheckHeaderValues();
    // The order matters: PrepareEMail decides the encoding and boundary that the header lines are
    // rewritten with as they go out.
    PrepareEMail();
    BuildHeader();
    FFctPrv = smtpFctData;
    // Writing to the stream starts at once; on a socket the lines go only after the server answers
    // DATA with 354.
    if (toStream) DataNext();
    else ExecAsync(smtpData, "DATA", {354}, &TCustomSmtpClient::DataDone);
}

void TCustomSmtpClient::DataDone() {
    // A DATA refused by the server ends the request with that code, and no line is sent.
    if (FRequestResult != 0) {
        TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
        return;
    }
    DataNext();
}

bool TCustomSmtpClient::TransferLive() const {
    return SendMode == smtpToStream ? FOutStream != nullptr : FConnected;
}

void TCustomSmtpClient::DataNext() {
    if (!TransferLive()) {
        FWSocket->OnDataSent = nullptr;
        return;
    }
    std::string block;
    bool more = true;
    try {
        std::string line;
        // Adds whole lines until the block reaches 64 KiB, so a block can run past kDataBlock by
        // up to one line.
        while (more && block.size() < kDataBlock) {
            more = NextDataLine(line);
            if (more) block.append(line).append("\r\n");
        }
    } catch (const std::exception& E) {
        WriterFailed(E);
        return;
    }
    // Checked again because the handlers called while the block was made can abort and close the
    // connection or the stream.
    if (!TransferLive()) {  // the writer aborted
        FWSocket->OnDataSent = nullptr;
        return;
    }
    SendDataBlock(block, more);
}

bool TCustomSmtpClient::NextDataLine(std::string& Line) {
    // FItemIndex starts at -1, so every header line, the blank one included, is sent before the
    // first body line is asked for.
    if (FItemIndex + 1 < FHdrLines->Count()) {
        ++FItemIndex;
        Line = (*FHdrLines)[FItemIndex];
        TriggerHeaderLine(Line, kLineBufferSize);
    } else {
        if (!FMoreLines) return false;
        ++FBodyLineNum;
        Line.clear();
        // The handler clears FMoreLines to end the body; the line it returns in that call is not
        // sent.
        TriggerGetData(FBodyLineNum, Line, kMaxBodyLine, FMoreLines);
        if (!FMoreLines) return false;
    }
    Line = wireLines(Line);
    TriggerDataLine();
    if (OnDisplay) TriggerDisplay("> " + Line);
    return true;
}

void TCustomSmtpClient::SendDataBlock(const std::string& Block, bool More) {
    // Any mode other than socket only also writes the block to the stream, so a mode that is
    // neither copies the message to the stream as well as sending it.
    if (SendMode != smtpToSocket && FOutStream) FOutStream->WriteString(Block);
    if (SendMode == smtpToStream) {
        // The next block is asked for through the window's message queue, so a large message is
        // written one block per message, not all within this call.
        if (More) win::PostMessage(FWindowHandle, WM_SMTP_DATA_NEXT, 0, 0);
        else FinishData();
        return;
    }
    if (More) {
        // The next block is made only when the socket reports this one sent, through
        // WSocketDataSent.
        FWSocket->OnDataSent = [this](rtl::TObject*, uint16_t) { WSocketDataSent(); };
        FWSocket->SendStr(Block);
        return;
    }
    // The last lines and the end mark leave in one write.
    FWSocket->PutStringInSendBuffer(Block);
    FinishData();
}

void TCustomSmtpClient::WSocketDataSent() {
    SetState(smtpInternalReady);
    DataNext();
}

void TCustomSmtpClient::FinishData() {
    FWSocket->OnDataSent = nullptr;
    // Closes the output stream and fires its end event; in stream mode that completes the message,
    // with no end mark.
    if (SendMode != smtpToSocket) EndSendToStream();
    if (SendMode == smtpToStream) return;
    SetState(smtpInternalReady);
    // Sends the lone period that ends DATA and expects 250 for the message.
    ExecAsync(smtpData, ".", {250}, nullptr);
}

void TCustomSmtpClient::WriterFailed(const std::exception& E) {
    // A message missing a part is never handed to the server as complete:
    // the transfer stops without the final period and the request fails.
    LocalError(std::string("500 Message not sent: ") + rtl::ExceptionClassName(E) + ": " + E.what(),
               SMTP_LOCAL_ERROR);
    TriggerDisplay("! " + FLastResponse);
    FWSocket->OnDataSent = nullptr;
    EndWriter();
    if (SendMode != smtpToSocket) EndSendToStream();
    if (SendMode != smtpToStream) FailAndAbort(SMTP_LOCAL_ERROR);
}

void TCustomSmtpClient::EndSendToStream() {
    // Resetting the pointer closes the file before the handler runs, so the handler can open it.
    FOutStream.reset();
    if (OnEndSendToStream) OnEndSendToStream(this);
}

// The second parameter is ignored.
void TCustomSmtpClient::SendToFile(const std::string& FileName, int) {
    if (SendMode != smtpToStream) throw SmtpException("SendToFile requires SendMode smtpToStream");
    if (FileName.empty()) throw SmtpException("File name not specified");
    FOutStream.reset();
    // fmCreate creates the file or truncates an existing one.
    FOutStream = std::make_unique<rtl::TFileStream>(FileName, rtl::fmCreate);
    try {
        Data();
    } catch (...) {
        FOutStream.reset();  // a message refused before its first line leaves no file open
        throw;
    }
}

// ---------------------------------------------------------------- plain writer

TSmtpCli::TSmtpCli(rtl::TComponent* owner) : TCustomSmtpClient(owner) {}

TSmtpCli::~TSmtpCli() = default;

void TSmtpCli::CopyExistingFiles(const rtl::TStringList& Value, rtl::TStringList& Into) {
    rtl::TStringList files;
    for (const auto& entry : Value) {
        const std::string path = rtl::Trim(entry);
        if (path.empty()) continue;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            throw SmtpException("File not found '" + path + "'");
        files.Add(path);
    }
    Into.Clear();
    Into.AddStrings(files);
}

void TSmtpCli::SetEmailFiles(const rtl::TStringList& Value) { CopyExistingFiles(Value, FEmailFiles); }

void TSmtpCli::EndWriter() {
    // Closes any attachment being encoded, so a message cut short or started again leaves no file
    // open.
    EndFileEncBase64(FEncodeStream);
    FFileStarted = false;
}

void TSmtpCli::PrepareEMail() {
    EndWriter();
    FBodyFlag = true;
    FEmailFileIndex = 0;
    FGetDataLineNum = 0;
    FClosingQueued = false;
    // Works on a copy of DefaultEncoding, which can be raised for this message only.
    FMsgEncoding = DefaultEncoding;
    FTrimLines = true;
    FWrapLines = WrapMessageText;
    FMsgLines.Clear();
    FMsgLines.AddStrings(MessageLines());
    FMsgLineIndex = 0;
    FWrapPos = 1;
    FMsgText = FMsgLines.Text();
    // FMsgTextPos is 1-based; 0 marks an empty text with nothing left to encode.
    FMsgTextPos = FMsgText.empty() ? 0 : 1;
    const bool unencoded = FMsgEncoding == smtpEnc7bit || FMsgEncoding == smtpEnc8bit;
    // A 7bit or 8bit body goes quoted-printable when it has 8-bit characters that are not allowed,
    // or when any line is longer than 998 characters.
    if (!FMsgText.empty() && unencoded &&
        ((!Allow8bitChars && NeedsEncoding(FMsgText)) || hasOverlongLine(FMsgLines)))
        FMsgEncoding = smtpEncQuotedPrintable;
    FMimeLines.Clear();
    if (FEmailFiles.Count() == 0) {
        FMimeBoundary.clear();
        return;
    }
    // The boundary carries the time only to the minute.
    FMimeBoundary = "= Multipart Boundary " + rtl::FormatDateTime("mmddyyhhnn", rtl::Now());
    // These preamble and first-part lines are queued, and PlainWriterLine sends them before the
    // body text.
    FMimeLines.Add("This is a multipart MIME message.");
    FMimeLines.Add("");
    FMimeLines.Add("--" + FMimeBoundary);
    FMimeLines.Add("Content-Type: " + FContentTypeText + "; charset=\"" + CharSet + "\"");
    FMimeLines.Add(std::string("Content-Transfer-Encoding: ") + SmtpEncodingName(FMsgEncoding));
    FMimeLines.Add("");
}

void TSmtpCli::TriggerHeaderLine(std::string& Line, int Size) {
    if (!FMimeBoundary.empty()) {
        // With attachments, the Content-Type header is replaced by multipart/mixed with the
        // boundary, on two lines; the text's own type and encoding are in the first part instead.
        if (rtl::StartsText("Content-Type:", Line))
            Line = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + FMimeBoundary + "\"";
    } else if (rtl::StartsText("Content-Type: text", Line) && FMsgEncoding != smtpEnc7bit) {
        // Without attachments, a text Content-Type gets a Content-Transfer-Encoding line joined to
        // it, unless the body is 7bit.
        Line += std::string("\r\nContent-Transfer-Encoding: ") + SmtpEncodingName(FMsgEncoding);
    }
    TCustomSmtpClient::TriggerHeaderLine(Line, Size);
}

void TSmtpCli::TriggerGetData(int, std::string& MsgLine, int, bool& More) { PlainWriterLine(MsgLine, More, true); }

bool TSmtpCli::TextLeft() const {
    // Base64 encodes the whole text as one, so its progress is a position in FMsgText, not a line
    // index.
    if (FMsgEncoding == smtpEncBase64) return FMsgTextPos > 0 && FMsgTextPos <= static_cast<int>(FMsgText.size());
    return FMsgLineIndex < FMsgLines.Count();
}

std::string TSmtpCli::DoGetMsgTextLine() {
    // Each call gives one base64 line of at most 76 characters and moves FMsgTextPos past the
    // bytes it used.
    if (FMsgEncoding == smtpEncBase64) return Base64EncodeEx(FMsgText, 76, FMsgTextPos);
    const std::string& line = FMsgLines[FMsgLineIndex];
    if (FMsgEncoding == smtpEncQuotedPrintable) {
        ++FMsgLineIndex;
        std::vector<std::string> pieces = QuotedPrintableLines(line);
        // Only the first encoded line is returned; the rest are queued in FMimeLines, which
        // PlainWriterLine empties before asking for the next text line.
        for (size_t i = 1; i < pieces.size(); ++i) FMimeLines.Add(pieces[i]);
        return pieces[0];
    }
    std::string out;
    if (FWrapLines) {
        static const TSysCharSet breaking(" \t,-.");
        // Returns the next piece of at most 76 characters, broken at a space, tab, comma, hyphen
        // or period, and moves FWrapPos; the line is finished once FWrapPos passes its end.
        out = EvqWrapTextEx(line, "", breaking, 76, TSysCharSet(), FWrapPos);
        if (FWrapPos > static_cast<int>(line.size())) {
            ++FMsgLineIndex;
            FWrapPos = 1;
        }
    } else {
        out = line;
        ++FMsgLineIndex;
    }
    return FTrimLines ? rtl::Trim(out) : out;
}

void TSmtpCli::PlainWriterLine(std::string& MsgLine, bool& More, bool AskCaller) {
    // Sources in order: queued lines, the message text, the caller's lines (when AskCaller), the
    // current attachment, the next attachment, the closing boundary, then the end.
    More = true;
    while (true) {
        if (FMimeLines.Count() > 0) {
            MsgLine = FMimeLines[0];
            FMimeLines.Delete(0);
            return;
        }
        if (FBodyFlag) {
            if (TextLeft()) {
                MsgLine = DoGetMsgTextLine();
                return;
            }
            if (AskCaller) {
                bool more = true;
                MsgLine.clear();
                // Once the text is used up, the caller's handler can add further body lines; its
                // first false ends that phase for good.
                TCustomSmtpClient::TriggerGetData(++FGetDataLineNum, MsgLine, kMaxBodyLine, more);
                if (more) return;
            }
            FBodyFlag = false;
        }
        if (FFileStarted) {
            bool moreData = false;
            MsgLine = DoFileEncBase64(FEncodeStream, moreData);
            if (!moreData) {
                EndWriter();
                ++FEmailFileIndex;
            }
            // An empty encoder result is not sent as a blank line; the loop moves on to the next
            // source.
            if (!MsgLine.empty()) return;
            continue;
        }
        if (FEmailFileIndex < FEmailFiles.Count()) {
            MsgLine.clear();
            // This call itself yields an empty line; any part lines StartAttachment queued follow
            // on the next calls.
            StartAttachment(More);
            return;
        }
        if (!FMimeBoundary.empty() && !FClosingQueued) {
            // Queued once only, through FClosingQueued, so after the closing boundary the loop
            // reaches the end.
            FMimeLines.Add("");
            FMimeLines.Add("--" + FMimeBoundary + "--");
            FClosingQueued = true;
            continue;
        }
        MsgLine.clear();
        More = false;
        return;
    }
}

void TSmtpCli::StartAttachment(bool& More) {
    const int idx = FEmailFileIndex;
    const std::string& path = FEmailFiles[idx];
    switch (OpenPartFile(idx, path, path)) {
        case TOpenResult::Opened: break;
        case TOpenResult::Skip: ++FEmailFileIndex; return;
        // FEmailFileIndex is not moved, so the next call opens the same file again.
        case TOpenResult::Retry: return;  // the same file again with the next line
        case TOpenResult::Aborted: More = false; return;
    }
    std::string name = rtl::ExtractFileName(path);
    std::string type = ContentTypeOfFile(path, name);
    if (OnAttachContentType) OnAttachContentType(this, idx, name, type);
    // A message goes as its own lines (it may not be encoded), when it can.
    std::optional<std::vector<std::string>> message;
    if (type == "message/rfc822") {
        std::string bytes;
        rtl::TFileFailure why;
        // A file that cannot be read, or whose text MessageLines turns down, is sent as base64
        // octet-stream.
        if (rtl::ReadRegularFile(path, bytes, why)) message = mail::MessageLines(bytes);
        if (!message) type = "application/octet-stream";
    }
    FMimeLines.Add("--" + FMimeBoundary);
    FMimeLines.Add(PartHeader("Content-Type: " + type, "name", name));
    FMimeLines.Add(message ? "Content-Transfer-Encoding: 7bit" : "Content-Transfer-Encoding: base64");
    FMimeLines.Add(PartHeader("Content-Disposition: attachment", "filename", name));
    if (OnAttachHeader) OnAttachHeader(this, idx, name, &FMimeLines);
    FMimeLines.Add("");
    if (message) {
        for (const std::string& line : *message) FMimeLines.Add(line);
        // The file was opened for encoding by OpenPartFile; its lines are already queued, so the
        // stream is closed and the index moves on.
        EndWriter();
        ++FEmailFileIndex;
        return;
    }
    // The body goes out in later calls, one base64 line each, through FFileStarted.
    FFileStarted = true;
}

TSmtpCli::TOpenResult TSmtpCli::OpenPartFile(int Idx, const std::string& EventName, const std::string& Path) {
    TSmtpBeforeOpenFileAction before = smtpBeforeOpenFileNone;
    if (OnBeforeFileOpen) OnBeforeFileOpen(this, Idx, EventName, before);
    if (before == smtpBeforeOpenFileNext) return TOpenResult::Skip;
    if (before == smtpBeforeOpenFileAbort) {
        Abort();
        return TOpenResult::Aborted;
    }
    TSmtpAfterOpenFileAction after = smtpAfterOpenFileNone;
    try {
        FEncodeStream = InitFileEncBase64(Path, ShareModeValue());
    } catch (const std::exception& E) {
        // A failed open is rethrown unless a handler chooses an action other than None.
        if (!OnAfterFileOpen) throw;
        OnAfterFileOpen(this, Idx, EventName, &E, after);
        if (after == smtpAfterOpenFileNone) throw;
    }
    // The success event fires only when the stream was set; after a failure the handler has
    // already been called.
    if (FEncodeStream && OnAfterFileOpen) OnAfterFileOpen(this, Idx, EventName, nullptr, after);
    switch (after) {
        case smtpAfterOpenFileNone: return TOpenResult::Opened;
        case smtpAfterOpenFileNext: EndWriter(); return TOpenResult::Skip;
        case smtpAfterOpenFileRetry: EndWriter(); return TOpenResult::Retry;
        case smtpAfterOpenFileAbort: break;
    }
    EndWriter();
    Abort();
    return TOpenResult::Aborted;
}

std::string TSmtpCli::PartHeader(const std::string& Head, const char* Param, const std::string& Value) const {
    std::string line = Head;
    // Each parameter piece goes on a continuation line; the name is encoded with B when the body
    // is base64 and Q otherwise.
    for (const std::string& p : MimeParameter(Param, Value, CharSet, FMsgEncoding == smtpEncBase64 ? 'B' : 'Q'))
        line += ";\r\n\t" + p;
    line = FoldHeader(line);
    // The type may come from the caller (OnAttachContentType).
    if (!HeaderLineSafe(line))
        throw SmtpException("The part header \"" + Head.substr(0, 60) + "\" holds a line break or NUL byte");
    return line;
}
}  // namespace mail
