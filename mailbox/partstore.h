#pragma once
// Where the renderer keeps a message's parts, and the names it gives them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailbox {

// Where the decoded parts go. The renderer asks; the store decides names.
class TPartStore {
public:
    virtual ~TPartStore() = default;
    // A named part: Stem + "_" + k + Ext in the folder, the first k whose
    // file is free or already holds these bytes. The path, or empty on failure.
    virtual std::string Keep(const std::string& stem, const std::string& ext, std::string_view bytes) = 0;
    // A scratch "kw64_" file holding Bytes. The path, or empty.
    virtual std::string KeepTemp(const std::string& ext, std::string_view bytes) = 0;
    // Why the last Keep or KeepTemp gave no path, when the store knows.
    virtual std::string Why() const { return {}; }
};

// Files in the received-messages folder (named parts) and the program folder
// ("kw64_" parts).
// What is known of the numbered names Prefix + k + Ext in a folder, so that
// the next part of the same name costs neither a look at every earlier
// number nor a read of every earlier file.
struct TNumberedNames {
    int taken = 0;  // numbers 1..taken were all in use when last looked at
    std::map<int64_t, std::vector<int>> unread;               // by size: numbers whose bytes are not known
    std::map<std::pair<int64_t, size_t>, int> byContent;      // (size, hash) -> the smallest number
};

class TFolderStore : public TPartStore {
public:
    TFolderStore(std::string folder, std::string programFolder, std::vector<std::string>& problems)
        : folder_(std::move(folder)), programFolder_(std::move(programFolder)), problems_(problems) {}
    std::string Keep(const std::string& stem, const std::string& ext, std::string_view bytes) override;
    std::string KeepTemp(const std::string& ext, std::string_view bytes) override;
    std::string Why() const override { return why_; }

private:
    std::string folder_, programFolder_;
    std::vector<std::string>& problems_;
    std::string why_;
    std::map<std::string, TNumberedNames> names_;  // by stem + "/" + ext
};

// A part's file name from the message made safe to keep in the folder: the
// last path part, letters of any script kept, no control characters, no
// leading dots, not too long; "attachment" when nothing is left.
std::string SafePartName(std::string_view name);

// A part's file name as the sender gave it (decoded), fit only to name the
// part again in a message: a file name alone (what follows the last "/" or
// "\"; empty for "." and ".."), valid UTF-8 without control or invisible
// characters, trimmed, at most 255 bytes. Never a path to open or write.
// The page keeps it in the TITLE of the part's link or picture.
std::string OriginalPartName(std::string_view name);

}  // namespace mailbox
