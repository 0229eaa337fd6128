/*
 * Forms are built on Qt widgets, with one application object and one screen object. Each TForm
 * owns a TFormWidget dialog whose zero-margin layout holds an optional menu bar above a
 * TFormClient that paints through OnPaint. The dialog's close, key, show, hide and activation
 * events are passed to the form's Close, DefaultKey and events. Per-form state lives in
 * TFormPrivate. A modal showing runs BeginModal, then RunModalLoop, which pumps until tryEndModal
 * agrees and ends in finishModal. The first form created becomes the main form, and a Qt post
 * routine deletes every form while the Qt application still exists.
 */
#include "platform/ui/forms.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/ui/controls_p.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "platform/win/messages.h"
#include "platform/win/program.h"
#include "platform/win/pump.h"

namespace ui {

using detail::Q;
using detail::S;

namespace {

// Room a window manager takes in a title bar beside the caption: the icon,
// the buttons and the margins.
constexpr int kTitleButtons = 140;

// The window of a form: closing asks the form, Escape and Enter press its
// Cancel and Default buttons, and showing, hiding and activation raise the
// form's events.
class TFormWidget : public QDialog {
public:
    explicit TFormWidget(TForm* form) : form_(form) {}

protected:
    // The event is ignored so Qt never hides the window by itself; Close decides, through the
    // modal result or OnCloseQuery and OnClose, whether the window goes.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        SafeCall([this] { form_->Close(); });
    }
    // Keypad Enter carries KeypadModifier, so that modifier alone still counts as unmodified.
    // These keys are consumed even when no button matches. Other keys go to QWidget, not QDialog,
    // so QDialog's own Escape (reject) and Enter handling never runs.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
                form_->DefaultKey(e->key() == Qt::Key_Escape);
                return;
            }
        }
        QWidget::keyPressEvent(e);
    }
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    TForm* form_;
};

// The area under the menu bar: it fills the window's layout and is the widget controls sit on.
class TFormClient : public QWidget {
public:
    explicit TFormClient(TForm* form) : form_(form) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (form_->OnPaint) SafeCall([this] { form_->OnPaint(form_); });
    }

private:
    TForm* form_;
};

// Depth-first in control order, returning the first visible, enabled Cancel (escape) or Default
// button. A hidden or disabled container is skipped before recursion, so its buttons never count.
// Returns null when none matches.
TButton* findButton(TWinControl* in, bool cancel) {
    for (int i = 0; i < in->ControlCount(); ++i) {
        TControl* c = in->Controls(i);
        if (!c->Visible() || !c->Enabled()) continue;
        if (auto* b = dynamic_cast<TButton*>(c); b && (cancel ? b->Cancel() : b->Default())) return b;
        if (auto* wc = dynamic_cast<TWinControl*>(c))
            if (TButton* b = findButton(wc, cancel)) return b;
    }
    return nullptr;
}

void centre(QWidget* w, const QRect& on) {
    // Integer halves: a 400-wide window on a 1024-wide rect at left 0 lands at x 312; a window
    // larger than the rect gets a negative offset.
    w->move(on.left() + (on.width() - w->width()) / 2, on.top() + (on.height() - w->height()) / 2);
}

}  // namespace

// `placed` makes Position apply only at the first showing; later showings keep wherever the window
// was.
struct TFormPrivate {
    TFormWidget* window = nullptr;
    TFormClient* client = nullptr;
    QVBoxLayout* layout = nullptr;
    TModalResult modalResult = mrNone;
    bool keyPreview = false;
    bool modal = false;
    bool placed = false;
    TPosition position = poDesigned;
    TFormBorderStyle borderStyle = bsSizeable;
    TFormStyle formStyle = fsNormal;
    TWindowState windowState = wsNormal;
    TMainMenu* menu = nullptr;
};

