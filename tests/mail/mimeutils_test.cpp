/*
 * Checks the MIME helpers against fixed cases and seeded random text. It covers Base64 and
 * quoted-printable, encoders that give one line per call and move a 1-based position the caller
 * passes back, encoded header words, and header folding. It also covers content typing by name and
 * bytes, and charset conversion of outgoing text. The decoders serve as the check on the encoders:
 * much of what is encoded is decoded back and compared. Fixed seeds make each random case repeat.
 * Files live in mailtest::tempPath folders.
 */
#include "mail/mimeutils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "tests/mail/mail_test_util.h"
#include "tests/support/plants.h"

using namespace mail;
using mailtest::split;

namespace {

// One encoded/plain pair. The quoted-printable and dot-escape tests reuse it, taking whichever
// side is their input.
struct B64Case {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const B64Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// Each vector is checked both ways, so padding to a multiple of 4 and the empty case hold in both
// directions.
TEST(Base64, Rfc4648Vectors) {
    for (const auto& c : kRfc4648) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), c.plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 254, 255 and 256 leave 2, 0 and 1 bytes after the last full group of 3. That covers
    // "=", no padding and "==".
    for (size_t len : {254u, 255u, 256u}) EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, len))), all.substr(0, len));
}

TEST(Base64, DecodeToleratesBreaksAndCutInput) {
    const B64Case cases[] = {
        {"foobar", "Zm9v\r\nYmFy"},    // segments joined by CR LF
        {"ffo", "Zg==\r\nZm8="},       // padded segments joined
        {"foobar", "Zm9vY\r\nmFy\n"},  // a break inside a group
        {"foob", "Zm9vYg"},            // cut after a partial group
        {"foo", "Zm9vY"},              // one stray character gives no byte
        {"fooba", "Zm9vYmE"},
        {"", "="},
        {"", "Z"},
    };
    // CR and LF are skipped. A padded group gives its bytes and decoding goes on after it. A cut
    // tail gives only whole bytes: "Zm9vYg" (36 bits) gives 4 bytes, while the single "Y" after
    // "Zm9v" holds 6 bits and gives none.
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
}

TEST(Base64, EncodeExCutsLinesAtGroupsAndGoesOn) {
    const std::string input(100, 'q');
    // Pos is the 1-based index of the next input byte. 76 characters are 19 groups, that is 57
    // bytes, so pos moves from 1 to 58. The second call takes the remaining 43 bytes.
    int pos = 1;
    const std::string first = Base64EncodeEx(input, 76, pos);
    EXPECT_EQ(first.size(), 76u);
    EXPECT_EQ(pos, 58);
    const std::string second = Base64EncodeEx(input, 76, pos);
    EXPECT_GT(pos, 100);
    EXPECT_EQ(first + second, Base64Encode(input));
    // Once pos is past the input, further calls return an empty line.
    EXPECT_EQ(Base64EncodeEx(input, 76, pos), "");

    pos = 1;
    EXPECT_EQ(Base64EncodeEx(input, 74, pos).size(), 76u);  // first multiple of 4 at or above
    pos = 1;
    // Even at width 0 one group of 3 bytes is taken, so pos moves 1 to 4 and a caller's loop still
    // ends.
    EXPECT_EQ(Base64EncodeEx(input, 0, pos).size(), 4u);  // never stalls the caller
    EXPECT_EQ(pos, 4);
}

class FileEncBase64 : public ::testing::Test {
protected:
    // The file name comes from the data's size, so each call of writeFile in one test gets its own
    // file as long as the sizes differ.
    std::string writeFile(const std::string& data) {
        path_ = mailtest::tempPath("fileenc_" + std::to_string(data.size()) + ".bin");
        std::ofstream(path_, std::ios::binary) << data;
        return path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Every line of the file's encoding, with the More flag after each.
    std::vector<std::pair<std::string, bool>> encodeAll(const std::string& path) {
        // Calls DoFileEncBase64 until More comes back false, and keeps the last line even when it
        // is empty.
        auto stream = InitFileEncBase64(path, 0x20);
        std::vector<std::pair<std::string, bool>> lines;
        bool more = true;
        while (more) {
            std::string line = DoFileEncBase64(stream, more);
            lines.emplace_back(line, more);
        }
        // EndFileEncBase64 takes the stream by reference and leaves it null.
        EndFileEncBase64(stream);
        EXPECT_EQ(stream, nullptr);
        return lines;
    }

    std::string path_;
};

TEST_F(FileEncBase64, LinesOf72AndTheFileComesBack) {
    std::string data;
    // i * 7 wraps within char, spreading the 100 bytes over the byte range.
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 7);
    const auto lines = encodeAll(writeFile(data));
    // A line of 72 characters holds 18 groups, that is 54 bytes. The remaining 46 bytes make one
    // padded line of 64 characters, which is the last.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first.size(), 72u);
    EXPECT_TRUE(lines[0].second);
    EXPECT_FALSE(lines[1].second);
    EXPECT_EQ(Base64Decode(lines[0].first + lines[1].first), data);
}

