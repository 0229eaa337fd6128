// The spell-check component's engine: configuration, dictionaries, word
// services and user-dictionary management.
#include "spell/lx3spellbase.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cctype>

#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "spell/lx3stringparser.h"
#include "spell/lxcase.h"

namespace spell {

namespace {

// A name counts as carrying its own folder as soon as it holds any slash. Only then is it used as
// a path; otherwise it is looked up in the search folders.
bool hasFolder(std::string_view name) { return name.find('/') != std::string_view::npos; }

// A Windows path (drive letter, backslashes) names nothing here; taken as
// it stands it would make files and folders below the current folder.
bool windowsPath(std::string_view name) {
    // Either sign is enough: a backslash anywhere, or a letter and a colon as the first two
    // characters, as in C:main.lxm.
    return name.find('\\') != std::string_view::npos ||
           (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
}

// Only existence is tested (F_OK), not whether the file can be read or written.
bool fileExists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// Only the low byte of the language code is compared, so codes that differ only in higher bits all
// match. This test decides englishLoaded_ and the phonetic fallback.
bool primaryEnglish(int language) { return (language & 0xFF) == 9; }

// File names in Folder ending in "." + Extension (letter case ignored),
// sorted.
std::vector<std::string> filesWithExtension(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, not an error.
    if (!dir) return names;
    const std::string suffix = "." + LxLowerCase(extension);
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Each entry's tail of the suffix's length is lower-cased and compared, so Main.LXM
        // matches the extension lxm. The strict size test needs at least one character before the
        // dot, so a name that is only the suffix is left out.
        if (name.size() > suffix.size() && LxLowerCase(name.substr(name.size() - suffix.size())) == suffix)
            names.push_back(name);
    }
    closedir(dir);
    // Sorting makes the result independent of readdir's order. GetAvailableDictionaries relies on
    // this order when it keeps the first copy of a name.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A scope guard that groups configuration changes. While any TBatch lives,
// FireConfigurationChanged only records that a change happened and whether a reload was asked for.
// The outermost guard's destructor then fires once, with reload true if any deferred call wanted
// it.
class TLexiroSpell3Base::TBatch {
public:
    explicit TBatch(TLexiroSpell3Base& owner) : owner_(owner) { ++owner_.batch_; }
    ~TBatch() {
        // Inner guards, and batches with no change, just unwind. Both flags are cleared before
        // firing, so the call sees a clean state. For example, two deferred calls with false and
        // then true end in one FireConfigurationChanged(true).
        if (--owner_.batch_ > 0 || !owner_.batchChanged_) return;
        owner_.batchChanged_ = false;
        const bool reload = owner_.batchReload_;
        owner_.batchReload_ = false;
        owner_.FireConfigurationChanged(reload);
    }
    // A copy would decrement batch_ twice for one increment, so copying is forbidden.
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

private:
    TLexiroSpell3Base& owner_;
};

// host_ is filled before the configuration is made, because TLexiroConfig is given &host_ and
// calls back through it. ConnectEngine hooks the filters into the engine. rebuildSearchFolders
// runs last, so the configuration's extra paths join only if it is already loaded.
TLexiroSpell3Base::TLexiroSpell3Base() : engine_(std::make_unique<TMainParsingEngine>()) {
    // %AppDir% stays unexpanded here; ExpandVars resolves it each time the name is used.
    host_.ConfigFilename = "%AppDir%/Spell.cfg";
    host_.ExpandVars = [this](std::string_view text) { return ExpandVars(text); };
    host_.FireConfigurationChanged = [this](bool reload) { FireConfigurationChanged(reload); };
    // Save and load failures both go through FileFailed under the expanded configuration file
    // name, so an identical message for that file is told once.
    const auto configFailed = [this](const std::string& error) { FileFailed(ExpandVars(host_.ConfigFilename), error); };
    host_.OnConfigSaveFailed = configFailed;
    host_.OnConfigLoadFailed = configFailed;
    config_ = std::make_unique<TLexiroConfig>(&host_);
    ConnectEngine(*engine_);
    rebuildSearchFolders();
}

TLexiroSpell3Base::~TLexiroSpell3Base() {
    // The configuration's save may call back; nothing must reload now.
    host_.FireConfigurationChanged = nullptr;
    // Destroying the configuration before the word lists lets its last save run while the
    // dictionaries and the failure reporting are still in place.
    config_.reset();
    // Word lists save as they go and tell a failure to this component: they
    // go while all of it is still here.
    active_.reset();
    // The remaining lists are released one by one; any save failure they meet still reaches
    // FileFailed on a live component.
    mappingDict_.reset();
    learningDict_.reset();
    wordCustom_.clear();
    others_.clear();
}

// Two passes. The text's basic variables are expanded first; then each %ConfigID% is replaced by
// the configuration ID, whose own basic variables are expanded before it is inserted.
std::string TLexiroSpell3Base::ExpandVars(std::string_view Text) const {
    const std::string basic = ExpandBasicVars(Text);
    return ReplaceString("%ConfigID%", ExpandBasicVars(host_.ConfigID), basic);
}

// The word services call this before they use the dictionaries, so the configuration is loaded on
// first use rather than at construction.
void TLexiroSpell3Base::ensureConfig() { config_->EnsureLoaded(); }

// --------------------------------------------------------------- settings

void TLexiroSpell3Base::WriteConfigStorage(TConfigStorage Value) {
    // A new storage kind means another place to read from, so the configuration always reloads.
    host_.ConfigStorage = Value;
    config_->ReloadConfiguration();
}

void TLexiroSpell3Base::WriteConfigID(const std::string& Value) {
    host_.ConfigID = Value;
    config_->ReloadConfiguration();
}

void TLexiroSpell3Base::WriteConfigFilename(const std::string& Value) {
    host_.ConfigFilename = Value;
    // A file name matters only while the storage is csFile. Under another storage it is kept for
    // later and nothing reloads.
    if (host_.ConfigStorage == csFile) config_->ReloadConfiguration();
}

void TLexiroSpell3Base::WriteConfigRegistryKey(const std::string& Value) {
    host_.ConfigRegistryKey = Value;
    // Same rule as the file name: only csRegistry storage reloads at once.
    if (host_.ConfigStorage == csRegistry) config_->ReloadConfiguration();
}

void TLexiroSpell3Base::WriteConfigDictionaryDir(std::vector<std::string> Folders) {
    dictionaryDir_ = std::move(Folders);
    // With the configuration loaded, the full change path runs: folders, caches, dictionary reload
    // and notifications. Before that, only the folder list and the cached listings are refreshed,
    // and nothing reloads.
    if (config_->ConfigLoaded()) {
        FireConfigurationChanged(true);
    } else {
        rebuildSearchFolders();
        clearCaches();
    }
}

void TLexiroSpell3Base::WriteQuoteChars(const std::string& Value) {
    quoteChars_ = Value;
    // Force rebuilds the filters even when the options are unchanged, because the quoted-line
    // filter is made with the quote characters.
    ResynchOptions(true);
}

void TLexiroSpell3Base::WriteKeepDictionariesActive(bool Value) {
    keepActive_ = Value;
    // Turning it off unloads at once; keepActive_ is set first, so UnloadDictionaries does not
    // return early. Turning it on waits for the next load.
    if (!Value) UnloadDictionaries();
}

void TLexiroSpell3Base::WriteMappingDictionary(const std::string& Name) {
    // The same name does nothing. A new one drops the open mapping list, and the reload runs only
    // when main dictionaries are present; it reopens the list because mappingDict_ is now null.
    if (Name == mappingName_) return;
    mappingName_ = Name;
    mappingDict_.reset();
    if (!main_.empty()) ReloadDictionaries();
}

void TLexiroSpell3Base::WriteLearnSuggestions(bool Value) {
    // learningDict_ is dropped before the flag changes, so switching learning off releases the
    // list. Switching it on reopens the list at once only if the configuration is loaded, else at
    // the next reload.
    if (Value == learning_) return;
    learningDict_.reset();
    learning_ = Value;
    if (Value && config_->ConfigLoaded()) ReloadDictionaries();
}

void TLexiroSpell3Base::WriteSuggestionsDictFN(const std::string& Name) {
    if (Name == learningName_) return;
    learningName_ = Name;
    // Only a learning list that is open and in use is replaced at once; otherwise the new name
    // takes effect at the next reload.
    if (learningDict_ && learning_) {
        learningDict_.reset();
        ReloadDictionaries();
    }
}

// ---------------------------------------------------------------- folders

std::vector<std::string> TLexiroSpell3Base::expandedFolders() const {
    std::vector<std::string> out;
    for (const auto& folder : searchFolders_) {
        // Variables are expanded on each call, so a changed ConfigID takes effect without
        // rebuilding searchFolders_. Empty results are dropped together with relative ones.
        const std::string path = LxExcludeTrailingBackslash(ExpandVars(folder));
        // A relative path (a Windows drive path included) would make and
        // search folders below whatever the current folder happens to be.
        if (!path.empty() && path[0] == '/') out.push_back(path);
    }
    return out;
}

void TLexiroSpell3Base::rebuildSearchFolders() {
    // The component's own folders come first, then the configuration's new dictionary paths. The
    // searches stop at the first match, so a name in both is taken from the component's folder.
    searchFolders_ = dictionaryDir_;
    if (config_ && config_->ConfigLoaded())
        for (const auto& f : config_->ReadNewDictionaryPaths().Items()) searchFolders_.push_back(f);
}

void TLexiroSpell3Base::clearCaches() {
    // Only the availability caches: ReadAvailableMain and ReadAvailableCustom rescan on their next
    // call.
    availableMainKnown_ = availableCustomKnown_ = false;
    availableMain_.clear();
    availableCustom_.clear();
}

// ----------------------------------------------------------- dictionaries

std::unique_ptr<TMainDictionary> TLexiroSpell3Base::GetMainDictionary(const std::string& Name) {
    // The same search as findMainDictionary with the reason discarded: a null result is not
    // reported anywhere.
    std::string error;
    return findMainDictionary(Name, error);
}

// Error tells why the first file of that name was refused, or where none
// was found.
std::unique_ptr<TMainDictionary> TLexiroSpell3Base::findMainDictionary(const std::string& Name, std::string& Error) {
    // One dictionary object is reused for every try. A path counts as accepted only when
    // Filename() equals it afterwards. For en.lxm and folders /a and /b, the tries are /a/en.lxm
    // and then /b/en.lxm, and the first one accepted is returned.
    auto dictionary = std::make_unique<TMainDictionary>();
    std::vector<std::string> tries;
    if (hasFolder(Name)) {
        tries.push_back(ExpandVars(Name));
    } else {
        for (const auto& folder : expandedFolders()) tries.push_back(folder + "/" + ExpandVars(Name));
    }
    Error.clear();
    for (const auto& path : tries) {
        dictionary->WriteFilename(path);
        if (dictionary->Filename() == path) return dictionary;
        // Only the first file that exists but is refused sets Error, so a later missing path
        // cannot overwrite the real reason.
        if (Error.empty() && fileExists(path)) Error = dictionary->LastError();
    }
    // No usable file was found. The message lists the searched folders, or says "any folder" when
    // there are none; a name with its own folder gets no list.
    if (Error.empty()) {
        Error = "The dictionary " + ExpandVars(Name) + " was not found";
        if (!hasFolder(Name)) {
            std::string folders;
            for (const auto& folder : expandedFolders()) folders += (folders.empty() ? "" : ", ") + folder;
            Error += " in " + (folders.empty() ? std::string("any folder") : folders);
        }
    }
    return nullptr;
}

std::unique_ptr<TMainDictionary> TLexiroSpell3Base::openMainDictionary(const std::string& Name) {
    std::string error;
    auto d = findMainDictionary(Name, error);
    // Unlike GetMainDictionary, a failure here is reported through FileFailed before null is
    // returned.
    if (!d) {
        FileFailed(ExpandVars(Name), error);
        return nullptr;
    }
    // A damaged tree shows only when the file is mapped and checked: now,
    // rather than as every word underlined later.
    d->WriteLoaded(true);
    if (d->LoadFailed()) {
        FileFailed(d->Filename(), d->LastError());
        return nullptr;
    }
    return d;
}

std::unique_ptr<TCustomDictionary> TLexiroSpell3Base::openUserDictionary(const std::string& Name) {
    // The name is expanded once for the message; GetCustomDictionary resolves it again on its own.
    auto d = GetCustomDictionary(Name);
    const std::string name = ExpandVars(Name);
    if (!d) {
        FileFailed(name, name + " cannot serve as a user dictionary: it is not one, or it cannot be created");
        return nullptr;
    }
    const std::string path = d->Filename();
    // The path is captured by value, so a later save failure names the file the list was opened
    // from.
    d->OnSaveFailed = [this, path](const std::string& error) { FileFailed(path, error); };
    d->WriteLoaded(true);
    // A load failure is reported, but the list is still returned and used, unlike a main
    // dictionary, which is dropped.
    if (d->LoadFailed()) FileFailed(path, d->LastError());
    return d;
}

void TLexiroSpell3Base::FileFailed(const std::string& FileName, const std::string& Message) {
    // The key is file name plus message, so each distinct failure of a file is told once and
    // identical repeats are silent. OnFileError, when set, replaces ShowFileError.
    if (!toldFailures_.insert(FileName + '\n' + Message).second) return;
    if (OnFileError) OnFileError(Message);
    else ShowFileError(Message);
}

std::unique_ptr<TCustomDictionary> TLexiroSpell3Base::GetCustomDictionary(const std::string& Name) {
    std::unique_ptr<TCustomDictionary> dictionary;
    // The owner's handler may supply its own dictionary object; the stock type is made only when
    // the handler leaves the pointer null.
    if (OnCreateCustomDictionary) OnCreateCustomDictionary(dictionary);
    if (!dictionary) dictionary = std::make_unique<TCustomDictionary>();
    std::string path;
    // The test runs on the expanded name, so a variable that expands to a drive path is refused as
    // well.
    if (windowsPath(ExpandVars(Name))) return nullptr;
    if (hasFolder(Name)) {
        path = ExpandVars(Name);
        // A name with a folder must be absolute once expanded. For example, sub/my.lxu gives null
        // rather than a file below the current folder.
        if (path[0] != '/') return nullptr;
        LXForceDirectories(rtl::ExtractFilePath(path));
    } else {
        const std::vector<std::string> folders = expandedFolders();
        if (folders.empty()) return nullptr;
        for (const auto& folder : folders) {
            // Each folder tried is created if it is missing, including those before the one that
            // holds the file.
            LXForceDirectories(folder);
            if (fileExists(folder + "/" + ExpandVars(Name))) {
                path = folder + "/" + ExpandVars(Name);
                break;
            }
        }
        // When no folder holds the file, the list is placed in the first folder, where it can be
        // created.
        if (path.empty()) path = folders.front() + "/" + ExpandVars(Name);
    }
    // Another loaded copy of the file writes its changes first, so this one
    // reads them.
    for (auto& other : others_)
        if (other->Filename() == path) other->Save();
    if (active_ && active_->Filename() == path) active_->Save();
    dictionary->WriteFilename(path);
    // The object comes back unloaded. openUserDictionary loads it; the rename and remove paths use
    // only its file name.
    if (dictionary->Filename() != path) return nullptr;
    return dictionary;
}

std::unique_ptr<TCustomDictionary> TLexiroSpell3Base::GetMSWordCustomDictionary(const std::string& FileName) {
    // Reads a plain word list, one word per line, into a new in-memory dictionary as ignore
    // entries. A missing file gives null.
    if (!fileExists(FileName)) return nullptr;
    auto dictionary = std::make_unique<TCustomDictionary>();
    std::string text, error;
    TFileStamp stamp;
    // A list that cannot be read gives an empty dictionary.
    if (!ReadRegularFile(FileName, text, stamp, error)) return dictionary;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A carriage return before the newline is stripped and blank lines are skipped. For
        // example, one CR LF two LF LF adds "one" and "two".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) dictionary->AddIgnore(line);
        // A last line without a newline is still read, because end then equals the text size.
        start = end + 1;
    }
    return dictionary;
}

// The lists are rebuilt from the configuration in a fixed order: main dictionaries, the other user
// lists, the word-processor lists, then the active list. Mapping and learning lists are opened
// only when not open yet, so they survive a reload. Lists that fail to open are skipped after
// being reported.
void TLexiroSpell3Base::ReloadDictionaries() {
    englishLoaded_ = false;
    reorderCountdown_ = 100;
    main_.clear();
    for (const auto& name : config_->ReadMainDictionaries().Items()) {
        auto d = openMainDictionary(name);
        if (!d) continue;
        if (primaryEnglish(d->Language())) englishLoaded_ = true;
        main_.push_back(std::move(d));
    }
    const std::string activeName = config_->ReadActiveCustom();
    others_.clear();
    for (const auto& name : config_->ReadCustomDictionaries().Items()) {
        // The active list is left out by its expanded name so the file is not opened twice; it
        // gets its own object in active_.
        if (ExpandVars(name) == activeName) continue;
        if (auto d = openUserDictionary(name)) others_.push_back(std::move(d));
    }
    wordCustom_.clear();
    for (const auto& name : config_->ReadMSWordCustomDictionaries().Items())
        if (auto d = GetMSWordCustomDictionary(ExpandVars(name))) wordCustom_.push_back(std::move(d));
    // The old active object is released before the new one opens the file.
    active_.reset();
    if (!activeName.empty()) active_ = openUserDictionary(activeName);
    if (!mappingDict_ && !mappingName_.empty()) mappingDict_ = openUserDictionary(mappingName_);
    if (!learningDict_ && learning_ && !learningName_.empty()) learningDict_ = openUserDictionary(learningName_);
    if (OnDictionariesChanged) OnDictionariesChanged();
}

void TLexiroSpell3Base::OptimizeMainDictionaryOrder() {
    // The dictionary with the most found words moves to the front, and the others keep their
    // order. Counts 3, 9, 5 give the order second, first, third. A tie keeps the earlier one,
    // because only a strictly higher count wins.
    if (main_.size() > 1) {
        size_t best = 0;
        for (size_t i = 1; i < main_.size(); ++i)
            if (main_[i]->WordsFoundCount() > main_[best]->WordsFoundCount()) best = i;
        std::rotate(main_.begin(), main_.begin() + static_cast<std::ptrdiff_t>(best),
                    main_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    if (!main_.empty()) {
        // The front dictionary then sets the suggestion language, and the engine's French
        // exceptions are on only when its low language byte is 12.
        suggestions_->WriteLanguage(main_.front()->Language());
        engine_->SetFrenchExceptions((main_.front()->Language() & 0xFF) == 12);
    }
}

void TLexiroSpell3Base::FireConfigurationChanged(bool Reload) {
    // Inside a TBatch the call is only recorded, with Reload merged by or.
    if (batch_ > 0) {
        batchChanged_ = true;
        batchReload_ = batchReload_ || Reload;
        return;
    }
    // Outside a batch the order is fixed: folders, caches, an optional reload, a resync without
    // force, and then OnConfigChanged before the ConfigChangedEvents listeners.
    rebuildSearchFolders();
    clearCaches();
    if (Reload) ReloadDictionaries();
    ResynchOptions(false);
    if (OnConfigChanged) OnConfigChanged();
    ConfigChangedEvents.Notify(this);
}

void TLexiroSpell3Base::UnloadDictionaries() {
    // Keeping dictionaries active makes this do nothing. Otherwise the configuration is saved
    // first, then the main, other, active and learning lists are marked unloaded. The objects stay
    // in their lists; word-processor lists and the mapping list are not touched.
    if (keepActive_) return;
    config_->SaveConfiguration();
    for (auto& d : main_) d->WriteLoaded(false);
    for (auto& d : others_) d->WriteLoaded(false);
    if (active_) active_->WriteLoaded(false);
    if (learningDict_) learningDict_->WriteLoaded(false);
}

std::vector<std::string> TLexiroSpell3Base::GetAvailableDictionaries(const std::string& Extension) {
    ensureConfig();
    std::vector<std::string> names;
    // Bare file names from every usable search folder. A name found in two folders is listed once,
    // at its first folder's position.
    for (const auto& folder : expandedFolders())
        for (auto& name : filesWithExtension(folder, Extension))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    return names;
}

const std::vector<std::string>& TLexiroSpell3Base::ReadAvailableMain() {
    // Scanned on the first call and cached until clearCaches resets the flag.
    if (!availableMainKnown_) {
        availableMain_ = GetAvailableDictionaries("lxm");
        availableMainKnown_ = true;
    }
    return availableMain_;
}

const std::vector<std::string>& TLexiroSpell3Base::ReadAvailableCustom() {
    if (!availableCustomKnown_) {
        availableCustom_ = GetAvailableDictionaries("lxu");
        const std::string active = config_->ReadActiveCustom();
        const std::string activeName = rtl::ExtractFileName(active);
        // The active list is named by its full path. When no scanned file has its file name, the
        // full path is put first, so a list kept outside the folders still shows.
        if (!active.empty() &&
            std::find(availableCustom_.begin(), availableCustom_.end(), activeName) == availableCustom_.end())
            availableCustom_.insert(availableCustom_.begin(), active);
        availableCustomKnown_ = true;
    }
    return availableCustom_;
}

void TLexiroSpell3Base::EnableCustomDictionary(const std::string& Name, bool Enable) {
    TLxConfigList& list = config_->ReadCustomDictionaries();
    if (!Enable) {
        // The guard merges any notifications from the removal and from the change of the active
        // list into one.
        const TBatch batch(*this);
        const int at = list.IndexOf(Name);
        if (at >= 0) list.Delete(at);
        // The active one is named by its full path, the list by file name.
        if (sameDictionaryName(config_->ReadActiveCustom(), Name))
            config_->WriteActiveCustom(list.Count() > 0 ? list[0] : std::string());
        return;
    }
    // Enabling a listed name does nothing. A new name is added only when GetCustomDictionary can
    // resolve it, and that call may create its folder.
    if (list.IndexOf(Name) >= 0) return;
    if (GetCustomDictionary(Name)) list.Add(Name);
}

void TLexiroSpell3Base::EnableWordDictionary(const std::string& FileName, bool Enable) {
    TLxConfigList& list = config_->ReadMSWordCustomDictionaries();
    const int at = list.IndexOf(FileName);
    if (!Enable) {
        if (at >= 0) list.Delete(at);
    } else if (at < 0 && fileExists(ExpandVars(FileName))) {
        list.Add(FileName);
    }
}

bool TLexiroSpell3Base::RemoveCustomDictionary(const std::string& Name) {
    // The list is disabled first, then its file is resolved again. The result is false when the
    // file cannot be resolved or unlink fails; the list stays disabled either way.
    EnableCustomDictionary(Name, false);
    clearCaches();
    std::string path;
    if (auto d = GetCustomDictionary(Name)) path = d->Filename();
    if (path.empty() || unlink(path.c_str()) != 0) return false;
    // A copy still loaded would answer for the words and write them back.
    dropLoadedCopies(path);
    return true;
}

bool TLexiroSpell3Base::sameDictionaryName(const std::string& Configured, const std::string& Name) const {
    // Only file names are compared, after Name is expanded, so /home/u/my.lxu and my.lxu match. An
    // empty configured name never matches.
    return !Configured.empty() && rtl::ExtractFileName(Configured) == rtl::ExtractFileName(ExpandVars(Name));
}

void TLexiroSpell3Base::dropLoadedCopies(const std::string& Path) {
    if (active_ && active_->Filename() == Path) active_.reset();
    for (auto& other : others_)
        if (other && other->Filename() == Path) other.reset();
    // Released copies leave null slots, which are erased so others_ never holds an empty entry.
    others_.erase(std::remove(others_.begin(), others_.end(), nullptr), others_.end());
    clearCaches();
}

bool TLexiroSpell3Base::CreateNewCustomDictionary(const std::string& Name) {
    // The name is cut to its file name and given .lxu, so notes.txt and dir/notes both become
    // notes.lxu. It lands in the search folder that already holds it, or else in the first one.
    const std::string name = rtl::ChangeFileExt(rtl::ExtractFileName(Name), ".lxu");
    // A name that cannot be made (too long for the folder, a folder that
    // takes no files) is told, not passed over in silence.
    auto d = openUserDictionary(name);
    if (!d || !d->Loaded()) return false;
    // The new list counts as changed before it is saved. It joins the configured lists only when
    // the save succeeded and the name is not listed yet.
    d->SetModified(true);
    const bool saved = d->Save();
    TLxConfigList& list = config_->ReadCustomDictionaries();
    if (saved && list.IndexOf(name) < 0) list.Add(name);
    clearCaches();
    return saved;
}

bool TLexiroSpell3Base::RenameCustomDictionary(const std::string& OldName, const std::string& NewName) {
    if (OldName == NewName) return false;
    // The new name stays in the dictionary's folder.
    if (NewName.empty() || hasFolder(NewName) || windowsPath(NewName)) return false;
    // OldName must be a name ReadAvailableCustom lists: a file in the search folders, or the
    // active list's configured name.
    const auto& available = ReadAvailableCustom();
    if (std::find(available.begin(), available.end(), OldName) == available.end()) return false;
    auto d = GetCustomDictionary(OldName);
    if (!d) return false;
    const std::string oldPath = d->Filename();
    // The target keeps the old file's folder and gets .lxu, so renaming to work in /d gives
    // /d/work.lxu.
    const std::string target = rtl::ExtractFilePath(oldPath) + rtl::ChangeFileExt(NewName, ".lxu");
    // An existing or unwritable target refuses the rename before anything changes.
    if (fileExists(target) || !CanFileBeWritten(target, true)) return false;
    // The loaded copies saved themselves when d was opened; a failed rename
    // leaves them (and the configuration) as they were.
    if (!d->RenameTo(target)) return false;
    // A loaded copy must not write the old name back after the rename.
    dropLoadedCopies(oldPath);
    // The list keeps names that find the file again: with the extension.
    const std::string newName = rtl::ExtractFileName(target);
    // The guard merges the list change and a new active name into one notification, sent when the
    // function returns.
    const TBatch batch(*this);
    TLxConfigList& list = config_->ReadCustomDictionaries();
    const bool wasActive = sameDictionaryName(config_->ReadActiveCustom(), OldName);
    const int at = list.IndexOf(OldName);
    if (at >= 0) list.Put(at, newName);
    // An active name configured with a folder is rewritten as the full target path; a bare one
    // gets the bare new name.
    if (wasActive) config_->WriteActiveCustom(hasFolder(OldName) ? target : newName);
    clearCaches();
    return true;
}

// ---------------------------------------------------------------- filters

void TLexiroSpell3Base::AddIgnore(std::unique_ptr<TParserIgnore> Filter) {
    // filters_ owns every filter, while the two pointer lists hold only the pre-check and per-line
    // ones. ClearIgnoreList must therefore empty all three together.
    if (Filter->NeededBeforeCheck()) inlineFilters_.push_back(Filter.get());
    if (Filter->LineCheckNeeded()) lineFilters_.push_back(Filter.get());
    filters_.push_back(std::move(Filter));
}

void TLexiroSpell3Base::ClearIgnoreList() {
    inlineFilters_.clear();
    lineFilters_.clear();
    filters_.clear();
}

void TLexiroSpell3Base::ResynchOptions(bool Force) {
    const TSpellOptions options = config_->ReadSpellOptions();
    // The first call always builds the filters; later calls without Force leave them alone while
    // the options are unchanged.
    if (optionsKnown_ && options == options_ && !Force) return;
    optionsKnown_ = true;
    options_ = options;
    ClearIgnoreList();
    // Filters are added in this order, which is the order RunPostCheckIgnore asks them.
    // OnAddCustomIgnore runs after, so the owner's filters come last.
    if (options.Contains(soInternet)) AddIgnore(std::make_unique<TURLIgnore>());
    if (options.Contains(soUpcase)) AddIgnore(std::make_unique<TUppercaseWordIgnore>());
    if (options.Contains(soNumbers)) AddIgnore(std::make_unique<TNumbersIgnore>());
    if (options.Contains(soHTML)) AddIgnore(std::make_unique<THTMLIgnore>());
    if (options.Contains(soQuoted)) AddIgnore(std::make_unique<TQuotedLineIgnore>(quoteChars_));
    if (options.Contains(soAbbreviations)) AddIgnore(std::make_unique<TAbbreviationsIgnore>());
    primaryOnly_ = options.Contains(soPrimaryOnly);
    repeated_ = options.Contains(soRepeated);
    dualCaps_ = options.Contains(soDUalCaps);
    liveSpelling_ = options.Contains(soLiveSpelling);
    liveCorrect_ = options.Contains(soLiveCorrect);
    if (OnAddCustomIgnore) OnAddCustomIgnore();
    OptionsEvents.Notify(this);
}

bool TLexiroSpell3Base::RunInlineIgnore(unsigned char Char, TControlParser& Parser) {
    // The first inline filter that claims the character decides; later filters are not asked.
    for (auto* f : inlineFilters_)
        if (f->ExecuteIgnore(Char, Parser)) return true;
    return false;
}

bool TLexiroSpell3Base::RunPreCheckIgnore(const std::string& Word, TControlParser& Parser) {
    for (auto* f : inlineFilters_)
        if (f->ExecuteWordIgnorePreCheck(Word, Parser)) return true;
    return false;
}

bool TLexiroSpell3Base::WriteParsingEngine(std::unique_ptr<TMainParsingEngine> Engine) {
    // A check or count stands in the middle of the text on the engine it has.
    if (!Engine || CurrentParser) return false;
    engine_ = std::move(Engine);
    ConnectEngine(*engine_);
    if (!main_.empty()) engine_->SetFrenchExceptions((main_.front()->Language() & 0xFF) == 12);
    ResynchOptions(true);
    return true;
}

bool TLexiroSpell3Base::WriteSuggestions(std::unique_ptr<TSuggestionsGenerator> Generator) {
    // The generator at work would be freed under itself.
    if (!Generator || suggesting_ > 0) return false;
    suggestions_ = std::move(Generator);
    if (!main_.empty()) suggestions_->WriteLanguage(main_.front()->Language());
    return true;
}

bool TLexiroSpell3Base::WritePhoneticsMap(std::unique_ptr<TPhoneticsMap> Map) {
    // Refused for null, or while a suggestion is being made, by the same rule as the generator.
    if (!Map || suggesting_ > 0) return false;
    phonetics_ = std::move(Map);
    return true;
}

void TLexiroSpell3Base::ConnectEngine(TParsingEngine& Engine) {
    // Each hook reads this component's filter lists at call time, so filters added later take
    // effect without reconnecting.
    Engine.OnInlineIgnore = [this](unsigned char c, TControlParser& p, bool& skip) { skip = RunInlineIgnore(c, p); };
    Engine.OnPreCheckIgnore = [this](const std::string& w, TControlParser& p, bool& skip) {
        skip = RunPreCheckIgnore(w, p);
    };
    // "'tis" only as the dictionaries write it; any other apostrophe before
    // a word opens a quotation.
    Engine.OnApostropheWord = [this](const std::string& w) { return WordExists(w) || WordExists(GetCaseModification(w)); };
}

bool TLexiroSpell3Base::RunPostCheckIgnore(const std::string& Word, TControlParser* Parser) {
    std::string text = Word;
    TStringParser own;
    // Without a current parser, a string parser over a copy of the word is used, so every filter
    // is given a parser.
    if (!Parser) {
        own.Initialize(text);
        Parser = &own;
    }
    // All owned filters are asked here, not only the pre-check or per-line ones.
    for (auto& f : filters_)
        if (f->ExecuteWordIgnorePostCheck(Word, *Parser)) return true;
    return false;
}

bool TLexiroSpell3Base::RunLineIgnore(const std::string& Line) {
    for (auto* f : lineFilters_)
        if (f->ExecuteLineIgnore(Line)) return true;
    return false;
}

// ---------------------------------------------------------- word services

bool TLexiroSpell3Base::WordExistsInMain(const std::string& Word) {
    // Typographic apostrophes are turned plain and the test repeated, so dictionaries are only
    // searched with plain ones.
    if (LxHasTypographicApostrophe(Word)) return WordExistsInMain(LxPlainApostrophes(Word));
    ensureConfig();
    for (auto& d : main_)
        if (d->WordExists(Word)) {
            // The find count of the dictionary that answered grows; OptimizeMainDictionaryOrder
            // ranks the dictionaries by these counts.
            d->WordFound();
            return true;
        }
    return false;
}

bool TLexiroSpell3Base::WordExists(const std::string& Word) {
    if (LxHasTypographicApostrophe(Word)) return WordExists(LxPlainApostrophes(Word));
    // The search stops at the first hit: main dictionaries, the active list, the other user lists,
    // word-processor lists, then the internal list. No case folding happens here.
    if (WordExistsInMain(Word)) return true;
    if (active_ && active_->IgnoreExists(Word)) return true;
    for (auto& d : others_)
        if (d->IgnoreExists(Word)) return true;
    for (auto& d : wordCustom_)
        if (d->IgnoreExists(Word)) return true;
    return internal_.IgnoreExists(Word);
}

bool TLexiroSpell3Base::WordExcluded(const std::string& Word) {
    ensureConfig();
    // A word is excluded by a user list's exclude entry, or by any mapping entry: a word the
    // mapping list would replace counts as excluded.
    if (active_ && active_->ExcludeExists(Word)) return true;
    for (auto& d : others_)
        if (d->ExcludeExists(Word)) return true;
    std::string correction;
    return mappingDict_ && mappingDict_->AutoCorrectExists(Word, correction);
}

std::string TLexiroSpell3Base::GetCaseModification(const std::string& Word) {
    // With cmInitialCaps, "Apple" becomes "apple" and "'Twas" becomes "'twas".
    // cmInitialCapsOrUpcase also lowers "NASA" to "nasa". cmAnyCase lowers everything, cmNone
    // returns the word, and cmCustom hands a copy to OnCaseModification.
    if (Word.empty()) return Word;
    std::string folded = Word;
    // The first letter: "'Twas" is "'twas" at a sentence's start.
    const size_t first = Word.size() > 1 && (Word[0] == '\'' || Word[0] == LxTypographicApostrophe) ? 1 : 0;
    auto lowerFirst = [&] {
        folded[first] = static_cast<char>(LxToLower(static_cast<unsigned char>(folded[first])));
    };
    switch (AllowedCases) {
        case cmNone:
            break;
        case cmInitialCaps:
            lowerFirst();
            break;
        case cmInitialCapsOrUpcase:
            if (LxAllUpper(Word)) folded = LxLowerCase(Word);
            else lowerFirst();
            break;
        case cmAnyCase:
            folded = LxLowerCase(Word);
            break;
        case cmCustom:
            if (OnCaseModification) OnCaseModification(folded);
            break;
    }
    return folded;
}

bool TLexiroSpell3Base::englishDictionaryHolds(const std::string& Word) {
    if (LxHasTypographicApostrophe(Word)) return englishDictionaryHolds(LxPlainApostrophes(Word));
    // Only dictionaries that pass primaryEnglish are asked, with both the folded form and the form
    // as written.
    const std::string folded = GetCaseModification(Word);
    for (auto& d : main_)
        if (primaryEnglish(d->Language()) && (d->WordExists(folded) || d->WordExists(Word))) return true;
    return false;
}

bool TLexiroSpell3Base::WordIsPossessive(const std::string& Word) {
    // The last two characters must be one of the four listed endings, and the stem must be in such
    // a dictionary. For example, "John's" passes when "John" or "john" is found. Words shorter
    // than 3 characters never pass.
    if (Word.size() < 3) return false;
    bool possessive = false;
    for (const char* ending : {"'s", "'S", "\x92s", "\x92S"})
        possessive = possessive || Word.find(ending) == Word.size() - 2;
    return possessive && englishDictionaryHolds(Word.substr(0, Word.size() - 2));
}

bool TLexiroSpell3Base::WordAcceptable(const std::string& Word) {
    // The tests run in order: as written, then case-folded (each subject to exclusion when
    // UseExcludeWords is set), O' names, possessives when an English list is loaded, decimal
    // numerals, any single character, the post-check filters, and last hyphenated compounds, whose
    // parts pass through this same test.
    if (WordExists(Word)) return !(UseExcludeWords && WordExcluded(Word));
    const std::string folded = GetCaseModification(Word);
    if (folded != Word && WordExists(folded)) return !(UseExcludeWords && WordExcluded(folded));
    // Irish names: "O'Reilly" is "O'" and a name.
    if (Word.size() > 3 && Word[0] == 'O' && (Word[1] == '\'' || Word[1] == LxTypographicApostrophe) &&
        LxIsUpper(static_cast<unsigned char>(Word[2])) && WordExists(Word.substr(2)))
        return true;
    return (englishLoaded_ && WordIsPossessive(Word)) || IsDecimalNumeral(Word) || Word.size() == 1 ||
           RunPostCheckIgnore(Word, CurrentParser) ||
           compoundAcceptable(Word, [this](const std::string& part) { return WordAcceptable(part); });
}

bool TLexiroSpell3Base::compoundAcceptable(const std::string& Word,
                                           const std::function<bool(const std::string&)>& PartOk) {
    // The word is split on every hyphen, and an empty part from a leading, trailing or doubled
    // hyphen rejects it at once.
    if (Word.find('-') == std::string::npos) return false;
    std::vector<std::string> parts;
    std::string joined;
    size_t start = 0;
    for (;;) {
        // find gives npos after the last hyphen, and min turns that into the size, which closes
        // the last part.
        const size_t end = std::min(Word.find('-', start), Word.size());
        if (end == start) return false;
        parts.push_back(Word.substr(start, end - start));
        joined += parts.back();
        if (end == Word.size()) break;
        start = end + 1;
    }
    // "co-operate" is "cooperate" written with a hyphen.
    if (WordExists(joined) || WordExists(GetCaseModification(joined))) return true;
    // A prefix written apart ("pre-authentication", "non-blocking") stands
    // for itself before another part.
    static const std::set<std::string> prefixes = {
        "anti", "bi",   "co",     "de",    "inter", "intra", "micro", "mid",  "mini", "mis",  "multi",
        "non",  "post", "pre",    "pseudo", "quasi", "re",    "semi",  "sub",  "super", "tri", "ultra", "un"};
    // There are at least two parts here, so end() - 1 always leaves the last part for PartOk. For
    // example, "pre-authentication" passes when "authentication" does.
    return std::all_of(parts.begin(), parts.end() - 1,
                       [&](const std::string& p) { return prefixes.count(LxLowerCase(p)) || PartOk(p); }) &&
           PartOk(parts.back());
}

bool TLexiroSpell3Base::WordHasCorrection(const std::string& Word, std::string& Correction) {
    // The sources are tried in priority order: the active list, the internal list, the other user
    // lists, mapping entries (with MappingAutoReplace), learned choices (with
    // SuggestionsAutoReplace, only when the learned word is itself acceptable), and then two
    // leading capitals.
    ensureConfig();
    refreshUserDictionaries();
    Correction.clear();
    if (active_ && active_->AutoCorrectExists(Word, Correction)) return true;
    if (internal_.AutoCorrectExists(Word, Correction)) return true;
    for (auto& d : others_)
        if (d->AutoCorrectExists(Word, Correction)) return true;
    if (MappingAutoReplace && mappingDict_ && mappingDict_->AutoCorrectExists(Word, Correction)) return true;
    if (SuggestionsAutoReplace && learningDict_ && learningDict_->AutoCorrectExists(Word, Correction)) {
        if (WordAcceptable(Correction)) return true;
        Correction.clear();
    }
    // For example, "THe" becomes "The" when that is acceptable. "THE" is left alone because the
    // rest must already be lower case. Both first characters must be letters with two cases, so
    // digits never trigger this.
    if (dualCaps_ && Word.size() > 2) {
        const auto first = static_cast<unsigned char>(Word[0]), second = static_cast<unsigned char>(Word[1]);
        const std::string rest = Word.substr(2);
        const bool letters = LxToLower(first) != LxToUpper(first) && LxToLower(second) != LxToUpper(second);
        if (LxIsUpper(first) && LxIsUpper(second) && LxLowerCase(rest) == rest && letters) {
            std::string candidate = Word;
            candidate[1] = static_cast<char>(LxToLower(second));
            if (candidate != Word && WordAcceptable(candidate)) {
                Correction = candidate;
                return true;
            }
        }
    }
    Correction.clear();
    return false;
}

bool TLexiroSpell3Base::ExistsEvent(const std::string& Word) {
    // This is the test used while suggestions are generated. With primaryOnly_ set, only main
    // dictionaries count, and compounds recurse through this test rather than WordAcceptable.
    const std::string folded = GetCaseModification(Word);
    const bool found = primaryOnly_ ? WordExistsInMain(Word) || WordExistsInMain(folded)
                                    : WordExists(Word) || WordExists(folded);
    return found || (englishLoaded_ && WordIsPossessive(Word)) ||
           compoundAcceptable(Word, [this](const std::string& part) { return ExistsEvent(part); });
}

int TLexiroSpell3Base::ReadTextPrimaryLanguage() {
    ensureConfig();
    // 0 when no main dictionary is loaded; otherwise the front one's language, which
    // OptimizeMainDictionaryOrder can change.
    return main_.empty() ? 0 : main_.front()->Language();
}

void TLexiroSpell3Base::Suggest(const std::string& Word, std::vector<std::string>& Strings) {
    InternalSuggest(Word, MaxSuggestions, Strings);
}

namespace {

void addOnce(std::vector<std::string>& list, std::string word) {
    // The first occurrence keeps its place, so earlier sources win the ordering.
    if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
}

}  // namespace

// Another window may have saved the same user dictionaries since: its last
// save is what every window offers.
void TLexiroSpell3Base::refreshUserDictionaries() {
    // The active and learning lists are refreshed along with the other user lists; mapping and
    // word-processor lists are not.
    for (TCustomDictionary* d : {active_.get(), learningDict_.get()})
        if (d) d->Refresh();
    for (auto& d : others_) d->Refresh();
}

void TLexiroSpell3Base::InternalSuggest(const std::string& Word, int Max, std::vector<std::string>& Strings) {
    ensureConfig();
    refreshUserDictionaries();
    Strings.clear();
    // Typographic apostrophes are suggested with plain ones and given back
    // as the writer typed them.
    const bool typographic = LxHasTypographicApostrophe(Word);
    const std::string word = typographic ? LxPlainApostrophes(Word) : Word;
    const std::string folded = GetCaseModification(word);
    // A word its case rule leaves unchanged gets one search. Otherwise the folded form's
    // suggestions are recased and come first, then the spelling's own matches fill up to Max. For
    // example, "Teh" can give "The" from "the".
    if (folded == word) {
        suggestAsWritten(word, Max, Strings);
    } else {
        // A capitalised misspelling gets what its lower-case form gets, in
        // its own capitals; then what only its own spelling finds (names).
        const bool allUpper = word.size() > 1 && LxAllUpper(word);
        // word is never empty here: an empty word folds to itself and takes the first branch.
        const bool initial = LxIsUpper(static_cast<unsigned char>(word[0]));
        std::vector<std::string> lower, own;
        suggestAsWritten(folded, Max, lower);
        for (auto& s : lower) {
            if (allUpper) s = LxUpperCase(s);
            else if (initial && !s.empty()) s[0] = static_cast<char>(LxToUpper(static_cast<unsigned char>(s[0])));
            addOnce(Strings, std::move(s));
        }
        // Names by its own spelling; the slow search only when its lower
        // case found nothing.
        suggestAsWritten(word, Max, own, lower.empty());
        for (auto& s : own)
            if (Max < 0 || Strings.size() < static_cast<size_t>(Max)) addOnce(Strings, std::move(s));
        // The user's own choice for this spelling still comes first.
        std::string learned;
        if (learningDict_ && learningDict_->AutoCorrectExists(word, learned)) {
            const auto at = std::find(Strings.begin(), Strings.end(), learned);
            if (at != Strings.end()) std::rotate(Strings.begin(), at, at + 1);
        }
    }
    // Apostrophes are restored only at the end, so recasing and duplicate tests work on plain
    // forms.
    if (typographic)
        for (auto& s : Strings) s = LxTypographicApostrophes(s);
}

void TLexiroSpell3Base::suggestAsWritten(const std::string& Word, int Max, std::vector<std::string>& Strings,
                                         bool Near) {
    Strings.clear();
    std::string mapped;
    // A mapping entry for the word is the whole answer, with no other candidates.
    if (mappingDict_ && mappingDict_->AutoCorrectExists(Word, mapped)) {
        Strings.push_back(mapped);
        return;
    }
    std::vector<std::string> list;
    // Handlers run inside the making (the case hook, the map's adjustment).
    const rtl::TDepthScope busy(suggesting_);
    suggestions_->Suggest(Word, Max, list, [this](const std::string& w) { return ExistsEvent(w); });
    const size_t generated = list.size();
    if (PhoneticSuggestions && !main_.empty()) {
        TMainDictionary& first = *main_.front();
        // The map follows the front dictionary's language, and the owner may adjust it after each
        // change.
        if (phonetics_->Language() != first.Language()) {
            phonetics_->WriteLanguage(first.Language());
            if (OnAdjustPhoneticsMap) OnAdjustPhoneticsMap();
        }
        first.Suggest(Word, *phonetics_, list);
        // With fewer than 20 candidates and englishFallback_ set, a second pass runs with language
        // 0. The map is left at 0, so the next call sets it back to the front language.
        if (primaryEnglish(phonetics_->Language()) && list.size() < 20 && englishFallback_) {
            phonetics_->WriteLanguage(0);
            if (OnAdjustPhoneticsMap) OnAdjustPhoneticsMap();
            first.Suggest(Word, *phonetics_, list);
        }
    }
    struct Scored {
        std::string word;
        int score;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < list.size(); ++i) {
        if (std::any_of(scored.begin(), scored.end(), [&](const Scored& s) { return s.word == list[i]; })) continue;
        const int d = GetEditDistance(list[i], Word);
        // Duplicates keep their first place. Only candidates from index generated onward came from
        // the phonetic passes, so only they must pass the distance test.
        if (i >= generated && !phonetics_->AcceptableDistance(Word, d)) continue;
        scored.push_back({list[i], d});
    }
    // Few or no candidates by the quick ways: the words within two edits
    // that start alike (a misspelling seldom changes its first letter);
    // with none at all, every word within two edits, else the words sharing
    // most of its letter groups.
    if (Near && scored.size() < 5 && PhoneticSuggestions && !main_.empty() && Max != 0) {
        std::vector<std::string> near;
        main_.front()->SuggestNear(Word, 2, near, !scored.empty());
        if (near.empty() && scored.empty()) main_.front()->SuggestSimilar(Word, 10, near);
        for (auto& w : near)
            if (std::none_of(scored.begin(), scored.end(), [&](const Scored& s) { return s.word == w; }) &&
                WordAcceptable(w))
                scored.push_back({w, GetEditDistance(w, Word)});
    }
    // A learned replacement gets score 0, and is added at the front when missing but acceptable.
    // All scores are then doubled, minus one for words in the learning list. At distance 1 a known
    // word scores 1, beating an unknown word at 2 but staying behind the learned 0.
    if (learningDict_) {
        std::string learned;
        if (learningDict_->AutoCorrectExists(Word, learned)) {
            auto it = std::find_if(scored.begin(), scored.end(), [&](const Scored& s) { return s.word == learned; });
            if (it != scored.end()) it->score = 0;
            else if (WordAcceptable(learned)) scored.insert(scored.begin(), {learned, 0});
        }
        for (auto& s : scored) s.score = learningDict_->IgnoreExists(s.word) ? 2 * s.score - 1 : 2 * s.score;
    }
    // An exchange sort, as the order of equal scores is part of the answer.
    for (size_t i = 0; i < scored.size(); ++i)
        for (size_t j = i + 1; j < scored.size(); ++j)
            if (scored[j].score < scored[i].score) std::swap(scored[i], scored[j]);
    // The list is cut after sorting: Max 0 leaves no suggestions, and a negative Max keeps all of
    // them.
    if (Max >= 0 && scored.size() > static_cast<size_t>(Max)) scored.resize(static_cast<size_t>(Max));
    for (auto& s : scored) Strings.push_back(std::move(s.word));
}

void TLexiroSpell3Base::LearnSuggestion(const std::string& Word, const std::string& Replacement) {
    ensureConfig();
    // Without a learning list nothing is kept.
    if (!learningDict_) return;
    // The latest choice for a word replaces an earlier one.
    learningDict_->RemoveAutoCorrect(Word);
    learningDict_->AddAutoCorrect(Word, Replacement);
    // The replacement also becomes a known word in the learning list, which lowers its later score
    // in suggestAsWritten.
    learningDict_->AddIgnore(Replacement);
}

// ------------------------------------------------------------------ texts

std::string TLexiroSpell3Base::GetString(int Id) {
    std::string text = GetStringUtf8(static_cast<TSpellLanguageString>(Id), UILanguage);
    // The built-in text for UILanguage, which OnGetString may replace.
    if (OnGetString) OnGetString(Id, text);
    return text;
}

std::string TLexiroSpell3Base::GetOptionString(TSpellOption Option) {
    // Options from soUser1 onward take their text from ConfigUserOption, indexed from zero;
    // earlier options use their own value as the text id.
    if (Option >= soUser1) return ConfigUserOption[Option - soUser1];
    return GetString(Option);
}

}  // namespace spell
