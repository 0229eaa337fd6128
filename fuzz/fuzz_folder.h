#pragma once
// A folder of a target's own under the temporary folder (TMPDIR), made at
// the first run and removed, with what the runs left in it, when the
// process ends.
#include <stdlib.h>

#include <filesystem>
#include <string>

class TFuzzFolder {
public:
    explicit TFuzzFolder(const std::string& name) {
        std::string dir = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
        if (!::mkdtemp(dir.data())) __builtin_trap();
        path = dir + "/";
    }
    ~TFuzzFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TFuzzFolder(const TFuzzFolder&) = delete;
    TFuzzFolder& operator=(const TFuzzFolder&) = delete;

    std::string path;  // with its closing "/"
};
