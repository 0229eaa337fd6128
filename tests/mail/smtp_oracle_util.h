/*
 * Reads back what a real test SMTP server stored. stateFile and firstWord locate and read the
 * fixture files in the folder an environment variable names. oracle runs smtp_oracle.py under
 * /usr/bin/python3 on a message file and parses its standard output as one JSON object. text,
 * payload and strings unpack that object's fields, with part payloads carried as base64.
 * HtmlSample writes four files when it is constructed; apply then configures a THtmlSmtpCli to
 * send them, and expectParts checks the eight parts the oracle reports, in a fixed order.
 */
#pragma once
// Reading what a real server received: fixture files, Python's email package
// as the judge of a message, and a sample HTML message with two inline
// images and two attachments whose parts are checked against what was sent.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mail/smtpprot.h"
#include "platform/rtl/sysutils.h"
#include "tests/mail/mail_test_util.h"
#include "tests/mail/smtp_test_util.h"
#include "tests/support/process.h"

namespace smtptest {

// A file of the fixture folder named by the environment variable Env.
inline std::string stateFile(const char* env, const std::string& name) {
    // If the variable is unset, the prefix is empty, so the result is "/" + name at the filesystem
    // root rather than an error here.
    const char* d = std::getenv(env);
    return std::string(d ? d : "") + "/" + name;
}

inline std::string firstWord(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    // operator>> skips leading whitespace and stops at the next whitespace, so a missing or blank
    // file leaves s empty; SmtpPeer::SetUp treats that as the fixture not running.
    f >> s;
    return s;
}

// If the bytes are not a JSON object, fromJson's null document gives an empty object, so every
// later lookup yields an undefined value and text() returns "".
inline QJsonObject parseJson(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

// What Python's email package reads in a message file.
inline QJsonObject oracle(const std::string& messageFile) {
    QProcess p;
    p.start("/usr/bin/python3", {QString::fromStdString(std::string(MAIL_TEST_DIR) + "/smtp_oracle.py"),
                                 QString::fromStdString(messageFile)});
    EXPECT_TRUE(testsupport::EndsCleanly(p));
    return parseJson(p.readAllStandardOutput());
}

inline std::string text(const QJsonValue& v) { return v.toString().toStdString(); }

inline std::string payload(const QJsonObject& part) {
    // Payloads travel as base64 so that binary parts survive the JSON; base64 text is ASCII, so
    // toLatin1 loses nothing.
    return QByteArray::fromBase64(part["payload"].toString().toLatin1()).toStdString();
}

inline std::vector<std::string> strings(const QJsonValue& v) {
    std::vector<std::string> r;
    for (const auto& x : v.toArray()) r.push_back(x.toString().toStdString());
    return r;
}

// An HTML message with UTF-8 text, dots at line starts, a line longer than
// a mail line may be, two images and two attachments.
struct HtmlSample {
    std::string paths[4] = {mailtest::tempPath("one.gif"), mailtest::tempPath("two.jpg"),
                            mailtest::tempPath("data.bin"), mailtest::tempPath("notes.txt")};
    // The last file has ".line two" at a line start, which SMTP must dot-stuff on the way out and
    // unstuff on receipt for the payload to compare equal.
    std::string bytes[4] = {binaryBytes(3000, 11), binaryBytes(54 * 40, 12), binaryBytes(100000, 13),
                            "line one\r\n.line two\r\n"};
    // The cid:IMAGE1 and cid:IMAGE2 references match the Content-IDs expectParts wants. The lone
    // "." line would end DATA unless stuffed. The 300-character line exceeds what the
    // longest_content_line check allows, so the body must be encoded.
    std::string html = "<html><body><p>Caf\xC3\xA9 <img src=\"cid:IMAGE1\"> <img src=\"cid:IMAGE2\"></p>\r\n.\r\n<p>" +
                       std::string(300, 'w') + "</p></body></html>\r\n";
    std::string plain = "Caf\xC3\xA9\r\n.\r\n";

    HtmlSample() {
        for (int i = 0; i < 4; ++i) writeFile(paths[i], bytes[i]);
    }

    void apply(mail::THtmlSmtpCli& c) const {
        c.SetContentType(mail::smtpHtml);
        c.CharSet = c.HtmlCharSet = "utf-8";
        // The é in html and plain is two UTF-8 bytes; with 8-bit characters off, whatever transfer
        // encoding is chosen must still give back those exact bytes.
        c.Allow8bitChars = false;
        c.HtmlText().SetText(html);
        c.PlainText().SetText(plain);
        rtl::TStringList images, files;
        images.Add(paths[0]);
        images.Add(paths[1]);
        files.Add(paths[2]);
        files.Add(paths[3]);
        // Images are added in the order IMAGE1, IMAGE2 and files in the order FILE1, FILE2;
        // expectParts relies on exactly this order.
        c.SetEmailImages(images);
        c.SetEmailFiles(files);
    }

    void expectParts(const QJsonObject& msg) const {
        const QJsonArray parts = msg["parts"].toArray();
        // Eight parts, in the oracle's walk order: the related container, the alternative nested
        // in it, both text bodies, two inline images, then two attachments.
        ASSERT_EQ(parts.size(), 8);
        struct Want {
            const char *type, *cid, *fileId, *disposition;
            const std::string* bytes;
            int file;
        } want[] = {
            {"multipart/related", "", "", "", nullptr, -1},
            {"multipart/alternative", "", "", "", nullptr, -1},
            {"text/plain", "", "", "", &plain, -1},
            {"text/html", "", "", "", &html, -1},
            {"image/gif", "<IMAGE1>", "", "inline", &bytes[0], 0},
            {"image/jpeg", "<IMAGE2>", "", "inline", &bytes[1], 1},
            {"application/octet-stream", "", "<FILE1>", "attachment", &bytes[2], 2},
            {"text/plain", "", "<FILE2>", "attachment", &bytes[3], 3},
        };
        for (int i = 0; i < 8; ++i) {
            const QJsonObject p = parts[i].toObject();
            EXPECT_EQ(text(p["type"]), want[i].type) << i;
            EXPECT_EQ(text(p["cid"]), want[i].cid) << i;
            EXPECT_EQ(text(p["file_id"]), want[i].fileId) << i;
            EXPECT_EQ(text(p["disposition"]), want[i].disposition) << i;
            // Only the base name is expected, without the temporary folder.
            EXPECT_EQ(text(p["filename"]), want[i].file < 0 ? "" : rtl::ExtractFileName(paths[want[i].file])) << i;
            EXPECT_TRUE(p["defects"].toArray().isEmpty()) << i;
            if (want[i].bytes) {
                EXPECT_EQ(payload(p), *want[i].bytes) << i;
            }
        }
        // The related container's type parameter must name its first child, the alternative part.
        EXPECT_EQ(text(parts[0].toObject()["params"].toObject()["type"]), "multipart/alternative");
        EXPECT_LE(msg["longest_content_line"].toInt(), 76);
    }
};

}  // namespace smtptest