void TFormWidget::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous events come from the window system, such as restoring a minimized window, so
    // OnShow and OnHide run only for shows and hides the program makes.
    if (e->spontaneous()) return;
    if (form_->OnShow) SafeCall([this] { form_->OnShow(form_); });
}

void TFormWidget::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    if (e->spontaneous()) return;
    if (form_->OnHide) SafeCall([this] { form_->OnHide(form_); });
}

void TFormWidget::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    if (isActiveWindow() && !isVisible()) {
        // Shown and hidden at once, the window can be told it is active
        // after it has gone: every key would go to a window nobody sees.
        // The main window takes them while it is on the screen.
        TForm* main = Application ? Application->MainForm() : nullptr;
        QWidget* other = main && main != form_ ? main->Widget() : nullptr;
        if (other && other->isVisible()) {
            QApplication::setActiveWindow(other);
            other->activateWindow();
        }
        return;
    }
    // Activation raises OnActivate and the loss of it OnDeactivate.
    const auto& handler = isActiveWindow() ? form_->OnActivate : form_->OnDeactivate;
    if (handler) SafeCall([&] { handler(form_); });
}

// ---------------------------------------------------------------- TForm

void TSizeConstraints::set(int i, int v) {
    // Negative values clamp to 0, which means no limit, and the window's limits change at once.
    v_[i] = std::max(0, v);
    form_->applyConstraints();
}

TForm::TForm(rtl::TComponent* owner) : TWinControl(owner), f_(std::make_unique<TFormPrivate>()) {
    f_->window = new TFormWidget(this);
    // The layout has no margins or spacing, so the client fills the window except for a menu bar
    // set with setMenuBar.
    f_->layout = new QVBoxLayout(f_->window);
    f_->layout->setContentsMargins(0, 0, 0, 0);
    f_->layout->setSpacing(0);
    f_->client = new TFormClient(this);
    f_->layout->addWidget(f_->client);
    // Forms start hidden; the 400×300 size stands until the form's code sets its own.
    d_->visible = false;
    SetWidget(f_->window, true);
    AddEventWidget(f_->client);
    SetPassiveMouse(true);
    f_->window->resize(400, 300);
}

TForm::~TForm() {
    BeginDestroy();
    // Keeps MainForm from pointing at a destroyed form.
    Application->FormDestroyed(this);
}

QWidget* TForm::ClientWidget() const { return f_ ? f_->client : nullptr; }

std::string TForm::getCaption() const { return S(f_->window->windowTitle()); }
void TForm::setCaption(std::string v) { f_->window->setWindowTitle(Q(v)); }
TModalResult TForm::getModalResult() const { return f_->modalResult; }
void TForm::setModalResult(TModalResult v) { f_->modalResult = v; }
bool TForm::getKeyPreview() const { return f_->keyPreview; }
void TForm::setKeyPreview(bool v) { f_->keyPreview = v; }
TPosition TForm::getPosition() const { return f_->position; }
void TForm::setPosition(TPosition v) { f_->position = v; }
TFormBorderStyle TForm::getBorderStyle() const { return f_->borderStyle; }

void TForm::setBorderStyle(TFormBorderStyle v) {
    f_->borderStyle = v;
    const bool tool = v == bsToolWindow || v == bsSizeToolWin;
    // Each call sets or clears Qt::Tool and the frameless hint to match, so changing style
    // switches them.
    f_->window->setWindowFlag(Qt::Tool, tool);
    f_->window->setWindowFlag(Qt::FramelessWindowHint, v == bsNone);
    // A dialog's title bar holds its close button only.
    if (v == bsDialog)
        f_->window->setWindowFlags(f_->window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowCloseButtonHint);
}

TFormStyle TForm::getFormStyle() const { return f_->formStyle; }

void TForm::setFormStyle(TFormStyle v) {
    f_->formStyle = v;
    const bool shown = f_->window->isVisible();
    f_->window->setWindowFlag(Qt::WindowStaysOnTopHint, v == fsStayOnTop);
    // Changing window flags hides a visible Qt window, so one that was shown is shown again.
    if (shown) f_->window->show();
}

