/*
 * Routes modal windows, common dialogs and popup menus through a replaceable answerer. Until one
 * is installed, the answerer dismisses everything and logs each dismissal to stderr. UseQtDialogs
 * installs the Qt answerer and prompter, starts recording which window was active last, and hooks
 * folder-lock waits to a progress box. TScriptedDialogs takes the answerer's place for tests,
 * answering from queued scripts and counting calls that find no script as unexpected. Each common
 * dialog's RunQt copies its fields into a Qt dialog, runs it modally over the window it is about,
 * and copies the choices back only when the dialog is accepted.
 */
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QWindow>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unistd.h>

#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controls_p.h"
#include "platform/ui/forms.h"
#include "platform/ui/printers.h"
#include "platform/win/pump.h"

namespace ui {

using detail::Q;
using detail::QtColor;
using detail::S;

// ------------------------------------------------------------ answerers

namespace {

// Used until a program or a test installs an answerer: nobody is there to
// answer, so every window and dialog is dismissed at once.
class TDismissingAnswerer : public IAnswerer {
public:
    // Logs the caption and answers mrCancel without showing the form or entering its modal loop.
    TModalResult ShowModal(TForm& form) override {
        std::fprintf(stderr, "%s: modal window dismissed (no answerer)\n", form.Caption().c_str());
        return mrCancel;
    }
    // False reads as a cancel, so callers keep the dialog's values unchanged.
    bool Execute(TCommonDialog& dialog) override {
        std::fprintf(stderr, "%s: dialog dismissed (no answerer)\n", dialog.ClassName());
        return false;
    }
};

class TQtAnswerer : public IAnswerer {
public:
    // The window must be made modal before its loop runs; the loop's outcome is the modal result.
    TModalResult ShowModal(TForm& form) override {
        form.BeginModal();
        return form.RunModalLoop();
    }
    bool Execute(TCommonDialog& dialog) override { return dialog.RunQt(); }
    TMenuItem* TrackPopup(TPopupMenu& menu, int x, int y) override { return menu.RunQt(x, y); }
};

// A function-local static exists on first use, so the dismisser is there before anything installs
// an answerer.
IAnswerer& dismisser() {
    static TDismissingAnswerer a;
    return a;
}

// Returns the pointer by reference so SetAnswerer can repoint it; it starts at the dismisser, so
// Answerer() never dereferences null.
IAnswerer*& currentAnswerer() {
    static IAnswerer* a = &dismisser();
    return a;
}

// The program's windows that were active, the latest last: a box told once
// work ended (an opener that failed, a voice) is about the one still shown
// that was active last, though no window may be active by then (the dialog
// that was has gone).
std::vector<QPointer<QWidget>>& activeHistory() {
    static std::vector<QPointer<QWidget>> h;
    return h;
}

// Drops destroyed windows and any earlier entry for w, then appends w, so each window appears
// once, at its latest activation: [A, B, C] with A activated again becomes [B, C, A].
void noteActive(QWidget* w) {
    auto& h = activeHistory();
    h.erase(std::remove_if(h.begin(), h.end(), [w](const QPointer<QWidget>& p) { return !p || p == w; }), h.end());
    h.push_back(w);
}

// The window a box or dialog is about, which it opens over: the active one,
// else the one shown that was active last.
QWidget* dialogParent() {
    // Walks newest first, skipping windows that were destroyed or are hidden.
    if (QWidget* w = QApplication::activeWindow()) return w;
    const auto& h = activeHistory();
    for (auto it = h.rbegin(); it != h.rend(); ++it)
        if (*it && (*it)->isVisible()) return *it;
    // With no parent, the box opens as a top-level window of its own.
    return nullptr;
}

// A box is a dialog with a close button only, over the window it is about.
void asBox(QDialog& box) {
    // Replacing the flags leaves out the minimise and maximise buttons.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

// A box that names no caption of its own takes the program's title, not
// the executable's name.
QString boxTitle(const std::string& caption) { return Q(caption.empty() ? ProgramTitle() : caption); }

}  // namespace

// Used by answerers that do not override TrackPopup: logs the menu's name, or its class name when
// it has none, and picks nothing.
TMenuItem* IAnswerer::TrackPopup(TPopupMenu& menu, int, int) {
    std::fprintf(stderr, "%s: popup menu closed (no answerer)\n", menu.Name.empty() ? menu.ClassName() : menu.Name.c_str());
    return nullptr;
}

IAnswerer& Answerer() { return *currentAnswerer(); }
// Null restores the dismisser rather than leaving the pointer null.
void SetAnswerer(IAnswerer* answerer) { currentAnswerer() = answerer ? answerer : &dismisser(); }

namespace {

// A folder's lock held by another process, waited for on the window's
// thread: after a moment a box says so, with a Cancel that gives the wait
// up, and the windows keep being drawn and answering meanwhile. The box goes
// as the waiting ends, whichever way, before its outcome is told.
class TLockWaitBox {
public:
    // Waits shorter than this end without any box appearing.
    static constexpr int kShowAfterMs = 300;

