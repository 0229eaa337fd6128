/*
 * Writes the message list as CSV. Each row becomes one line of numbers and quoted text fields,
 * appended to a buffer. Once the buffer passes kChunk it is handed to a writer thread, so the next
 * chunk is built while the last one is written. Begin, Append and Finish must be called in that
 * order. Begin opens the replacement file and starts the buffer with the header, and Finish writes
 * the rest, stops the thread and commits. Any failure stops the thread, abandons the replacement
 * and keeps the first reason in Failure.
 */
#include "mailbox/csvexport.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "helpers/kwutil.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {
// The buffer reserves 64 KiB beyond this, so the line that crosses the threshold seldom needs a
// reallocation.
constexpr size_t kChunk = 200000;
}

void DropNul(std::string& text) {
    // The memchr scan comes first, so a text without NUL is never rewritten.
    if (std::memchr(text.data(), 0, text.size())) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
}

std::string CsvDateTime(const TMsgRow& row) {
    const double dt = row.DateKey;
    // No date, or none that could be read: nothing, rather than a midnight.
    if (dt == 0) return {};
    // A value strictly between 0 and 1 has no day part, only a time: 0.5 gives noon in the long
    // time form.
    if (dt > 0 && dt < 1) return rtl::FormatDateTime(helpers::formatsettings.LongTimeFormat, dt);
    return helpers::datetimestr(dt);
}

void AppendCsvLine(std::string& out, const TRowStore& store, int r) {
    const TMsgRow& row = store.Row(r);
    auto number = [&out](int64_t v) {
        char buf[24];
        out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
    };
    // Reused across fields; only a field holding a NUL is copied into it.
    std::string clean;
    auto field = [&](std::string_view text) {
        out += ',';
        if (std::memchr(text.data(), 0, text.size())) {
            clean.assign(text);
            DropNul(clean);
            text = clean;
        }
        helpers::quotefieldto(out, text);
    };
    number(row.MessageNo);
    // The column order must match kCsvHeader. Each field writes its own leading comma, so the
    // numeric Size column gets its comma by hand.
    for (TRowText f : {rtFrom, rtTo, rtSubject, rtOrgDate}) field(store.Text(r, f));
    field(CsvDateTime(row));
    out += ',';
    number(row.Size);
    for (TRowText f : {rtFirstlines, rtMatched, rtAttachment, rtCharset}) field(store.Text(r, f));
}

std::string CsvLine(const TRowStore& store, int r) {
    std::string line;
    AppendCsvLine(line, store, r);
    return line;
}

TCsvWriter::TCsvWriter(std::string Path) : path_(std::move(Path)) {}

TCsvWriter::~TCsvWriter() { stop(); }  // an unfinished file is removed with its replacement

bool TCsvWriter::fail(const std::string& what, const rtl::TFileFailure& why) {
    stop();
    // Only the first failure is reported; later calls just keep the writer closed.
    if (!failed_) {
        failure_ = "Could not " + what + " " + path_ + ": " + why.Text();
        if (!Quiet) helpers::errreport(failure_);
    }
    failed_ = true;
    open_ = false;
    replacement_.Abandon();
    return false;
}

bool TCsvWriter::Begin() {
    rtl::TFileFailure why;
    if (!replacement_.Begin(path_, 0600, why)) return fail("create", why);
    open_ = true;
    buffer_ = std::string(kCsvHeader) + "\r\n";
    buffer_.reserve(kChunk + 65536);
    return true;
}

void TCsvWriter::writeChunks() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // The thread sleeps until flush hands it a chunk or stop is asked. A chunk handed over
        // before stopping is still written.
        changed_.wait(hold, [this] { return writing_ || stopping_; });
        if (!writing_) return;
        // The write runs without the lock: chunk_ and written_ are this thread's while writing_ is
        // set, and the caller only touches buffer_.
        hold.unlock();
        rtl::TFileFailure why;
        const bool ok = rtl::WriteAll(replacement_.Handle(), chunk_, why);
        // The disk gets what is written while the rest is made: a rename over
        // the old file would otherwise wait for the whole file to be written out.
        if (ok) ::sync_file_range(replacement_.Handle(), written_, static_cast<off_t>(chunk_.size()), SYNC_FILE_RANGE_WRITE);
        written_ += static_cast<int64_t>(chunk_.size());
        chunk_.clear();
        hold.lock();
        if (!ok) {
            writeFailed_ = true;
            writeFailure_ = why;
        }
        writing_ = false;
        changed_.notify_all();
    }
}

bool TCsvWriter::wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !writing_; });
    if (!writeFailed_) return true;
    const rtl::TFileFailure why = writeFailure_;
    // fail calls stop, which takes the lock and joins the thread, so the lock must be released
    // first.
    hold.unlock();
    return fail("write", why);
}

void TCsvWriter::stop() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

bool TCsvWriter::flush() {
    if (!open_ || !wait()) return false;
    // The thread starts at the first flush, so a file whose rows fit in one chunk starts it in
    // Finish.
    if (!writer_.joinable()) writer_ = std::thread([this] { writeChunks(); });
    {
        std::lock_guard<std::mutex> hold(lock_);
        chunk_.swap(buffer_);  // the written chunk's room takes the next one
        writing_ = true;
    }
    changed_.notify_all();
    return true;
}

bool TCsvWriter::Append(const TRowStore& store, int From, int To, const std::function<void(int)>& Progress) {
    if (!open_) return false;
    for (int i = From; i < To; ++i) {
        // Progress gets the 1-based number of rows 0, 100, 200 and so on: at i = 100 it reports
        // 101.
        if (i % 100 == 0 && Progress) Progress(i + 1);
        AppendCsvLine(buffer_, store, i);
        buffer_ += "\r\n";
        if (buffer_.size() > kChunk && !flush()) return false;
    }
    return true;
}

bool TCsvWriter::Finish() {
    // The last wait tells whether the final chunk reached the file before it is committed.
    if (!flush() || !wait()) return false;
    stop();
    // No fsync: the file is an export the next run writes again, and tens of
    // megabytes forced to the disk would cost more than the whole listing.
    rtl::TFileFailure why;
    open_ = false;
    if (!replacement_.Commit(false, why)) return fail("write", why);
    return true;
}

bool ExportCsv(const TRowStore& store, const std::string& path, const std::function<void(int)>& progress) {
    TCsvWriter csv(path);
    // Each step runs only when the one before succeeded.
    return csv.Begin() && csv.Append(store, 0, store.RowCount(), progress) && csv.Finish();
}

}  // namespace mailbox