TWindowState TForm::getWindowState() const { return f_->windowState; }

void TForm::setWindowState(TWindowState v) {
    f_->windowState = v;
    static const Qt::WindowState kStates[] = {Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowMaximized};
    // Indexed by TWindowState, whose order wsNormal, wsMinimized, wsMaximized matches this table.
    f_->window->setWindowState(kStates[v]);
}

TMainMenu* TForm::getMenu() const { return f_->menu; }

void TForm::setMenu(TMainMenu* v) {
    f_->menu = v;
    // The layout puts the menu bar above the client; null takes it away.
    f_->layout->setMenuBar(v ? v->MenuBar() : nullptr);
}

TWinControl* TForm::getActiveControl() const {
    QWidget* f = QApplication::focusWidget();
    // Only a focused widget inside this window counts; null also when the focus widget maps to no
    // TWinControl.
    if (!f || !f_->window->isAncestorOf(f)) return nullptr;
    return dynamic_cast<TWinControl*>(FromWidget(f));
}

void TForm::setActiveControl(TWinControl* v) {
    if (v) v->SetFocus();
}

void TForm::applyConstraints() {
    const TSizeConstraints& c = constraints_;
    f_->window->setMinimumSize(c.MinWidth, c.MinHeight);
    // A maximum of 0 means unlimited, which Qt spells QWIDGETSIZE_MAX.
    f_->window->setMaximumSize(c.MaxWidth > 0 ? c.MaxWidth() : QWIDGETSIZE_MAX,
                               c.MaxHeight > 0 ? c.MaxHeight() : QWIDGETSIZE_MAX);
}

// Runs once per form. Main-form and owner-form centring apply only when that form is another,
// visible form. Otherwise every Position but poDesigned, poDefault included, centres on the
// screen's available area, or on 1024×768 with no screen.
void TForm::placeOnShow() {
    if (f_->placed) return;
    f_->placed = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    TForm* over = nullptr;
    if (f_->position == poMainFormCenter) over = Application->MainForm();
    if (f_->position == poOwnerFormCenter) over = dynamic_cast<TForm*>(Owner());
    if (over && over != this && over->Widget()->isVisible()) centre(f_->window, over->Widget()->geometry());
    else if (f_->position != poDesigned) centre(f_->window, screenRect);
}

// A window narrower than its caption shows it cut in its title bar: it
// grows (never past the screen or its largest width) to hold it beside the
// window manager's buttons.
void TForm::fitCaption() {
    QWidget* w = f_->window;
    QFont title = w->font();
    title.setBold(true);
    // Example: a bold caption 300 px wide needs 440; a 400-wide window grows to 440 unless the
    // screen less 20 px, or the maximum width, is smaller.
    const int need = QFontMetrics(title).horizontalAdvance(w->windowTitle()) + kTitleButtons;
    if (need <= w->width()) return;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    // With no screen the room equals the need, so only the maximum width limits it.
    const int room = screen ? screen->availableGeometry().width() - 20 : need;
    const int width = std::min({need, room, w->maximumWidth()});
    if (width <= w->width()) return;
    w->resize(width, w->height());
    // Grown to the right, it gives up room on the left rather than reach
    // past the screen.
    if (!screen) return;
    const int over = w->geometry().right() - screen->availableGeometry().right();
    // Example: a right edge 11 px past the screen moves the window 11 px left, but never further
    // than its own left coordinate.
    if (over > 0) w->setGeometry(w->geometry().translated(-std::min(over, w->geometry().left()), 0));
}

void TForm::SetVisible(bool v) {
    d_->visible = v;
    if (!v) {
        detail::AwaitWindowManager(f_->window);
        f_->window->hide();
        return;
    }
    // The caption fit comes before placement so centring uses the grown width; the layout and
    // AlignControls give children their final sizes before the window appears.
    fitCaption();
    placeOnShow();
    f_->window->layout()->activate();
    AlignControls();
    detail::AwaitWindowManager(f_->window);
    f_->window->show();
    // Raising and activating bring a newly shown form to the front and give it the keyboard.
    f_->window->raise();
    f_->window->activateWindow();
}

