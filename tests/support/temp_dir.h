#pragma once
// A folder of a test's own in the temporary folder, removed with all in it
// when the object goes: also when the test fails or throws on its way.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_root.h"

namespace testsupport {

class TTempDir {
public:
    explicit TTempDir(const std::string& prefix = "pwx-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
        path_ = tmpl;
    }
    ~TTempDir() { RemoveTree(path_); }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder, without a final slash.
    const std::string& Path() const { return path_; }
    // The folder with a final slash, as the program names its own folders.
    std::string Folder() const { return path_ + "/"; }
    // A name in it.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