TEST_F(FileEncBase64, MultipleOf54EndsWithAnEmptyLine) {
    const std::string data(108, 'z');
    const auto lines = encodeAll(writeFile(data));
    // 108 bytes fill exactly two 54-byte lines. The end of the file shows only on the next read,
    // so a third, empty line comes with More false.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].first.size(), 72u);
    EXPECT_TRUE(lines[1].second);
    EXPECT_EQ(lines[2].first, "");
    EXPECT_EQ(Base64Decode(lines[0].first + lines[1].first), data);
}

TEST_F(FileEncBase64, MissingFileRaises) {
    // The missing file is reported by InitFileEncBase64 itself, before any line is read.
    EXPECT_THROW(InitFileEncBase64(mailtest::tempPath("no_such_file.bin"), 0x20), rtl::EInOutError);
}

// An attachment read through a link is the file it names; a pipe is
// refused at once with the reason, a dangling link fails as a missing file.
TEST_F(FileEncBase64, ReadsRegularFilesOnly) {
    testsupport::TPlantBed bed("victim's bytes");
    // The first callback reads a path through the encoder and throws unless the first line decodes
    // to the bed's bytes. The second builds the message expected when a path is refused for a
    // given reason.
    testsupport::ExpectReadsOfRegularFilesOnly(
        bed, {{"an attachment",
               [&](const std::string& path) {
                   const auto lines = encodeAll(path);
                   if (Base64Decode(lines.front().first) != "victim's bytes") throw std::runtime_error("not the victim");
               },
               [](const std::string& path, const std::string& reason) {
                   return "Cannot open file \"" + path + "\". " + reason;
               }}});
}

TEST(QuotedPrintable, EncodeEscapesControlsEqualsAnd8Bit) {
    // '=', CR, LF and tab become escapes in upper-case hex; inner blanks stay.
    EXPECT_EQ(EncodeQuotedPrintable("a=b\r\nc\td"), "a=3Db=0D=0Ac=09d");
    // Each byte of a UTF-8 character is escaped on its own; '~' is printable and stays.
    EXPECT_EQ(EncodeQuotedPrintable("caf\xC3\xA9 ~"), "caf=C3=A9 ~");
    // Only the last blank is escaped, since a blank at a line end may be lost in transit.
    EXPECT_EQ(EncodeQuotedPrintable("ends in blank "), "ends in blank=20");
}

TEST(QuotedPrintable, SplitKeepsEscapesWhole) {
    // The limit of 76 counts the soft-break '=': 75 x's plus '=' make 76, and a line of exactly 76
    // stays whole.
    EXPECT_EQ(SplitQuotedPrintableString(std::string(80, 'x')), std::string(75, 'x') + "=\r\n" + std::string(5, 'x'));
    EXPECT_EQ(SplitQuotedPrintableString(std::string(76, 'x')), std::string(76, 'x'));
    // An escape at each position around the cut.
    for (int at = 70; at < 78; ++at) {
        const std::string encoded = std::string(static_cast<size_t>(at), 'x') + "=3D" + std::string(100, 'y');
        const std::string split = SplitQuotedPrintableString(encoded);
        for (const auto& line : mailtest::split(split, "\r\n")) {
            EXPECT_LE(line.size(), 76u);
            const auto eq = line.rfind('=');
            if (eq != std::string::npos) {
                // The last '=' on a line is either the soft break at its end or an escape with
                // both hex digits on that line.
                EXPECT_TRUE(eq == line.size() - 1 || eq + 3 <= line.size()) << line;
            }
        }
        // Splitting only adds soft breaks, so both strings decode to the same text.
        EXPECT_EQ(DecodeQuotedPrintable(split), DecodeQuotedPrintable(encoded));
    }
}

TEST(QuotedPrintable, Decode) {
    const B64Case cases[] = {
        {"a=b", "a=3Db"},   {"=", "=3d"},        {"abcd", "ab=\r\ncd"}, {"abcd", "ab=\ncd"},
        {"abc", "abc="},    {"ab", "ab=\r"},     {"a\r\nb", "a\r\nb"},  {"\xE9", "=E9"},
    };
    // Hex is read in either case. A soft break ends in CR LF or a bare LF. A lone '=' or "=\r" at
    // the very end is dropped. A hard CR LF is kept.
    for (const auto& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.encoded), c.plain) << c.encoded;
}