    // Called with the milliseconds waited so far, the total limit and the step to wait now;
    // returns whether to go on waiting. A step of 0 means the wait has ended, either way, and
    // closes the box.
    bool Wait(const std::string& folder, int waited, int total, int step) {
        // Widgets may be made only on the application's thread, so other threads just sleep the
        // step and never cancel.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            ::usleep(static_cast<useconds_t>(step) * 1000);
            return true;
        }
        if (step == 0) {
            close();
            return true;
        }
        // With a step of 100 ms, the box opens on the call where waited first reaches 300.
        if (!box_ && waited >= kShowAfterMs) open(folder, total);
        if (box_) box_->setValue(std::min(waited, total));
        // Pumps events until the step has passed or Cancel was pressed, recomputing the time left
        // on each round so early events do not stretch the wait.
        const uint32_t start = win::GetTickCount();
        while (!cancelled_ && win::TicksSince(start) < static_cast<uint32_t>(step))
            win::WaitForEvent(step - static_cast<int64_t>(win::TicksSince(start)));
        const bool go = !cancelled_;
        if (!go) close();
        return go;
    }

private:
    void open(const std::string& folder, int total) {
        // WA_DeleteOnClose makes closing the box delete it, so only a raw pointer is kept here and
        // close() clears it.
        box_ = new QProgressDialog(dialogParent());
        asBox(*box_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowTitle(boxTitle(""));
        box_->setLabelText(Q("Waiting for " + folder + "\nAnother program is using it. This goes on by itself once it "
                             "is free, or gives up after " + std::to_string((total + 999) / 1000) + " s."));
        box_->setCancelButtonText(QStringLiteral("Cancel"));
        box_->setRange(0, total);
        // Reaching the maximum must neither hide nor reset the box. A minimum duration of 0 shows
        // it at once, since the 300 ms delay has already passed. Application modality keeps other
        // windows from taking input while events are pumped.
        box_->setAutoClose(false);
        box_->setAutoReset(false);
        box_->setMinimumDuration(0);
        box_->setWindowModality(Qt::ApplicationModal);
        QObject::connect(box_, &QProgressDialog::canceled, box_, [this] { cancelled_ = true; });
        box_->show();
    }
    void close() {
        // The flag is reset even when no box is open, so the next wait starts uncancelled.
        cancelled_ = false;
        if (!box_) return;
        QProgressDialog* b = std::exchange(box_, nullptr);
        // Closing a QProgressDialog emits canceled; disconnecting first keeps that from marking
        // the next wait as cancelled.
        QObject::disconnect(b, nullptr, nullptr, nullptr);
        b->close();
    }

    QProgressDialog* box_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace

// The prompter, answerer and wait box are statics that live for the whole program. The answerer
// and the hook are reinstalled on every call, but the focus watch is connected only once.
void UseQtDialogs() {
    static TQtPrompter prompter;
    static TQtAnswerer answerer;
    static TLockWaitBox lockWait;
    SetPrompter(&prompter);
    SetAnswerer(&answerer);
    static bool watching = false;
    if (!std::exchange(watching, true))
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* now) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (now && w->windowHandle() == now) noteActive(w);
        });
    // lockWait is a static, so the lambda reaches it without capturing anything.
    rtl::TFolderLock::WaitHook = [](const std::string& folder, int waited, int total, int step) {
        return lockWait.Wait(folder, waited, total, step);
    };
    detail::ShareDefaultColormap();  // also for a program that shows only dialogs
}

// Going through the current answerer lets the dismisser or a test script answer in place of the
// real dialog.
bool TCommonDialog::Execute() { return Answerer().Execute(*this); }

// ---------------------------------------------------------- TQtPrompter

namespace {

struct ButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton qt;
    TModalResult result;
};

// Sets the order in which buttons are added, and maps the clicked Qt button back to a result.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},         {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},            {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},   {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}};

// The desktop's icon for the box: a box that asks Yes or No is a question
// whatever kind it was given, and a warning keeps its own mark.
QMessageBox::Icon iconOf(TMsgDlgType t, TMsgDlgButtons buttons) {
    static const std::unordered_map<int, QMessageBox::Icon> kIcons = {{mtWarning, QMessageBox::Warning},
                                                                      {mtError, QMessageBox::Critical},
                                                                      {mtInformation, QMessageBox::Information},
                                                                      {mtConfirmation, QMessageBox::Question},
                                                                      {mtCustom, QMessageBox::NoIcon}};
    // mtInformation with Yes and No gets the question icon, while mtWarning with Yes keeps its
    // warning icon. at() throws std::out_of_range for a type missing from the map.
    if ((buttons & mbYes) && (t == mtInformation || t == mtCustom)) return QMessageBox::Question;
    return kIcons.at(t);
}

// The desktop's sound for a question or a notice, started and left to play:
// a box never waits on it. The sound theme's player where the desktop has
// one, else the display's bell; nobody hears an offscreen platform.
void playSound(TPromptSound sound) {
    if (sound == psNone) return;
    const QString platform = QGuiApplication::platformName();
    // Offscreen and minimal platforms skip the sound entirely, the bell included.
    if (platform == "offscreen" || platform == "minimal") return;
    const QString player = QStandardPaths::findExecutable("canberra-gtk-play");
    const QStringList args = {"--id", sound == psQuestion ? "dialog-question" : "dialog-information"};
    // startDetached does not wait for the player; if no player is found or it fails to start, the
    // bell rings instead.
    if (player.isEmpty() || !QProcess::startDetached(player, args)) QApplication::beep();
}

}  // namespace

