/*
 * Builds and runs a modal Qt folder browser for TYmFolderDialog: a directory tree under a root
 * taken from RootFolder, a status line with the shortened path, a button that creates a subfolder,
 * and OK/Cancel. The component holds the settings and captions. The nested TBrowser window reads
 * them when it is built and reports each selection change back through OnSelectionChanged. While a
 * browser exists the component points to it through open_, so SetSelectionPath, SetSelectedFolder,
 * EnableOK and Loaded can reach it; whichever side goes first breaks that link. Captions come from
 * "code=caption" lists, picked by a four-digit code derived from the environment's locale.
 */
#include "zip/ymfolderdialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>

#include "platform/rtl/scope.h"
#include "platform/ui/prompter.h"
#include "zip/avexcept.h"
#include "zip/avutils.h"

namespace zip {

namespace {

// Lines are "code=caption". LocaleText falls back to the "Default" line when the locale code has
// no line of its own.
const std::vector<std::string> kNewFolderCaptions = {
    "Default=New folder", "0009=New folder",  "0406=Ny mappe",       "0407=Neuer Ordner", "0409=New folder",
    "0410=Nuova Cartella", "0413=Nieuwe map", "0416=Nova Pasta",     "0807=Neuer Ordner", "0809=New folder",
    "0810=Nuova Cartella", "0C07=Neuer Ordner", "0C09=New folder",   "1007=Neuer Ordner", "1009=New folder",
    "1407=Neuer Ordner",  "1409=New folder",  "1809=New folder",     "1C09=New folder",   "2009=New folder",
    "2809=New folder",    "2C09=New folder",
};

// Same "code=caption" form as kNewFolderCaptions; the chosen caption is both the label above the
// tree and, with no Title, the window title.
const std::vector<std::string> kLabelCaptions = {
    "Default=Current folder:",       "0009=Current folder:",         "0406=Valgt mappe:",
    "0407=Ausgewählter Ordner:",     "0409=Current folder:",         "0410=Cartella selezionata:",
    "0413=Huidige map",              "0416=Pasta Atual:",            "0807=Ausgewählter Ordner:",
    "0809=Current folder:",          "0810=Cartella selezionata:",   "0C07=Ausgewählter Ordner:",
    "0C09=Current folder:",          "1007=Ausgewählter Ordner:",    "1009=Current folder:",
    "1407=Ausgewählter Ordner:",     "1409=Current folder:",         "1809=Current folder:",
    "1C09=Current folder:",          "2009=Current folder:",         "2809=Current folder:",
    "2C09=Current folder:",
};

// POSIX locale names and their four-digit codes: the ones the caption
// lists tell apart, then languages alone.
const struct {
    const char* name;
    const char* code;
} kLocaleCodes[] = {
    {"da_DK", "0406"}, {"de_DE", "0407"}, {"en_US", "0409"}, {"it_IT", "0410"}, {"nl_NL", "0413"},
    {"pt_BR", "0416"}, {"de_CH", "0807"}, {"en_GB", "0809"}, {"it_CH", "0810"}, {"de_AT", "0C07"},
    {"en_AU", "0C09"}, {"de_LU", "1007"}, {"en_CA", "1009"}, {"de_LI", "1407"}, {"en_NZ", "1409"},
    {"en_IE", "1809"}, {"en_ZA", "1C09"}, {"en_JM", "2009"}, {"en_BZ", "2809"}, {"en_TT", "2C09"},
    {"da", "0406"},    {"de", "0407"},    {"en", "0409"},    {"it", "0410"},    {"nl", "0413"},
    {"pt", "0416"},
};

// Converts a std::string to a QString for the Qt calls below.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ------------------------------------------------------------- the browser

class TYmFolderDialog::TBrowser : public QDialog {
public:
    explicit TBrowser(TYmFolderDialog& owner);
    ~TBrowser() override {
        // An orphaned browser must not touch its owner, which may already be destroyed.
        if (alive_) owner_.open_ = nullptr;
    }
    // Only the button is renamed; the label and title keep the captions they were built with.
    void Rename(const std::string& caption) { button_->setText(Q(caption)); }
    // The component is going: the browser closes and forgets it.
    void Orphan() {
        alive_ = false;
        // reject ends a running exec, and disabling the window stops further input into a browser
        // with no owner.
        reject();
        setEnabled(false);
    }
    // The full path of the current tree item, or empty when nothing is selected.
    std::string Current() const { return current_; }
    bool SelectPath(const std::string& path) {
        if (!alive_ || !QDir(Q(path)).exists()) return false;
        const std::string wanted = QDir(Q(path)).absolutePath().toStdString();
        const std::string root = owner_.RootPath();
        // A path must be the root itself or lie below "root/". With root "/home/u", "/home/u/x"
        // passes but "/home/user2" fails; root "/" accepts any path.
        if (root != "/" && wanted != root && wanted.rfind(root + "/", 0) != 0) return false;
        // The folder must also be an item the directory-only model knows.
        if (!model_->index(Q(wanted)).isValid()) return false;
        if (wanted != current_) Select(wanted);
        return true;
    }
    void EnableOk(bool on) {
        if (alive_) ok_->setEnabled(on);
    }

private:
    void SelectionChanged();
    void NewFolder();
    void Select(const std::string& path);