bool TForm::Modal() const { return f_->modal; }
bool TForm::Active() const { return f_->window->isActiveWindow(); }

QImage TForm::ScreenImage() const {
    QScreen* screen = f_->window->screen();
    if (!screen) return QImage();
    // Screen 0 means the whole screen, so this grabs the screen area at the window's global
    // top-left and size: frame and title bar are left out, and anything covering the window is in
    // the image.
    const QRect r(f_->window->mapToGlobal(QPoint(0, 0)), f_->window->size());
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    // CanClose starts true; OnCloseQuery can only veto.
    if (OnCloseQuery) SafeCall([&] { OnCloseQuery(this, canClose); });
    return canClose;
}

void TForm::Close() {
    if (f_->modal) {
        // While modal, closing only sets mrCancel when no result is set yet; tryEndModal then sees
        // it and asks OnCloseQuery.
        if (f_->modalResult == mrNone) f_->modalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    const TCloseAction action = closeAction();
    if (action == caNone) return;
    if (action == caMinimize) {
        f_->window->showMinimized();
        return;
    }
    SetVisible(false);
    // Closing the main form posts the quit message, whatever caHide or caFree chose.
    if (Application->MainForm() == this) Application->Terminate();
    // Deletion waits for the event loop, so code still on the stack, such as closeEvent, never
    // runs on a deleted form.
    if (action == caFree) QTimer::singleShot(0, f_->window, [this] { delete this; });
}

TModalResult TForm::ShowModal() {
    if (f_->modal || d_->visible) throw EInvalidOperation("Cannot make a visible window modal");
    return Answerer().ShowModal(*this);
}

void TForm::BeginModal() {
    f_->modal = true;
    // Resetting the result keeps a previous showing's result from ending this one at once;
    // modality is set while the window is still hidden.
    f_->modalResult = mrNone;
    f_->window->setWindowModality(Qt::ApplicationModal);
    SetVisible(true);
}

// The predicate RunModalLoop pumps on. A quitting program or a window hidden by other means ends
// with mrCancel when no result is set. A result that OnCloseQuery refuses is reset to mrNone, so
// pumping goes on.
bool TForm::tryEndModal() {
    if (win::Terminated() || !d_->visible) {
        if (f_->modalResult == mrNone) f_->modalResult = mrCancel;
        return true;
    }
    if (f_->modalResult == mrNone) return false;
    if (CloseQuery()) return true;
    f_->modalResult = mrNone;
    return false;
}

TCloseAction TForm::closeAction() {
    TCloseAction action = caHide;
    if (OnClose) SafeCall([&] { OnClose(this, action); });
    return action;
}

TModalResult TForm::finishModal() {
    if (f_->modalResult == mrNone) f_->modalResult = mrCancel;
    f_->modal = false;
    SetVisible(false);
    // Only a hidden window can change its modality.
    f_->window->setWindowModality(Qt::NonModal);
    return f_->modalResult;
}

TModalResult TForm::RunModalLoop() {
    for (;;) {
        win::PumpUntil([this] { return tryEndModal(); }, -1);
        // OnClose may keep the window open (caNone) unless it is gone already.
        if (closeAction() != caNone || win::Terminated() || !d_->visible) break;
        f_->modalResult = mrNone;
    }
    return finishModal();
}

TModalResult TForm::EndModal(TModalResult result) {
    if (result != mrNone) f_->modalResult = result;
    // OnClose runs for its side effects only; its action is ignored here.
    closeAction();
    return finishModal();
}

void TForm::DefaultKey(bool escape) {
    // Nothing happens when no visible, enabled button matches.
    if (TButton* b = findButton(this, escape)) b->Click();
}

// --------------------------------------------------------- TApplication

namespace {

// Static objects, so Application and Screen exist before main runs.
TApplication applicationObject;
TScreen screenObject;

void destroyForms() {
    // Deletes from the end; the loop ends only if each deleted component leaves the application's
    // component list.
    while (applicationObject.ComponentCount() > 0)
        delete applicationObject.Components(applicationObject.ComponentCount() - 1);
}

}  // namespace

TApplication* const Application = &applicationObject;
TScreen* const Screen = &screenObject;

std::string ProgramTitle() {
    const std::string title = Application->Title();
    // An empty Title falls back to Qt's application name.
    return title.empty() ? S(QCoreApplication::applicationName()) : title;
}

void TApplication::Initialize() {
    win::SetUnhandledExceptionHook([](const std::exception& e) { Application->HandleException(e); });
}

void TApplication::formCreated(TForm* form) {
    if (!mainForm_) mainForm_ = form;
    // The post routine is registered once. It clears mainForm_ and cleanupArmed_ so forms made
    // under a later Qt application arm it again.
    if (cleanupArmed_) return;
    cleanupArmed_ = true;
    // Forms must go while the Qt application still exists.
    qAddPostRoutine([] {
        destroyForms();
        applicationObject.mainForm_ = nullptr;
        applicationObject.cleanupArmed_ = false;
    });
}

void TApplication::Run() {
    // Without a main form the loop runs with no window shown.
    if (mainForm_) mainForm_->Show();
    win::MessageLoop();
}

void TApplication::ProcessMessages() { win::ProcessMessages(); }
void TApplication::Terminate() { win::PostQuitMessage(0); }
bool TApplication::Terminated() const { return win::Terminated(); }

void TApplication::BringToFront() {
    TForm* f = Screen->ActiveForm();
    // The active form is preferred; a hidden form is not raised.
    if (!f) f = mainForm_;
    if (f && f->Widget()->isVisible()) f->BringToFront();
}

void TApplication::HandleException(const std::exception& e) {
    if (OnException) {
        // An exception thrown by OnException is shown in place of the first; exceptions not
        // derived from std::exception pass on.
        try {
            OnException(this, e);
            return;
        } catch (const std::exception& again) {
            ShowException(again);
            return;
        }
    }
    ShowException(e);
}

void TApplication::ShowException(const std::exception& e) {
    // With no Title the box is captioned "Error".
    MessageDlg(e.what(), mtError, mbOK, title_.empty() ? std::string("Error") : title_);
}

void TApplication::ShowHintAt(TPoint screenPos, const std::string& text) {
    if (text.empty()) {
        QToolTip::hideText();
        return;
    }
    // The text stays for hintHidePause_ milliseconds.
    QToolTip::showText(QPoint(screenPos.X, screenPos.Y), detail::DisplayText(text), nullptr, QRect(), hintHidePause_);
}

std::string TApplication::ExeName() const { return win::ProgramPath(); }

// -------------------------------------------------------------- TScreen

int TScreen::getWidth() const {
    QScreen* s = QGuiApplication::primaryScreen();
    // The whole primary screen, taskbars included; 0 when there is no screen.
    return s ? s->geometry().width() : 0;
}

int TScreen::getHeight() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

void TScreen::setCursor(TCursor v) {
    cursor_ = v;
    // The value is stored even without a QApplication, as in a console program, but no cursor
    // changes then. Every stacked override cursor is popped so at most one remains: the wait
    // cursor for crHourGlass, the arrow for other values, and none for crDefault.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (v == crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (v != crDefault) QApplication::setOverrideCursor(Qt::ArrowCursor);
}

TForm* TScreen::getActiveForm() const {
    // Null when no window is active or the active window belongs to no form.
    return dynamic_cast<TForm*>(TControl::FromWidget(QApplication::activeWindow()));
}

}  // namespace ui