TModalResult TQtPrompter::MessageDlg(const TPrompt& p) {
    // NoButton, so the only buttons are those the prompt asks for.
    QMessageBox box(iconOf(p.type, p.buttons), boxTitle(p.caption), detail::DisplayText(p.text),
                    QMessageBox::NoButton, dialogParent());
    asBox(box);
    // The button whose result equals the dismiss result becomes the Escape button.
    const TModalResult dismissed = DismissResult(p.buttons);
    for (const ButtonMap& b : kButtons) {
        if (!(p.buttons & b.button)) continue;
        QAbstractButton* added = box.addButton(b.qt);
        if (b.result == dismissed) box.setEscapeButton(added);
        // addButton with a standard button makes a QPushButton, so the cast holds.
        if (p.defaultButton == b.button) box.setDefaultButton(static_cast<QPushButton*>(added));
    }
    // A box that asked for no buttons still gets OK, so it can be closed.
    if (box.buttons().isEmpty()) box.addButton(QMessageBox::Ok);
    playSound(p.sound);
    box.exec();
    // A close that clicked none of the mapped buttons finds no match and returns the dismiss
    // result.
    const auto chosen = box.standardButton(box.clickedButton());
    for (const ButtonMap& b : kButtons)
        if (b.qt == chosen) return b.result;
    return dismissed;
}