TEST(QuotedPrintable, DecodeRaisesOnBadOrCutEscapes) {
    // A non-hex pair or a cut escape raises instead of passing through.
    for (const char* bad : {"ab=ZZ", "ab=A", "=4", "=G1"}) EXPECT_THROW(DecodeQuotedPrintable(bad), rtl::EConvertError) << bad;
    try {
        DecodeQuotedPrintable("x=ZZ");
        FAIL();
    } catch (const rtl::EConvertError& e) {
        // The message is that of an integer conversion of the two characters with a '$' prefix.
        EXPECT_EQ(e.Message, "'$ZZ' is not a valid integer value");
    }
}

TEST(QuotedPrintable, StrEncodeQPBreaksAtTheColumn) {
    // At column 10 each line holds 9 x's and the soft '='. 30 bytes make three full lines and a
    // last line of 3.
    EXPECT_EQ(StrEncodeQP(std::string(30, 'x'), 10, TSysCharSet()),
              "xxxxxxxxx=\r\nxxxxxxxxx=\r\nxxxxxxxxx=\r\nxxx");
    // Characters in the set are escaped even when printable ('c' as =63); the trailing blank is
    // escaped as =20.
    EXPECT_EQ(StrEncodeQP("a=b c ", 76, TSysCharSet("c")), "a=3Db =63=20");
}

// Lines of StrEncodeQPEx as a caller sends them.
std::vector<std::string> qpLines(const std::string& text, int maxLen) {
    std::vector<std::string> lines;
    // Each call returns one physical line and moves pos past the bytes it took; the loop ends once
    // pos passes the text's last byte.
    int pos = 1;
    while (pos <= static_cast<int>(text.size())) lines.push_back(StrEncodeQPEx(text, maxLen, TSysCharSet(), false, pos, true));
    return lines;
}

TEST(QuotedPrintable, StrEncodeQPExLinesFitAndDecodeBack) {
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const std::string text = mailtest::randomText(rng, mailtest::TextKind::Utf8, true);
        std::string joined;
        // Seed 7, 50 texts with multi-byte characters and CR LF breaks, so hard breaks must come
        // out as escapes.
        const auto lines = qpLines(text, 75);
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_LE(lines[k].size(), 75u);
            // Every line but the last ends in a soft break; the last never does.
            EXPECT_EQ(lines[k].back() == '=', k + 1 < lines.size()) << lines[k];
            joined += lines[k] + (k + 1 < lines.size() ? "\r\n" : "");
        }
        EXPECT_EQ(DecodeQuotedPrintable(joined), text);
    }
}

TEST(QuotedPrintable, StrEncodeQPExLimits) {
    int pos = 1;
    // "abcd=" is 5 characters. Adding "=E9" would make 8, past the width of 6, so the escape waits
    // and pos is left at byte 5.
    EXPECT_EQ(StrEncodeQPEx("abcd\xE9", 6, TSysCharSet(), false, pos, true), "abcd=");
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(StrEncodeQPEx("abcd\xE9", 6, TSysCharSet(), false, pos, true), "=E9");
    pos = 1;
    // With the last argument false the width is not applied, and all 200 bytes come in one call.
    EXPECT_EQ(StrEncodeQPEx(std::string(200, 'a'), 6, TSysCharSet(), false, pos, false), std::string(200, 'a'));
    pos = 1;
    // Blanks in the set come out as '_'.
    EXPECT_EQ(StrEncodeQPEx("a b c", 76, TSysCharSet(" "), true, pos, true), "a_b_c");
    // Too narrow for an escape: each line still takes one byte.
    EXPECT_EQ(qpLines("\xE9\xE9", 2), (std::vector<std::string>{"=E9=", "=E9"}));
}

TEST(QuotedPrintable, NoLineEndsInABlank) {
    const std::string text = "word  \r\nnext line ends in blanks   ";
    std::vector<std::string> physical;
    // Lines from three encoders are checked together: StrEncodeQPEx, EncodeQuotedPrintable then
    // SplitQuotedPrintableString, and StrEncodeQP.
    for (const auto& l : qpLines(text, 20)) physical.push_back(l);
    for (const auto& l : split(SplitQuotedPrintableString(EncodeQuotedPrintable(text)), "\r\n")) physical.push_back(l);
    for (const auto& l : split(StrEncodeQP(text, 20, TSysCharSet()), "\r\n")) physical.push_back(l);
    for (const auto& l : physical)
        if (!l.empty()) {
            EXPECT_NE(l.back(), ' ') << '"' << l << '"';
        }
}

