// The HTML writer: a multipart/related message whose first part is a
// multipart/alternative of the plain text and the HTML, followed by the
// embedded images (referred to from the HTML as "cid:IMAGE" + number) and
// the attached files.
#include "mail/smtpprot.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace mail {

using rtl::IntToStr;

// Starts in HTML mode. Setting ContentType to smtpPlainText later makes TriggerGetData send
// PlainText through the plain writer, with the attached files.
THtmlSmtpCli::THtmlSmtpCli(rtl::TComponent* owner) : TSslSmtpCli(owner) { SetContentType(smtpHtml); }

// Only the pointers are dropped; the streams stay the caller's to free.
THtmlSmtpCli::~THtmlSmtpCli() { ClearImageStreamArray(); }

// When an entry names no file, CopyExistingFiles raises and leaves the current image list
// untouched.
void THtmlSmtpCli::SetEmailImages(const rtl::TStringList& Value) { CopyExistingFiles(Value, FEmailImages); }

void THtmlSmtpCli::SetPlainText(const rtl::TStringList& Value) {
    FPlainText.Clear();
    FPlainText.AddStrings(Value);
}

void THtmlSmtpCli::SetHtmlText(const rtl::TStringList& Value) {
    FHtmlText.Clear();
    FHtmlText.AddStrings(Value);
}

void THtmlSmtpCli::SetImageStream(int Index, rtl::TStream* Stream) {
    // A null stream or a negative index is ignored.
    if (!Stream || Index < 0) return;
    // Growing fills the gap with nulls: Index 3 on an empty array gives four slots, with slots 0
    // to 2 holding nullptr.
    if (Index >= static_cast<int>(FImageStreams.size())) FImageStreams.resize(static_cast<size_t>(Index) + 1);
    FImageStreams[static_cast<size_t>(Index)] = Stream;
}

rtl::TStream* THtmlSmtpCli::GetImageStream(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FImageStreams.size())) return nullptr;
    return FImageStreams[static_cast<size_t>(Index)];
}

void THtmlSmtpCli::CheckHeaderValues() {
    // HtmlCharSet goes into the text/html part header, so it gets the same line-break and NUL
    // check as the other values.
    CheckHeaderValue("HTML character set", HtmlCharSet);
    TSslSmtpCli::CheckHeaderValues();
}

void THtmlSmtpCli::GenerateBoundaries() {
    // Both boundaries share the tick count and the random suffix. Only "_0" and "_1" tell them
    // apart, which keeps the nested related and alternative boundaries distinct.
    const std::string base = "----=_NextPart_000_" + rtl::IntToHex(win::GetTickCount(), 8);
    const std::string r = rtl::IntToHex(SmtpRandom(2147483647u), 8);
    FRelatedBoundary = base + "_0." + r;
    FAlternativeBoundary = base + "_1." + r;
}

// The writer is reset here rather than with the header, so that a message
// built with OwnHeaders starts from the beginning too.
void THtmlSmtpCli::PrepareEMail() {
    if (FContentType == smtpPlainText) {
        TSslSmtpCli::PrepareEMail();
        // The text goes as given: no blanks trimmed, no lines wrapped.
        FTrimLines = false;
        FWrapLines = false;
        return;
    }
    // Closes any file a previous message left open, then restarts the section machine at the
    // intro.
    EndWriter();
    FMimeBoundary.clear();
    FMimeLines.Clear();
    FMsgEncoding = smtpEncQuotedPrintable;
    FMimeState = smtpMimeIntro;
    FPending.clear();
    FTextIndex = 0;
    FPartNumber = 0;
    FPartOpen = false;
    GenerateBoundaries();
}

void THtmlSmtpCli::TriggerProcessHeader(rtl::TStringList& HdrLines) {
    if (FContentType == smtpHtml) {
        for (int i = 0; i < HdrLines.Count(); ++i) {
            // Compares the first 13 characters without regard to case. Only the first Content-Type
            // line is replaced, and a header without one is left as it was.
            if (!rtl::SameText(rtl::Copy(HdrLines[i], 1, 13), "Content-Type:")) continue;
            HdrLines.Put(i, "Content-Type: multipart/related; type=\"multipart/alternative\"; boundary=\"" +
                                FRelatedBoundary + "\"");
            break;
        }
    }
    TSslSmtpCli::TriggerProcessHeader(HdrLines);
}

void THtmlSmtpCli::TriggerGetData(int LineNum, std::string& MsgLine, int MaxLen, bool& More) {
    if (FContentType == smtpPlainText) {
        PlainWriterLine(MsgLine, More, false);
        return;
    }
    // A step may queue nothing, so sections are filled until a line is waiting. Filling stops when
    // the state is smtpMimeDone (FillSection gives false) or an aborted file open cleared More.
    More = true;
    while (FPending.empty() && More && FillSection(More)) {
    }
    // After an abort, any lines still queued (such as a part header) are dropped and the message
    // ends here.
    if (FPending.empty() || !More) {
        MsgLine.clear();
        More = false;
        return;
    }
    MsgLine = std::move(FPending.front());
    FPending.pop_front();
    // OnGetData sees each line after it has been made and may change it or clear More.
    if (OnGetData) OnGetData(this, LineNum, MsgLine, MaxLen, More);
}

void THtmlSmtpCli::QueueTextSection(const rtl::TStringList& Lines) {
    // One line at a time, as quoted-printable lines of at most 76 characters.
    for (auto& piece : QuotedPrintableLines(Lines[FTextIndex++])) FPending.push_back(std::move(piece));
}