bool TQtPrompter::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    QInputDialog dialog(dialogParent());
    asBox(dialog);
    dialog.setWindowTitle(boxTitle(caption));
    dialog.setLabelText(detail::DisplayText(prompt));
    dialog.setTextValue(Q(value));
    // On cancel, value is left unchanged.
    if (dialog.exec() != QDialog::Accepted) return false;
    value = S(dialog.textValue());
    return true;
}

// ----------------------------------------------------- TScriptedDialogs

TScriptedDialogs::TScriptedDialogs() : previousAnswerer_(&Answerer()) { SetAnswerer(this); }
// Restores the answerer that was current at construction, so nested scripted answerers must be
// destroyed in reverse order.
TScriptedDialogs::~TScriptedDialogs() { SetAnswerer(previousAnswerer_); }

void TScriptedDialogs::QueueModal(TModalResult result) {
    QueueModal([result](TForm&) { return result; });
}

void TScriptedDialogs::QueueDialogResult(bool ok) {
    QueueDialog([ok](TCommonDialog&) { return ok; });
}

// Records the caption and makes the form modal as on screen. With no script queued, the call
// counts as unexpected and the answer is mrCancel. The result always passes through EndModal.
TModalResult TScriptedDialogs::ShowModal(TForm& form) {
    modals.push_back(form.Caption);
    form.BeginModal();
    TModalResult result = mrCancel;
    if (modalScripts_.empty()) {
        ++unexpected;
    } else {
        TModalScript script = std::move(modalScripts_.front());
        modalScripts_.pop_front();
        try {
            result = script(form);
        } catch (...) {
            // The window must not stay up modal behind a script that failed.
            form.EndModal(mrCancel);
            throw;
        }
    }
    return form.EndModal(result);
}

// Each menu is counted; with no script queued, the call counts as unexpected and nothing is
// picked.
TMenuItem* TScriptedDialogs::TrackPopup(TPopupMenu& menu, int, int) {
    ++menusShown;
    if (menuScripts_.empty()) {
        ++unexpected;
        return nullptr;
    }
    TMenuScript script = std::move(menuScripts_.front());
    menuScripts_.pop_front();
    TMenuItem* item = script(menu);
    // A pick clicks the item, as on screen.
    if (item) item->Click();
    return item;
}

// Records the dialog's class name; with no script queued, the call counts as unexpected and
// returns false.
bool TScriptedDialogs::Execute(TCommonDialog& dialog) {
    dialogs.push_back(dialog.ClassName());
    if (dialogScripts_.empty()) {
        ++unexpected;
        return false;
    }
    TDialogScript script = std::move(dialogScripts_.front());
    dialogScripts_.pop_front();
    return script(dialog);
}

// -------------------------------------------------------------- dialogs

namespace {

// "Text|*.a;*.b|Other|*.c" as Qt's name filters "Text (*.a *.b)".
QStringList nameFilters(const std::string& filter) {
    // Splits into description and mask pairs; a trailing description with no masks is dropped. For
    // example, "A|*.x;*.y|B" gives only "A (*.x *.y)".
    QStringList parts = Q(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts[i + 1];
        masks.replace(';', ' ');
        out << parts[i] + " (" + masks + ")";
    }
    return out;
}

}  // namespace