// The decoded payload of each encoded word in a header value.
std::vector<std::string> wordPayloads(const std::string& value, std::string* charset = nullptr) {
    // The groups are the charset, the letter and the payload. In a Q word '_' stands for a blank,
    // so it is turned back before decoding. Charset, when asked for, is left with the last word's.
    static const std::regex word(R"(=\?([^?]+)\?([BQ])\?([^?]*)\?=)");
    std::vector<std::string> out;
    for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
        if (charset) *charset = (*it)[1];
        std::string text = (*it)[3];
        if ((*it)[2] == "B") {
            out.push_back(Base64Decode(text));
        } else {
            for (auto& c : text)
                if (c == '_') c = ' ';
            out.push_back(DecodeQuotedPrintable(text));
        }
    }
    return out;
}

TEST(EncodedWords, SmallBAndQWords) {
    // The charset name is written in lower case.
    EXPECT_EQ(HdrEncodeInLine("abc", TSysCharSet(), 'B', "UTF-8", 76, true), "=?utf-8?B?YWJj?=");
    EXPECT_EQ(HdrEncodeInLine("a b=c?d_e", TSysCharSet(), 'Q', "iso-8859-1", 76, true),
              "=?iso-8859-1?Q?a_b=3Dc=3Fd=5Fe?=");
    // The specials set forces the parentheses, comma and dot into escapes as well.
    EXPECT_EQ(HdrEncodeInLine("J\xFCrgen (Sales), Ltd.", TSysCharSet("\"(),.:;<>@[]\\"), 'Q', "iso-8859-1", 76, true),
              "=?iso-8859-1?Q?J=FCrgen_=28Sales=29=2C_Ltd=2E?=");
    // Empty text gives an empty B word, but no Q word at all.
    EXPECT_EQ(HdrEncodeInLine("", TSysCharSet(), 'B', "utf-8", 76, true), "=?utf-8?B?" "?=");
    EXPECT_EQ(HdrEncodeInLine("", TSysCharSet(), 'Q', "utf-8", 76, true), "");
}

TEST(EncodedWords, BadCharsetOrLetterRaises) {
    try {
        HdrEncodeInLine("x", TSysCharSet(), 'B', "utf", 76, true);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "Function 'HdrEncodeInLine', invalid CharSet: utf");
    }
    try {
        HdrEncodeInLine("x", TSysCharSet(), 'X', "utf-8", 76, true);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "Function 'HdrEncodeInLine', invalid EncType: X");
    }
}

// A 76-character word leaves 64 characters between "=?utf-8?B?" (10) and "?=" (2). That is 16
// groups, or 48 bytes. So 100 bytes make words of 48, 48 and 4, joined by CR LF tab.
TEST(EncodedWords, SingleByteTextFillsWordsToTheColumn) {
    const std::string text(100, 'x');
    const auto words = split(HdrEncodeInLine(text, TSysCharSet(), 'B', "utf-8", 76, true), "\r\n\t");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].size(), 76u);  // 16 groups of 48 bytes between prefix and "?="
    // With the last argument false the words are not folded onto new lines.
    EXPECT_EQ(HdrEncodeInLine(text, TSysCharSet(), 'B', "utf-8", 76, false).find("\r\n"), std::string::npos);
}

// Every word stays within the column, decodes to whole characters, and the
// words together give the text back.
TEST(EncodedWords, FoldedWordsNeverCutACharacter) {
    // Seed 11 gives 20 texts for each letter and each column from 25 to 76. So a cut can land
    // inside a multi-byte character at many places.
    std::mt19937 rng(11);
    for (char enc : {'B', 'Q'})
        for (int maxCol : {25, 31, 40, 63, 76}) {
            for (int i = 0; i < 20; ++i) {
                const std::string text = mailtest::randomText(rng, mailtest::TextKind::Utf8, false);
                const std::string value = HdrEncodeInLine(text, TSysCharSet(), enc, "UTF-8", maxCol, true);
                std::string joined;
                const auto payloads = wordPayloads(value);
                for (const auto& p : payloads) {
                    EXPECT_TRUE(mailtest::isCompleteUtf8(p)) << enc << maxCol << " " << value;
                    joined += p;
                }
                EXPECT_EQ(joined, text);
                if (text.empty()) continue;
                for (const auto& w : split(value, "\r\n\t")) EXPECT_LE(static_cast<int>(w.size()), maxCol) << w;
            }
        }
}

TEST(EncodedWords, LongCharsetNameStillEnds) {
    // A 70-character charset name cannot fit column 10 with any payload, yet the call must end and
    // give all the text back.
    const std::string charset(70, 'c');
    const std::string text = "ab \xE2\x82\xAC";
    for (char enc : {'B', 'Q'}) {
        const std::string value = HdrEncodeInLine(text, TSysCharSet(), enc, charset, 10, true);
        std::string joined;
        for (const auto& p : wordPayloads(value)) joined += p;
        EXPECT_EQ(joined, text) << value;
    }
}