    TYmFolderDialog& owner_;
    bool alive_ = true;
    QFileSystemModel* model_;
    QTreeView* tree_;
    QLabel* status_;
    QPushButton* button_;
    QPushButton* ok_;
    std::string current_;
    // Inside OnSelectionChanged: a selection it makes is not reported again.
    bool reporting_ = false;
};

TYmFolderDialog::TBrowser::TBrowser(TYmFolderDialog& owner) : QDialog(QApplication::activeWindow()), owner_(owner) {
    setWindowTitle(Q(owner.Title.empty() ? owner.LabelCaption() : owner.Title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* caption = new QLabel(Q(owner.LabelCaption()), this);
    caption->setObjectName("caption");
    layout->addWidget(caption);
    model_ = new QFileSystemModel(this);
    // Only directories and drives are listed, without "." and "..".
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    const std::string root = owner.RootPath();
    model_->setRootPath(Q(root));
    tree_ = new QTreeView(this);
    tree_->setObjectName("tree");
    tree_->setModel(model_);
    // For "/" the tree keeps the model's top level, so drives show as well.
    if (root != "/") tree_->setRootIndex(model_->index(Q(root)));
    tree_->setHeaderHidden(true);
    // Column 0 is the name; size, type and date columns are hidden.
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    layout->addWidget(tree_, 1);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setVisible(owner.Flags & BrowseFlag(ShowPath));
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    button_ = new QPushButton(Q(owner.NewFolderCaption()), this);
    button_->setObjectName("newFolder");
    button_->setAutoDefault(false);
    // The width is given for 96 pixels per inch.
    button_->setMinimumWidth(owner.NewFolderWidth() * logicalDpiX() / 96);
    button_->setVisible(owner.NewFolderVisible);
    row->addWidget(button_);
    row->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = box->button(QDialogButtonBox::Ok);
    row->addWidget(box);
    layout->addLayout(row);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(button_, &QPushButton::clicked, this, [this] { NewFolder(); });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    // Folders load in the background: the selection comes into view once
    // its folder has loaded.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this] { tree_->scrollTo(tree_->currentIndex()); });
    // 420 by 440 pixels at 96 dpi, scaled the same way as the button.
    resize(420 * logicalDpiX() / 96, 440 * logicalDpiY() / 96);
    if (QScreen* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    // Runs once before any preselection, so the status line and buttons are set even when Folder
    // is empty or missing.
    SelectionChanged();
    if (!owner.Folder.empty() && QDir(Q(owner.Folder)).exists()) Select(owner.Folder);
    // open_ is set only here, so a selection reported during the preselection above still finds
    // SetSelectionPath returning false. OnInitialized, called next, can already use it.
    owner_.open_ = this;
    if (owner.OnInitialized) owner.OnInitialized(owner, this);
}

void TYmFolderDialog::TBrowser::Select(const std::string& path) {
    const QModelIndex at = model_->index(Q(path));
    if (!at.isValid()) return;
    tree_->setCurrentIndex(at);
    tree_->expand(at);
    tree_->scrollTo(at);
    SelectionChanged();
}

void TYmFolderDialog::TBrowser::SelectionChanged() {
    if (!alive_) return;
    const QModelIndex at = tree_->currentIndex();
    // An invalid index (no selection) leaves current_ empty. That counts as invalid for OK and New
    // folder below.
    current_ = at.isValid() ? model_->filePath(at).toStdString() : std::string();
    const bool valid = !current_.empty();
    if (owner_.Flags & BrowseFlag(ShowPath)) {
        std::string shown = MakeDisplayPath(current_, 50);
        // When the shortened path is empty, the item's own name is shown instead.
        if (shown.empty() && at.isValid()) shown = model_->fileName(at).toStdString();
        status_->setText(Q(shown));
    }
    // OK is off only when OnlyFileSystem is set and there is no path. An EnableOK call holds until
    // the next change passes here.
    ok_->setEnabled(!(owner_.Flags & BrowseFlag(OnlyFileSystem)) || valid);
    button_->setEnabled(owner_.NewFolderEnabled && valid);
    if (!owner_.OnSelectionChanged || reporting_) return;
    reporting_ = true;
    const rtl::TScopeExit done([this] { reporting_ = false; });
    owner_.OnSelectionChanged(owner_, this, current_);
}

void TYmFolderDialog::TBrowser::NewFolder() {
    if (!alive_) return;
    std::string name;
    // A cancelled question leaves the browser as it was.
    if (!ui::InputQuery(owner_.NewFolderCaption(), "", name) || name.empty()) return;
    // Joins with "/" unless current_ already ends in one: "/" with "x" gives "/x", and "/home/u"
    // with "x" gives "/home/u/x".
    const std::string path = current_ + (!current_.empty() && current_.back() == '/' ? "" : "/") + name;
    if (!ForceDirs(path)) {
        // Creation failed; the suite's error text, formatted with the path, is shown and the
        // selection stays put.
        ui::MessageDlg(AvFormat(AvErrorText(AvErrorIndex(11)), {path}), ui::mtError, ui::mbOK);
        return;
    }
    // Selecting the new folder also reports it through SelectionChanged.
    Select(path);
}

// ------------------------------------------------------------ the component

TYmFolderDialog::TYmFolderDialog(rtl::TComponent* owner)
    : ui::TCommonDialog(owner), labelCaptions_(kLabelCaptions), newFolderCaptions_(kNewFolderCaptions) {
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins. With none set, LocaleCode is empty
    // and the "Default" lines apply.
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            locale = v;
            break;
        }
    LocaleCode = LocaleCodeOf(locale);
    Loaded();
}

TYmFolderDialog::~TYmFolderDialog() {
    // Detaches a browser that is still open so its destructor leaves this component alone.
    if (open_) open_->Orphan();
}

void TYmFolderDialog::Loaded() {
    labelCaption_ = LocaleText(labelCaptions_, LocaleCode);
    newFolderCaption_ = LocaleText(newFolderCaptions_, LocaleCode);
    // An open browser gets the new button caption at once.
    if (open_) open_->Rename(newFolderCaption_);
}

void TYmFolderDialog::SetLabelCaptions(const std::vector<std::string>& lines) {
    // An unchanged list causes no reload.
    if (lines == labelCaptions_) return;
    labelCaptions_ = lines;
    Loaded();
}

void TYmFolderDialog::SetNewFolderCaptions(const std::vector<std::string>& lines) {
    if (lines == newFolderCaptions_) return;
    newFolderCaptions_ = lines;
    Loaded();
}

std::unique_ptr<QDialog> TYmFolderDialog::CreateBrowser() { return std::make_unique<TBrowser>(*this); }

// False when no browser exists or the path is rejected.
bool TYmFolderDialog::SetSelectionPath(const std::string& path) { return open_ && open_->SelectPath(path); }

void TYmFolderDialog::SetSelectedFolder(const std::string& path) {
    Folder = path;
    // Folder changes even without a browser. A path the open browser rejects still becomes the
    // folder a later browser opens on.
    if (open_) open_->SelectPath(path);
}

void TYmFolderDialog::EnableOK(bool enable) {
    if (open_) open_->EnableOk(enable);
}

bool TYmFolderDialog::RunQt() {
    auto browser = std::make_unique<TBrowser>(*this);
    if (browser->exec() != QDialog::Accepted) return false;
    const std::string chosen = browser->Current();
    // Cancelling, or accepting with nothing selected, leaves Folder unchanged and returns false.
    if (chosen.empty()) return false;
    Folder = chosen;
    return true;
}

std::string TYmFolderDialog::RootPath() const {
    using SP = QStandardPaths;
    const std::string home = QDir::homePath().toStdString();
    const auto location = [](SP::StandardLocation l) { return SP::writableLocation(l).toStdString(); };
    std::string root;
    switch (RootFolder) {
        case foDesktop:
        case foDesktopFolder: root = location(SP::DesktopLocation); break;
        case foPersonal: root = location(SP::DocumentsLocation); break;
        case foPrograms:
        case foStartMenu: root = location(SP::ApplicationsLocation); break;
        // Standard locations stand in for the shell folders. The choices that have no folder of
        // their own map to "/" or to home.
        case foStartup: root = location(SP::GenericConfigLocation) + "/autostart"; break;
        case foRecycleBin: root = location(SP::GenericDataLocation) + "/Trash"; break;
        case foFonts: root = location(SP::FontsLocation); break;
        case foTemplates: root = home + "/Templates"; break;
        case foFavorites:
        case foRecent:
        case foSendto: root = home; break;
        case foDesktopExpanded:
        case foControlPanel:
        case foPrinters:
        case foMyComputer:
        case foNetwork:
        case foNetworkNeighborhood: root = "/"; break;
    }
    // A root that is empty or does not exist falls back to the home folder.
    return !root.empty() && QDir(Q(root)).exists() ? root : home;
}

std::string TYmFolderDialog::MakeDisplayPath(const std::string& path, int maxLength) {
    const size_t max = maxLength < 0 ? 0 : static_cast<size_t>(maxLength);
    size_t separators = 0;
    // Counting starts at index 2 so the leading "//" of a network path is not counted.
    for (size_t i = 2; i < path.size(); ++i) separators += path[i] == '/';
    // Short paths, limits of 5 or less, and paths with fewer than two folders are only truncated.
    // A negative limit yields an empty string.
    if (path.size() <= max || maxLength <= 5 || separators < 2) return path.substr(0, max);
    // The first folder stays ("//" of a network path with it), the rest
    // loses folders from its front until it fits.
    const size_t start = path.compare(0, 2, "//") == 0 ? 2 : path[0] == '/' ? 1 : 0;
    const size_t firstEnd = path.find('/', start);
    const std::string first = path.substr(0, firstEnd + 1) + "...";
    std::string rest = path.substr(firstEnd + 1);
    // Example with limit 20: "/home/user/projects/archive/zipfiles/backup" keeps "/home/...", then
    // drops "user/", "projects/", "archive/" and "zipfiles/" until "/home/.../backup" (16
    // characters) fits.
    while (first.size() + rest.size() + 1 > max) {
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) break;
        rest.erase(0, slash + 1);
    }
    const std::string result = first + "/" + rest;
    // A last folder that is still too long is cut to max-3 characters and ended with "...".
    return result.size() > max ? result.substr(0, max - 3) + "..." : result;
}

std::string TYmFolderDialog::LocaleText(const std::vector<std::string>& lines, const std::string& code) {
    // An empty list gives an empty caption.
    if (lines.empty()) return std::string();
    const auto valueOf = [](const std::string& line) {
        const size_t eq = line.find('=');
        // A line without "=" has an empty value.
        return eq == std::string::npos ? std::string() : line.substr(eq + 1);
    };
    const auto named = [&](const std::string& name) -> const std::string* {
        for (const auto& line : lines)
            if (AvLowerCase(line.substr(0, line.find('='))) == AvLowerCase(name)) return &line;
        return nullptr;
    };
    if (!code.empty())
        if (const std::string* line = named(code)) return valueOf(*line);
    if (const std::string* line = named("Default")) return valueOf(*line);
    // With neither the code nor "Default" present, the first line wins.
    return valueOf(lines.front());
}

std::string TYmFolderDialog::LocaleCodeOf(const std::string& localeName) {
    // "de_DE.UTF-8@euro": language and country only.
    const std::string bare = localeName.substr(0, localeName.find_first_of(".@"));
    const std::string language = bare.substr(0, bare.find('_'));
    // The full name is tried first, then the language alone. "de_CH" gives "0807", "de_XX" falls
    // back to "de" and gives "0407", and "C" or an empty name gives an empty code.
    for (const std::string& key : {bare, language})
        for (const auto& entry : kLocaleCodes)
            if (key == entry.name) return entry.code;
    return std::string();
}

}  // namespace zip