bool THtmlSmtpCli::FillSection(bool& More) {
    // Each call queues one block and advances the state: the intro, then one source line of plain
    // text per call, then the HTML header and lines, then the parts, then the closing boundary.
    switch (FMimeState) {
        case smtpMimeIntro:
            FPending = {"This is a multipart MIME formatted message.",
                        "",
                        "--" + FRelatedBoundary,
                        FoldHeader("Content-Type: multipart/alternative; boundary=\"" + FAlternativeBoundary + "\""),
                        "",
                        "--" + FAlternativeBoundary,
                        "Content-Type: text/plain; charset=\"" + CharSet + "\"",
                        "Content-Transfer-Encoding: quoted-printable",
                        ""};
            FMimeState = smtpMimePlainText;
            FTextIndex = 0;
            return true;
        case smtpMimePlainText:
            if (FTextIndex < FPlainText.Count()) {
                QueueTextSection(FPlainText);
                return true;
            }
            // A blank line ends the plain part before the HTML alternative opens.
            FPending = {"", "--" + FAlternativeBoundary, "Content-Type: text/html; charset=\"" + HtmlCharSet + "\"",
                        "Content-Transfer-Encoding: quoted-printable", ""};
            FMimeState = smtpMimeHtmlText;
            FTextIndex = 0;
            return true;
        case smtpMimeHtmlText:
            if (FTextIndex < FHtmlText.Count()) {
                QueueTextSection(FHtmlText);
                return true;
            }
            // Closing the alternative ends the first related part; part numbers start at 1 for the
            // images.
            FPending = {"", "--" + FAlternativeBoundary + "--", ""};
            FMimeState = smtpMimeImages;
            FPartNumber = 1;
            FPartOpen = false;
            return true;
        case smtpMimeImages: return FillPart(More);
        case smtpMimeDone: break;
    }
    return false;
}

bool THtmlSmtpCli::FillPart(bool& More) {
    const int images = FEmailImages.Count();
    // Parts 1 to images are images, and the files follow. With 2 images and 1 file, parts 1 and 2
    // are images, part 3 is EmailFiles[0], and part 4 writes the closing related boundary.
    if (FPartNumber > images + FEmailFiles.Count()) {
        FPending.push_back("--" + FRelatedBoundary + "--");
        FMimeState = smtpMimeDone;
        return true;
    }
    if (!FPartOpen) {
        OpenPart(More);
        return true;
    }
    bool moreData = false;
    // Each call encodes one base64 line; when moreData is false, the part ends.
    std::string line = DoFileEncBase64(FEncodeStream, moreData);
    if (!line.empty()) FPending.push_back(std::move(line));
    if (!moreData) EndPart();
    return true;
}

void THtmlSmtpCli::EndPart() {
    EndWriter();
    FPartOpen = false;
    // A blank line follows the part's content, and the next part number is taken.
    FPending.push_back("");
    ++FPartNumber;
}

void THtmlSmtpCli::OpenPart(bool& More) {
    const int images = FEmailImages.Count();
    const int p = FPartNumber;
    const bool image = p <= images;
    // With 2 images, p = 3 maps to FEmailFiles[0].
    const std::string& path = image ? FEmailImages[p - 1] : FEmailFiles[p - images - 1];
    FPartFileName = rtl::ExtractFileName(path);
    FPartContentType = ContentTypeOfFile(path, FPartFileName);
    // Images are not attachments: they say so with -1, -2... (image 1, 2...),
    // so that a handler keyed on the attachment list gives them no
    // attachment's type.
    if (OnAttachContentType) OnAttachContentType(this, image ? -p : p - images - 1, FPartFileName, FPartContentType);
    // A message goes as its own lines (it may not be encoded), when it can.
    std::optional<std::vector<std::string>> message;
    if (FPartContentType == "message/rfc822") {
        std::string bytes;
        rtl::TFileFailure why;
        // If the file cannot be read or does not parse as message lines, the part falls back to
        // application/octet-stream and is sent as base64.
        if (rtl::ReadRegularFile(path, bytes, why)) message = mail::MessageLines(bytes);
        if (!message) FPartContentType = "application/octet-stream";
    }
    FPending.push_back("--" + FRelatedBoundary);
    FPending.push_back(PartHeader("Content-Type: " + FPartContentType, "name", FPartFileName));
    FPending.push_back(message ? "Content-Transfer-Encoding: 7bit" : "Content-Transfer-Encoding: base64");
    FPending.push_back(PartHeader(std::string("Content-Disposition: ") + (image ? "inline" : "attachment"), "filename",
                                  FPartFileName));
    // IMAGE plus the part number is what the HTML refers to as cid:IMAGEn. Files are numbered from
    // 1 after the images.
    FPending.push_back(image ? "Content-ID: <IMAGE" + IntToStr(p) + ">" : "X-File-ID: <FILE" + IntToStr(p - images) + ">");
    if (OnAttachHeader) OnAttachHeader(this, p, FPartFileName, nullptr);
    FPending.push_back("");
    while (true) {
        // Retry calls OpenPartFile again. An opened message part is queued whole and closed at
        // once; any other opened part is encoded by FillPart because FPartOpen is set.
        switch (OpenPartFile(p, FPartFileName, path)) {
            case TOpenResult::Opened:
                if (message) {
                    for (std::string& line : *message) FPending.push_back(std::move(line));
                    EndPart();
                    return;
                }
                FPartOpen = true;
                return;
            case TOpenResult::Skip: EndPart(); return;  // the header stands, the part has no content
            case TOpenResult::Retry: continue;
            // Clearing More makes TriggerGetData end the message on this call.
            case TOpenResult::Aborted: More = false; return;
        }
    }
}

}  // namespace mail