TEST(Wrapping, FoldStringCutsAtBreakingCharacters) {
    // "aaa bbb" fits column 8, so the blank after it becomes CR LF tab.
    EXPECT_EQ(FoldString("aaa bbb ccc ddd", " ", 8), "aaa bbb\r\n\tccc ddd");
    EXPECT_EQ(FoldString("abc\r\n\tdef", " ", 76), "abc\r\n\tdef");  // an existing fold is kept
    // A word longer than the column stays whole, and the fold comes at the next blank.
    EXPECT_EQ(FoldString(std::string(100, 'x') + " y", " ", 20), std::string(100, 'x') + "\r\n\ty");
}

TEST(Wrapping, NoBreakInsideQuotes) {
    const std::string line = "\"a b c d\" e";
    int pos = 1;
    // Width 3 would cut inside the quotes, so the line runs to the blank after the closing quote,
    // and pos 11 is the 'e'.
    EXPECT_EQ(EvqWrapTextEx(line, "\r\n\t", " ", 3, "\"", pos), "\"a b c d\" ");
    EXPECT_EQ(pos, 11);
    EXPECT_EQ(EvqWrapTextEx(line, "\r\n\t", " ", 3, "\"", pos), "e");
    // After the last piece, pos is set to the largest int, which ends a caller's loop.
    EXPECT_EQ(pos, 2147483647);
}

TEST(Wrapping, FoldHdrLineGivesTabbedLinesWithinTheColumn) {
    std::string hdr = "To:";
    for (int i = 0; i < 12; ++i) hdr += " person" + std::to_string(i) + "@example.com,";
    rtl::TStringList lines;
    FoldHdrLine(lines, hdr);
    // Twelve addresses of about 20 characters each cannot fit one line.
    ASSERT_GT(lines.Count(), 1);
    EXPECT_EQ(lines[0].rfind("To: person0@example.com,", 0), 0u);
    std::string unfolded;
    for (int i = 0; i < lines.Count(); ++i) {
        EXPECT_LE(lines[i].size(), 77u);
        EXPECT_EQ(lines[i][0] == '\t', i > 0);
        // Unfolding by trimming each line and joining with one blank must give the header back, so
        // folds come only at single blanks.
        unfolded += (i ? " " : "") + rtl::Trim(lines[i]);
    }
    EXPECT_EQ(unfolded, hdr);
}

TEST(Wrapping, BlankTailAddsNoBlankLine) {
    rtl::TStringList lines;
    FoldHdrLine(lines, "X-Note: value" + std::string(100, ' '));
    ASSERT_EQ(lines.Count(), 1);
    // The blanks are trimmed, and no empty continuation line is added.
    EXPECT_EQ(lines[0], "X-Note: value");
}

TEST(Wrapping, UnFold) {
    // A line break followed by a tab or blank becomes one blank.
    EXPECT_EQ(UnFoldHdrLine("a\r\n\tb\r\n c"), "a b c");
    // A CR is dropped wherever it stands; a break followed by no blank leaves its LF.
    EXPECT_EQ(UnFoldHdrLine("a\rb\r\nc\r"), "ab\nc");
}

TEST(Helpers, NeedsEncoding) {
    const std::pair<const char*, bool> cases[] = {
        {"plain text\t\r\n~", false}, {"caf\xC3\xA9", true}, {"\x7F", true}, {"\x01", true}, {"", false}};
    for (const auto& [text, needs] : cases) {
        EXPECT_EQ(NeedsEncoding(text), needs) << text;
        EXPECT_EQ(NeedsEncodingPChar(text), needs) << text;
    }
    // The PChar form takes null as text that needs nothing.
    EXPECT_FALSE(NeedsEncodingPChar(nullptr));
}

TEST(Helpers, DotEscape) {
    const B64Case cases[] = {
        {".a\r\n.b\r\nc.\r\n.", "..a\r\n..b\r\nc.\r\n.."},
        {"no dots", "no dots"},
        {"", ""},
        {"a\n.b\r.c", "a\n.b\r.c"},  // only CR LF starts a line
    };
    for (const auto& c : cases) {
        std::string s = c.plain;
        DotEscape(s);
        EXPECT_EQ(s, c.encoded);
    }
}

// Parts are typed as the desktop's MIME database types them, as mail
// programs of the desktop send them; a desktop's own subtype goes as the
// standard type it is a kind of.
TEST(Helpers, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"page.HTM", "text/html"},      {"dir/page.html", "text/html"},     {"a.Gif", "image/gif"},
        {"a.bmp", "image/bmp"},         {"PHOTO.JPEG", "image/jpeg"},        {"p.jpg", "image/jpeg"},
        {"notes.txt", "text/plain"},    {"README", "text/plain"},            {"Shot.PNG", "image/png"},
        {"icon.ico", "image/vnd.microsoft.icon"}, {"scan.tiff", "image/tiff"}, {"pic.webp", "image/webp"},
        {"report.pdf", "application/pdf"},        {"mail.eml", "message/rfc822"},
        {"a.tar.gz", "application/gzip"},         {"a.zip", "application/zip"},
        {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"sheet.ods", "application/vnd.oasis.opendocument.spreadsheet"}, {"song.mp3", "audio/mpeg"},
        {"dir.jpg/file", "application/octet-stream"}, {"noname", "application/octet-stream"},
    };
    // Extensions match in any case, and only the last one counts ("a.tar.gz"). A dot in a folder
    // name is no extension.
    for (const auto& [name, type] : cases) EXPECT_EQ(FilenameToContentType(name), type) << name;
}

