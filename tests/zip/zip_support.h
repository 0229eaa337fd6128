#pragma once
// Shared pieces of the zip tests: a scratch folder, files, and running the
// peer tools (unzip, 7zz, Python's zipfile, bsdtar) as oracles.
#include <functional>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ziptest {

using TRun = testsupport::ShellResult;
// Runs a shell command, standard error folded into the output.
using testsupport::Shell;
std::string Quote(const std::string& s);

// A fresh folder in the temporary folder, removed with everything in it at the end.
struct TScratch : testsupport::TTempDir {
    TScratch() : TTempDir("pelliwox-zip") {}
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Sets a file's modification time to so many days before today (the same
// time all day), at an odd second.
void AgeFile(const std::string& path, int days);

// What the peers (unzip, 7zz, and without a password Python's zipfile and
// bsdtar) say about an archive: each must pass it.
void ExpectPeersAccept(const std::string& archive, const std::string& password = "");
// The archiver's code (NativeError) a call raises, 0 when it raises none;
// Message gets the text.
int CodeOf(const std::function<void()>& f, std::string* message = nullptr);
// Python's reading of every entry: "name|size|crc" lines in order, or,
// with contents, "name|content" lines.
std::string PythonListing(const std::string& archive, bool contents = false, const std::string& password = "");

}  // namespace ziptest