namespace {

// The file dialogs' size where the screen has room for it.
const QSize kFileDialogSize(980, 560);

// The detail list's Size, Type and Date as wide as their texts once a folder
// is listed (the widths the dialog kept from an earlier run cut them), the
// name taking the room left.
void fitDetailColumns(QFileDialog& dialog) {
    // Looks into the dialog's own widgets; a dialog built without them keeps its column widths.
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* tree = dialog.findChild<QTreeView*>();
    if (!model || !tree) return;
    // The tree is the connection's context, and the widths are fitted again each time a folder
    // finishes loading.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, [tree] {
        QHeaderView* header = tree->header();
        int others = 0;
        for (int c = 1; c < header->count(); ++c) {
            tree->resizeColumnToContents(c);
            // Taking the larger of the width and the size hint keeps each column at least as wide
            // as its header text.
            header->resizeSection(c, std::max(header->sectionSize(c), header->sectionSizeHint(c)));
            others += header->sectionSize(c);
        }
        tree->resizeColumnToContents(0);
        // The name column takes what is left of the viewport but never shrinks below its contents:
        // a 900-pixel viewport with 300 pixels of other columns gives it at least 600.
        header->resizeSection(0, std::max(header->sectionSize(0), tree->viewport()->width() - others));
    });
}

}  // namespace

bool TOpenDialog::RunQt() {
    QFileDialog dialog(dialogParent(), Q(Title), Q(InitialDir));
    // Qt's own dialog is used, so fitDetailColumns and Decorate can find its widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList filters = nameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1; an index out of range leaves Qt's own choice of filter.
        if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    dialog.setAcceptMode(Saving() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Saving() ? QFileDialog::AnyFile
                                : (Options & ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Qt asks before overwriting only when ofOverwritePrompt is set.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Options & ofOverwritePrompt));
    dialog.setDefaultSuffix(Q(DefaultExt));
    if (!FileName.empty()) dialog.selectFile(Q(FileName));
    // Room for the detail list's Size, Type and Date beside long names.
    dialog.setViewMode(QFileDialog::Detail);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // Capped at 9/10 of the room available: on 1024×600 this gives min(980, 921) by min(560,
        // 540), that is 921×540.
        dialog.resize(std::min(kFileDialogSize.width(), room.width() * 9 / 10),
                      std::min(kFileDialogSize.height(), room.height() * 9 / 10));
    }
    fitDetailColumns(dialog);
    Decorate(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    // The file list and FileName change only on accept; FileName is the first file selected, or
    // empty.
    files_.Clear();
    for (const QString& f : dialog.selectedFiles()) files_.Add(S(f));
    FileName = files_.Count() ? files_[0] : std::string();
    // Stored back counting from 1; when the chosen filter is not in the list (for example, no
    // filters were given), FilterIndex keeps its value.
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    if (chosen >= 0) FilterIndex = chosen + 1;
    return true;
}

TOpenPictureDialog::TOpenPictureDialog(rtl::TComponent* owner) : TOpenDialog(owner) {
    Filter = TPicture::GraphicFilter();
}

// Scales the picture down, keeping its shape, to fit within size×size, and never scales it up:
// 800×400 at 160 gives a scale of 0.2, so 160×80. Clamping to 1 avoids dividing by zero and keeps
// the bitmap at least 1×1.
std::unique_ptr<TBitmap> TOpenPictureDialog::Preview(const std::string& fileName, int size) {
    TPicture picture;
    picture.LoadFromFile(fileName, size);
    const int w = std::max(1, picture.Width()), h = std::max(1, picture.Height());
    const double scale = std::min(1.0, double(size) / std::max(w, h));
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->PixelFormat = pf32bit;
    bitmap->SetSize(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
    bitmap->Canvas()->StretchDraw(Rect(0, 0, bitmap->GetWidth(), bitmap->GetHeight()), *picture.Graphic());
    return bitmap;
}

void TOpenPictureDialog::Decorate(QFileDialog& dialog) {
    // As a child of the dialog, the label is deleted with it.
    auto* preview = new QLabel(&dialog);
    preview->setMinimumSize(170, 170);
    preview->setAlignment(Qt::AlignCenter);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
        // A file that fails to load shows a note instead, and the exception stays out of Qt's
        // signal dispatch.
        try {
            const std::unique_ptr<TBitmap> b = Preview(S(path), 160);
            preview->setPixmap(QPixmap::fromImage(b->Image()));
        } catch (const std::exception&) {
            preview->setText(QStringLiteral("(no preview)"));
        }
    });
}