// A file is typed by its name and its bytes: bytes with no name that says
// what they are say it themselves; an empty file has its name alone.
TEST(Helpers, ContentTypeOfAFile) {
    const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
    // Explicit lengths keep the NUL bytes of the PNG header in the string.
    const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(13, '\0');
    const struct {
        const char *file, *name;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"scan", "scan", pdf, "application/pdf"},
        {"report_1.pdf", "report.pdf", pdf, "application/pdf"},
        {"picture", "picture", png, "image/png"},
        {"fwd.eml", "fwd.eml", "From: a@x.test\r\nSubject: s\r\n\r\nbody\r\n", "message/rfc822"},
        // A message that cannot travel unencoded goes as bytes.
        {"wide.eml", "wide.eml", "From: a@x.test\r\n\r\n" + std::string(1200, 'x') + "\r\n", "application/octet-stream"},
        {"latin.eml", "latin.eml", "From: a@x.test\r\n\r\ncaf\xE9\r\n", "application/octet-stream"},
        {"empty.pdf", "empty.pdf", "", "application/pdf"},
        {"blob", "blob", std::string("\0\x01\x02\x03\xFF", 5), "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const std::string path = mailtest::tempPath(c.file);
        std::ofstream(path, std::ios::binary) << c.bytes;
        // Each file is written fresh and removed straight after, so cases do not see one another's
        // files.
        EXPECT_EQ(ContentTypeOfFile(path, c.name), c.type) << c.file;
        std::remove(path.c_str());
    }
    // A file that cannot be read is typed by its name alone.
    EXPECT_EQ(ContentTypeOfFile(mailtest::tempPath("missing.pdf"), "missing.pdf"), "application/pdf") << "by its name";
}

// ---------------------------------------------------------------- outgoing text

TEST(OutgoingText, ComposedBeforeConverting) {
    // "e" and a combining acute accent is the one letter Latin-1 holds.
    EXPECT_EQ(ComposedUtf8("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(ComposedUtf8("caf\xE9"), "caf\xE9");  // not UTF-8: left as it is
    // The decomposed letter is composed before conversion, so it maps to a single Latin-1 byte.
    const TCharsetText latin1 = Utf8ToCharset("Cafe\xCC\x81 Z\xC3\xB6", "iso-8859-1");
    ASSERT_TRUE(latin1.ok) << latin1.unmappable;
    EXPECT_EQ(latin1.text, "Caf\xE9 Z\xF6");
    const TCharsetText notHeld = Utf8ToCharset("\xC5\x81ukasz and \xE2\x82\xAC", "iso-8859-1");
    EXPECT_FALSE(notHeld.ok);
    EXPECT_TRUE(notHeld.known);
    // Unmappable holds every character the set lacks, joined in order.
    EXPECT_EQ(notHeld.unmappable, "\xC5\x81\xE2\x82\xAC");
    const TCharsetText unknown = Utf8ToCharset("caf\xC3\xA9", "x-mac-thai");
    EXPECT_FALSE(unknown.known);
    EXPECT_FALSE(unknown.ok);
    // An unknown set refuses text with non-ASCII characters but passes pure ASCII.
    EXPECT_TRUE(Utf8ToCharset("plain", "x-mac-thai").ok);
    // Names the converters know otherwise, and the variant meant.
    EXPECT_EQ(CharsetConverterName("Shift_JIS"), "SHIFT_JIS");
    EXPECT_EQ(CharsetConverterName("ks_c_5601-1987"), "CP949");
    // A label with no other converter name passes through unchanged.
    EXPECT_EQ(CharsetConverterName("iso-8859-2"), "iso-8859-2");
    EXPECT_EQ(Utf8ToCharset("\xE2\x80\x9Cq\xE2\x80\x9D", "windows-1252").text, "\x93q\x94");
}

// A standard label is written in its standard table only: a vendor's code
// (CP932's circled digits, Big5's euro) or a character folded into
// another's code (the yen sign into the backslash's byte) is refused, so
// that the text a reader decodes under the label is the text written.
TEST(OutgoingCharsets, StandardLabelsHoldOnlyTheirStandardTables) {
    const struct {
        const char *set, *text, *bytes, *unmappable;
    } cases[] = {
        {"shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B", ""},  // 日本
        {"shift_jis", "x \xE2\x91\xA0 \xE2\x85\xA0", "", "\xE2\x91\xA0\xE2\x85\xA0"},  // ① Ⅰ: NEC row 13
        {"shift_jis", "\xC2\xA5" "100", "", "\xC2\xA5"},  // ¥ would arrive as "\\"
        {"shift_jis", "\xEF\xBD\x9E", "", "\xEF\xBD\x9E"},  // fullwidth tilde: CP932 only
        {"big5", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5", ""},  // 中文
        {"big5", "5 \xE2\x82\xAC \xE2\x95\x94", "", "\xE2\x82\xAC\xE2\x95\x94"},  // € ╔: vendor codes
        {"big5", "\xC2\x80", "", "\xC2\x80"},
        {"euc-jp", "\xE6\x97\xA5", "\xC6\xFC", ""},
    };
    for (const auto& c : cases) {
        const TCharsetText r = Utf8ToCharset(c.text, c.set);
        // A case converts when its expected unmappable text is empty, and the bytes are compared
        // only then.
        EXPECT_EQ(r.ok, *c.unmappable == 0) << c.set << " " << c.text;
        EXPECT_EQ(r.unmappable, c.unmappable) << c.set << " " << c.text;
        if (r.ok) { EXPECT_EQ(r.text, c.bytes) << c.set; }
        // A header word falls back to UTF-8 for what the set cannot hold.
        const std::string word = HeaderText(c.text, c.set, 'B', PhraseSpecials());
        // The word's prefix names the set when conversion succeeds and utf-8 when it does not.
        EXPECT_EQ(word.rfind(std::string("=?") + (r.ok ? c.set : "utf-8") + "?B?", 0), 0u) << word;
    }
}

TEST(HeaderValues, WordsInTheChosenSetOrElseUtf8) {
    const struct {
        const char *text, *charset, *want;
    } cases[] = {
        {"Zo\xC3\xAB \xC3\x84ndersson", "iso-8859-1", "=?iso-8859-1?Q?Zo=EB_=C4ndersson?="},
        {"Zoe\xCC\x88", "iso-8859-1", "=?iso-8859-1?Q?Zo=EB?="},  // composed first
        {"\xC5\x81ukasz", "iso-8859-1", "=?utf-8?Q?=C5=81ukasz?="},  // Latin-1 cannot hold it
        {"\xD0\x96", "utf-16", "=?utf-8?Q?=D0=96?="},  // a set that writes ASCII otherwise
        {"Zo\xEB", "iso-8859-1", "=?iso-8859-1?Q?Zo=EB?="},  // already in the set
        {"a \"b\" (c)", "iso-8859-1", "a \"b\" (c)"},  // needs nothing
        {"=?x?Q?y?=", "iso-8859-1", "=?iso-8859-1?Q?=3D=3Fx=3FQ=3Fy=3F=3D?="},
    };
    // Text that merely looks like an encoded word is itself encoded, so a reader cannot take it
    // for one.
    for (const auto& c : cases) EXPECT_EQ(HeaderText(c.text, c.charset, 'Q', PhraseSpecials()), c.want) << c.text;
    // Long text: words of at most 75 characters, never cutting a character,
    // each in the set on its own (ISO-2022-JP words end in ASCII).
    const std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC";
    std::string text;
    for (int i = 0; i < 40; ++i) text += kanji;
    for (const char* cs : {"utf-8", "iso-2022-jp", "shift_jis"})
        for (char enc : {'B', 'Q'}) {
            // 40 copies of two characters must split into several words in each set and encoding.
            // Each word stays within 75 characters and carries its own prefix.
            const auto words = EncodeHeaderWords(text, cs, enc, TSysCharSet());
            ASSERT_GT(words.size(), 1u) << cs;
            for (const auto& w : words) {
                EXPECT_LE(w.size(), 75u) << w;
                EXPECT_EQ(w.rfind(std::string("=?") + cs + "?" + enc + "?", 0), 0u) << w;
            }
        }
}

TEST(HeaderValues, ParametersPlainOrRfc2231WithThePlainBeside) {
    using V = std::vector<std::string>;
    // A plain ASCII value is only quoted.
    EXPECT_EQ(MimeParameter("filename", "report.pdf", "iso-8859-1", 'Q'), V{"filename=\"report.pdf\""});
    // A value with quotes or blanks gets an RFC 2231 form with percent escapes, followed by a
    // quoted plain form with backslash escapes.
    EXPECT_EQ(MimeParameter("filename", "my \"quoted\" file.txt", "iso-8859-1", 'Q'),
              (V{"filename*=iso-8859-1''my%20%22quoted%22%20file.txt", "filename=\"my \\\"quoted\\\" file.txt\""}));
    // Non-ASCII gives an encoded word inside the quoted plain form.
    EXPECT_EQ(MimeParameter("name", "Zo\xC3\xAB.png", "iso-8859-1", 'Q'),
              (V{"name*=iso-8859-1''Zo%EB.png", "name=\"=?iso-8859-1?Q?Zo=EB=2Epng?=\""}));
    // Long: numbered pieces that fit a line, never cutting an escape or a
    // UTF-8 character, then the plain form.
    std::string longName;
    for (int i = 0; i < 30; ++i) longName += "\xC5\x81\xC3\xB3";
    const V params = MimeParameter("filename", longName + ".txt", "iso-8859-1", 'Q');
    ASSERT_GT(params.size(), 2u);
    std::string joined;
    for (size_t i = 0; i + 1 < params.size(); ++i) {
        const std::string head = "filename*" + std::to_string(i) + "*=";
        ASSERT_EQ(params[i].rfind(head, 0), 0u) << params[i];
        // Each numbered piece leaves two characters of room within 72.
        EXPECT_LE(params[i].size() + 2, 72u) << params[i];
        joined += params[i].substr(head.size());
    }
    // Latin-1 cannot hold the name, so the pieces fall back to utf-8.
    EXPECT_EQ(joined.rfind("utf-8''%C5%81%C3%B3", 0), 0u) << joined;
    EXPECT_EQ(params.back().rfind("filename=\"=?utf-8?Q?", 0), 0u);
    // The joined value ends in ".txt", so ending in a '%' or an escape means a piece was cut.
    EXPECT_EQ(std::regex_search(joined, std::regex("%C5$|%(..)?$")), false);
}

TEST(HeaderValues, FoldedNearTheColumnAndUnfoldedBack) {
    std::string to = "To:";
    for (int i = 0; i < 60; ++i) to += " \"Person " + std::to_string(i) + "\" <p" + std::to_string(i) + "@x.test>,";
    to.pop_back();
    const std::string subject = "Subject: " + std::string(40, 'a') + " " + std::string(120, 'b') + " c  d";
    const std::string quoted = "To: \"" + std::string(30, 'n') + " " + std::string(30, 'm') + " " +
                               std::string(30, 'o') + "\" <a@x.test>";
    for (const std::string& line : {to, subject, quoted}) {
        // Each line is a case: 60 quoted names, a subject with a 120-character word and a double
        // blank, and one long quoted name.
        const std::string folded = FoldHeader(line);
        EXPECT_TRUE(HeaderLineSafe(folded)) << folded;
        // Folding only inserts CR LF before existing blanks, so removing every CR LF restores the
        // line.
        EXPECT_EQ(rtl::StringReplace(folded, "\r\n", "", rtl::rfReplaceAll), line);
        for (const auto& l : split(folded, "\r\n")) {
            // Only a word longer than the column makes a longer line.
            if (l.find(std::string(120, 'b')) == std::string::npos) { EXPECT_LE(l.size(), 78u) << l; }
        }
    }
    // Between entries, not inside a quoted name, where that is possible.
    for (const auto& l : split(FoldHeader(to), "\r\n")) EXPECT_EQ(std::count(l.begin(), l.end(), '"') % 2, 0) << l;
    // A short line, and a line already folded, come back unchanged.
    EXPECT_EQ(FoldHeader("X: short"), "X: short");
    EXPECT_EQ(FoldHeader("X: a\r\n\tb"), "X: a\r\n\tb");
}

TEST(HeaderValues, UnsafeLines) {
    const std::pair<std::string, bool> cases[] = {
        {"Cc: a@x.test", true},
        {"Cc: a@x.test\r\n b@x.test", true},
        {"Cc: a@x.test\r\nBcc: victim@x.test", false},
        {"Cc: a@x.test\nBcc: victim@x.test", false},
        {"Cc: a@x.test\rBcc: victim@x.test", false},
        {std::string("Cc: a@x.test\0b", 14), false},
        {"Cc: a@x.test\r\n \r\nBcc: v@x.test", false},
        {"Cc: a\r\n ", false},
        {"X: " + std::string(995, 'x'), true},
        {"X: " + std::string(996, 'x'), false},
        {"X: a\r\n " + std::string(997, 'x'), true},
    };
    // A CR, LF or CR LF not followed by a blank or tab starts a new header, and so does a NUL. A
    // continuation holding only blanks is unsafe as well. Each physical line may hold 998
    // characters: "X: " plus 995 is 998, plus 996 is 999. After a fold, " " plus 997 is again 998.
    for (const auto& [line, safe] : cases) EXPECT_EQ(HeaderLineSafe(line), safe) << line.substr(0, 40);
}

}  // namespace