bool TBrowseFolderDialog::RunQt() {
    // Unlike the other dialogs, this one has no parent window and uses Qt's default options.
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(Title), QString::fromStdString(Directory));
    // An empty path means the dialog was cancelled.
    if (chosen.isEmpty()) return false;
    Directory = chosen.toStdString();
    return true;
}

bool TFontDialog::RunQt() {
    QFontDialog dialog(font_.ToQFont(), dialogParent());
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    if (!Title.empty()) dialog.setWindowTitle(Q(Title));
    // The Colour and Apply buttons change only this copy; font_ gets it on Apply or on accept.
    TColor colour = font_.Color;
    QDialogButtonBox* box = dialog.findChild<QDialogButtonBox*>();
    if (box && (Options & fdEffects)) {
        QPushButton* pick = box->addButton(QStringLiteral("&Colour..."), QDialogButtonBox::ActionRole);
        // The capture by reference is valid because the handlers can only run during exec, while
        // these locals still exist.
        QObject::connect(pick, &QPushButton::clicked, &dialog, [&] {
            const QColor c = QColorDialog::getColor(QtColor(colour), &dialog);
            // An invalid colour means the picker was cancelled, so the previous colour stays.
            if (c.isValid()) colour = detail::FromQColor(c);
        });
    }
    if (box && (Options & fdApplyButton)) {
        QPushButton* apply = box->addButton(QDialogButtonBox::Apply);
        QObject::connect(apply, &QPushButton::clicked, &dialog, [&] {
            // Apply writes into font_ at once and raises OnApply, with any exception routed to the
            // application's handling; a later Cancel does not undo it.
            font_.AssignQFont(dialog.currentFont());
            font_.Color = colour;
            if (OnApply) SafeCall([this] { OnApply(this); });
        });
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    font_.AssignQFont(dialog.selectedFont());
    font_.Color = colour;
    return true;
}

bool TColorDialog::RunQt() {
    QColorDialog dialog(QtColor(Color), dialogParent());
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (!Title.empty()) dialog.setWindowTitle(Q(Title));
    if (dialog.exec() != QDialog::Accepted) return false;
    Color = detail::FromQColor(dialog.selectedColor());
    return true;
}

bool TPrintDialog::RunQt() {
    QPrintDialog dialog(Printer()->Handle(), dialogParent());
    dialog.setOption(QAbstractPrintDialog::PrintSelection, Options & poSelection);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, Options & poPageNums);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, Options & poPrintToFile);
    // Indexed by PrintRange, so this order must match the reverse mapping below: all pages,
    // selection, page range.
    static const QAbstractPrintDialog::PrintRange kRanges[] = {QAbstractPrintDialog::AllPages,
                                                               QAbstractPrintDialog::Selection,
                                                               QAbstractPrintDialog::PageRange};
    dialog.setPrintRange(kRanges[PrintRange]);
    // A ToPage below FromPage is raised to it, so From 5 To 0 becomes 5 to 5; a FromPage of 0
    // leaves Qt's range as it is.
    if (FromPage > 0) dialog.setFromTo(FromPage, std::max(FromPage, ToPage));
    if (dialog.exec() != QDialog::Accepted) return false;
    const auto range = dialog.printRange();
    PrintRange = range == QAbstractPrintDialog::Selection   ? prSelection
                 : range == QAbstractPrintDialog::PageRange ? prPageNums
                                                            : prAllPages;
    FromPage = dialog.fromPage();
    ToPage = dialog.toPage();
    // The dialog writes its settings into the printer, so the copy count is read from there.
    Copies = Printer()->Handle()->copyCount();
    return true;
}

}  // namespace ui
