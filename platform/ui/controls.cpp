/*
 * Maps a component-style control model onto Qt widgets, and supplies the string-list base that
 * list controls build on. SetWidget tags each control's widget with a pointer back to the control
 * and installs a TEventBridge event filter on it and on a scroll area's viewport. The bridge turns
 * Qt key, mouse, context-menu and resize events into the control's handlers, checking menu
 * shortcuts first and stopping once a handler frees the bridge. Application-wide hooks, installed
 * on the first SetWidget after an application exists, feed OnEnter/OnExit from focus changes and
 * record held keys for GetKeyState. TWinControl keeps its child list, lays out aligned children
 * and passes its font to children with ParentFont. TStrings builds Put, Exchange, Move, Assign and
 * text conversion on Get, Insert and Delete, batching edits with a nested update count that
 * TOwnedStrings uses to hold back its change callback.
 */
#include "platform/ui/controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVariant>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controls_p.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

namespace ui {

using detail::Q;
using detail::S;

namespace detail {

QColor QtColor(TColor c) {
    // The colour goes through ColorToRGB before its red, green and blue bytes are taken.
    const TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The alpha channel of c is dropped.
TColor FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

Qt::Alignment QtAlignment(int alignment) {
    static const Qt::Alignment kAlign[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
    // Indexes 0, 1 and 2 give left, right and centre; any other value, negative included, falls
    // back to left, so 5 gives Qt::AlignLeft.
    return alignment >= 0 && alignment < 3 ? kAlign[alignment] : Qt::AlignLeft;
}

QString DisplayText(std::string_view text) { return ToWidgetText(text); }

// Letters, digits and F1-F12 are mapped by offset from the first key of their run, so Qt::Key_C
// gives 'A' + 2 = 'C' and Key_F3 gives VK_F1 + 2. Other keys go through the table, and unmapped
// keys give 0, which every caller here treats as no key.
WORD VirtualKey(const QKeyEvent& e) {
    // Backtab and keypad Enter fold into VK_TAB and VK_RETURN, so handlers see both keys of each
    // pair alike.
    static const std::unordered_map<int, WORD> kKeys = {
        {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},         {Qt::Key_Backtab, VK_TAB},
        {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},    {Qt::Key_Shift, VK_SHIFT},
        {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},       {Qt::Key_Pause, VK_PAUSE},
        {Qt::Key_Escape, VK_ESCAPE},  {Qt::Key_Space, VK_SPACE},     {Qt::Key_PageUp, VK_PRIOR},
        {Qt::Key_PageDown, VK_NEXT},  {Qt::Key_End, VK_END},         {Qt::Key_Home, VK_HOME},
        {Qt::Key_Left, VK_LEFT},      {Qt::Key_Up, VK_UP},           {Qt::Key_Right, VK_RIGHT},
        {Qt::Key_Down, VK_DOWN},      {Qt::Key_Insert, VK_INSERT},   {Qt::Key_Delete, VK_DELETE},
        {Qt::Key_Menu, VK_APPS}};
    const int k = e.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<WORD>('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<WORD>('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<WORD>(VK_F1 + (k - Qt::Key_F1));
    auto it = kKeys.find(k);
    return it == kKeys.end() ? 0 : it->second;
}

TShiftState ShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    // Each modifier and button sets its own flag, so Shift with the left button held gives ssShift
    // | ssLeft; other buttons are ignored.
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

unsigned ShortCutOf(WORD key, TShiftState shift) { return ShortCut(key, shift); }

}  // namespace detail

void HandleEventException(const std::exception& e) { Application->HandleException(e); }

namespace {

// Name of the dynamic property that holds a widget's TControl pointer; SetWidget sets it,
// FromWidget reads it and the destructor clears it.
const char* const kControlProperty = "pelliwoxControl";

TMouseButton mouseButton(Qt::MouseButton b) {
    // Any button other than right or middle, extra buttons included, counts as left.
    if (b == Qt::RightButton) return mbRight;
    if (b == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

Qt::CursorShape cursorShape(TCursor c) {
    static const std::unordered_map<int, Qt::CursorShape> kShapes = {
        {crArrow, Qt::ArrowCursor},     {crCross, Qt::CrossCursor},       {crIBeam, Qt::IBeamCursor},
        {crSizeWE, Qt::SizeHorCursor},  {crHourGlass, Qt::WaitCursor},    {crHandPoint, Qt::PointingHandCursor}};
    // Cursor values with no entry in the table show as the arrow.
    auto it = kShapes.find(c);
    return it == kShapes.end() ? Qt::ArrowCursor : it->second;
}

// A control's Enter and Exit events follow the application's focus.
void focusChanged(QWidget* old, QWidget* now) {
    // Each widget is mapped to the nearest control up its parent chain, so focus moving between
    // two parts of one control gives from == to and fires nothing. OnExit runs before OnEnter, and
    // a control that is being destroyed gets neither.
    TControl* from = TControl::FromWidget(old);
    TControl* to = TControl::FromWidget(now);
    if (from == to) return;
    if (from && !from->Destroying() && from->OnExit) SafeCall([&] { from->OnExit(from); });
    if (to && !to->Destroying() && to->OnEnter) SafeCall([&] { to->OnEnter(to); });
}

// The keys held down, seen as the application receives them.
class TKeyTracker : public QObject {
public:
    // Records a key's state on each press and release; auto-repeat presses are skipped and keys
    // with no virtual code are not stored. It returns false, so the event still goes on to its
    // target.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const WORD vk = detail::VirtualKey(*k);
        if (vk && !k->isAutoRepeat()) held[vk] = e->type() == QEvent::KeyPress;
        return false;
    }
    // Maps each virtual-key code to whether its last non-repeating event was a press; keys never
    // seen are absent.
    std::unordered_map<WORD, bool> held;
};

TKeyTracker* keyTracker() {
    // The filter is created once, and only after a QApplication exists. It is parented to the
    // application, which deletes it, and filters every event the application delivers. Before that
    // point the function returns null.
    static TKeyTracker* tracker = nullptr;
    if (!tracker && qApp) {
        tracker = new TKeyTracker;
        tracker->setParent(qApp);
        qApp->installEventFilter(tracker);
    }
    return tracker;
}

void trackFocus() {
    // The flag is set only once an application exists, so a call made earlier is retried by the
    // next SetWidget.
    static bool connected = false;
    if (connected || !qApp) return;
    connected = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, focusChanged);
    keyTracker();
    // On X every key and click is stamped by the one server clock; other
    // platforms (and synthesized events) may stamp them from different clocks.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) detail::InstallClickOrder();
    detail::ShareDefaultColormap();
}

}  // namespace

// Returns 0x8000 when the key or button is down and 0 otherwise. Mouse buttons come from Qt's
// current button state and Shift, Ctrl and Alt from a live keyboard query. Any code also reads as
// down when the tracker's last event for it was a press, so a modifier is down if either source
// says so.
int16_t GetKeyState(int vk) {
    static const std::unordered_map<int, Qt::MouseButton> kButtons = {
        {VK_LBUTTON, Qt::LeftButton}, {VK_RBUTTON, Qt::RightButton}, {VK_MBUTTON, Qt::MiddleButton}};
    static const std::unordered_map<int, Qt::KeyboardModifier> kModifiers = {
        {VK_SHIFT, Qt::ShiftModifier}, {VK_CONTROL, Qt::ControlModifier}, {VK_MENU, Qt::AltModifier}};
    bool down = false;
    if (auto b = kButtons.find(vk); b != kButtons.end()) down = QGuiApplication::mouseButtons() & b->second;
    if (auto m = kModifiers.find(vk); m != kModifiers.end())
        down = QGuiApplication::queryKeyboardModifiers() & m->second;
    if (TKeyTracker* t = keyTracker()) {
        auto it = t->held.find(static_cast<WORD>(vk));
        down = down || (it != t->held.end() && it->second);
    }
    return down ? static_cast<int16_t>(0x8000) : 0;
}

// ------------------------------------------------------- TControlPrivate

bool TControlPrivate::menuShortcut(WORD key, TShiftState shift) {
    // Looks in the control's own popup menu first, then in the main menu of its parent form, and
    // clicks the first match; true tells keyDown that the key was used. A lone Shift, Ctrl or Alt
    // press never matches.
    const TShortCut sc = ShortCut(key, shift);
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) return false;
    TMenuItem* item = popup ? popup->FindItemByShortCut(sc) : nullptr;
    if (!item) {
        TForm* form = q->ParentForm();
        TMainMenu* menu = form ? form->Menu() : nullptr;
        if (menu) item = menu->FindItemByShortCut(sc);
    }
    if (!item) return false;
    SafeCall([&] { item->Click(); });
    return true;
}

void TControlPrivate::showContextPopup(const QPoint& globalPos, bool fromMouse) {
    bool handled = false;
    // DoContextPopup gets the click point in widget coordinates, or (-1, -1) when the menu was
    // asked for from the keyboard. The popup opens at the global point only if the handler left
    // Handled false and did not destroy the widget.
    const QPoint local = widget ? widget->mapFromGlobal(globalPos) : QPoint();
    const TPoint at = fromMouse ? TPoint{local.x(), local.y()} : TPoint{-1, -1};
    QPointer<QWidget> alive(widget);
    SafeCall([&] { q->DoContextPopup(at, handled); });
    if (!alive || handled || !popup) return;
    popup->PopupComponent = q;
    popup->Popup(globalPos.x(), globalPos.y());
}

// ---------------------------------------------------------- TEventBridge

bool TEventBridge::keyDown(QKeyEvent* e) {
    // Runs the key through menu shortcuts, then the form's OnKeyDown when KeyPreview is on, then
    // the control's OnKeyDown; a handler that sets key to 0 stops the chain and the event is
    // eaten. The typed character then passes the form's OnKeyPress and the control's KeyPress in
    // the same way. Returning false lets the widget handle the key itself.
    TControl* c = control_;
    // Handlers may free the control and this bridge with it; alive becomes null then, and each
    // later step checks it before touching members.
    QPointer<TEventBridge> alive(this);
    TForm* form = c->ParentForm();
    // A form previews only its children's keys, never its own, so its handler cannot run twice for
    // one key.
    TForm* preview = form && form != c && form->KeyPreview() ? form : nullptr;
    WORD key = detail::VirtualKey(*e);
    const TShiftState shift = detail::ShiftState(e->modifiers());
    if (key) {
        if (c->d_->menuShortcut(key, shift)) return true;
        if (preview && preview->OnKeyDown) SafeCall([&] { preview->OnKeyDown(preview, key, shift); });
        if (!alive || !key) return true;
        if (c->OnKeyDown) SafeCall([&] { c->OnKeyDown(c, key, shift); });
        if (!alive || !key) return true;
    }
    // Only the first code point of the event's text goes on. Keys that type nothing end here and
    // go to the widget.
    const QList<uint> chars = e->text().toUcs4();
    if (chars.isEmpty()) return false;
    const char32_t typed = chars.front();
    char32_t ch = typed;
    if (preview && preview->OnKeyPress) SafeCall([&] { preview->OnKeyPress(preview, ch); });
    if (!alive || !ch) return true;
    SafeCall([&] { c->KeyPress(ch); });
    if (!alive || !ch) return true;
    // An unchanged character is left for the widget to insert as usual.
    if (ch == typed) return false;
    // Another character is typed in place of the key.
    QObject* target = c->Widget() ? QApplication::focusWidget() : nullptr;
    // With no widget or no focus widget, the changed character is dropped and the original key is
    // swallowed.
    if (!target) return true;
    const QString text = QString::fromUcs4(&ch, 1);
    // The replacement is sent while retyping_ is set, so eventFilter passes it straight through
    // instead of running the handlers again. Ctrl is stripped so the widget inserts the character
    // and does not read it as a shortcut. If a handler turns 'a' into 'A', for example, 'A' is
    // typed and the original event is swallowed.
    QKeyEvent replacement(QEvent::KeyPress, 0, e->modifiers() & ~Qt::ControlModifier, text);
    retyping_ = true;
    QApplication::sendEvent(target, &replacement);
    // retyping_ is cleared only if the bridge survived the send, because a freed bridge must not
    // be written.
    if (alive) retyping_ = false;
    return true;
}

bool TEventBridge::keyUp(QKeyEvent* e) {
    // Follows the same chain as keyDown, without menu shortcuts or characters: form preview first,
    // then the control's OnKeyUp. The key is swallowed if a handler zeroed it or freed the bridge,
    // and unmapped keys go straight to the widget.
    TControl* c = control_;
    QPointer<TEventBridge> alive(this);
    WORD key = detail::VirtualKey(*e);
    if (!key) return false;
    const TShiftState shift = detail::ShiftState(e->modifiers());
    TForm* form = c->ParentForm();
    if (form && form != c && form->KeyPreview() && form->OnKeyUp) SafeCall([&] { form->OnKeyUp(form, key, shift); });
    if (!alive || !key) return true;
    if (c->OnKeyUp) SafeCall([&] { c->OnKeyUp(c, key, shift); });
    return !alive || !key;
}

namespace {

// A key event reaches a control's widgets first at the focused widget and
// then, when that ignores it, at each parent in turn. Only the first of
// these is the control's key: a parent that holds the focus inside it
// leaves the key to the focused part.
bool keyIsForwarded(QObject* watched) {
    QWidget* focus = QApplication::focusWidget();
    auto* w = qobject_cast<QWidget*>(watched);
    // A watched widget that is the focus widget itself, or that holds no focus inside it, takes
    // the key.
    return focus && w && focus != w && w->isAncestorOf(focus);
}

// Mouse events on a scroll area's viewport that the viewport leaves come on
// to the area itself; the control has seen them already.
bool mouseIsForwarded(QObject* watched, QWidget* main, const QPoint& pos) {
    // pos is in the watched widget's coordinates. A point on the area itself that lies inside the
    // viewport's rectangle means the event came up from the viewport, whose copy was already
    // handled.
    auto* area = qobject_cast<QAbstractScrollArea*>(main);
    return area && watched == main && area->viewport()->geometry().contains(pos);
}

}  // namespace

// Coordinates are mapped from the global position into the main widget, so a click on the viewport
// or an inner child gives the same X and Y as one on the control itself.
bool TEventBridge::mouse(QObject* watched, QMouseEvent* e) {
    TControl* c = control_;
    QWidget* main = c->Widget();
    // Returning false lets the event go on without running the handlers a second time.
    if (mouseIsForwarded(watched, main, e->position().toPoint())) return false;
    const QPoint p = main->mapFromGlobal(e->globalPosition().toPoint());
    const TShiftState shift = detail::ShiftState(e->modifiers(), e->buttons());
    QPointer<TEventBridge> alive(this);
    switch (e->type()) {
        case QEvent::MouseMove:
            if (c->OnMouseMove) SafeCall([&] { c->OnMouseMove(c, shift, p.x(), p.y()); });
            break;
        case QEvent::MouseButtonPress:
            // Remembers whether a left press began on this control; the release needs this to
            // decide on a click.
            c->d_->pressedInside = e->button() == Qt::LeftButton;
            if (c->OnMouseDown) SafeCall([&] { c->OnMouseDown(c, mouseButton(e->button()), shift, p.x(), p.y()); });
            break;
        case QEvent::MouseButtonDblClick:
            if (e->button() == Qt::LeftButton && c->OnDblClick) SafeCall([&] { c->OnDblClick(c); });
            break;
        default:
            // Every other event that reaches here is a release.
            if (c->OnMouseUp) SafeCall([&] { c->OnMouseUp(c, mouseButton(e->button()), shift, p.x(), p.y()); });
            // With clickOnRelease set, a left release fires Click only if the press was also a
            // left press on this control and the pointer is still inside the widget's rect.
            // Pressing, dragging off and releasing at x = -5 gives no click.
            if (alive && c->d_->clickOnRelease && e->button() == Qt::LeftButton && c->d_->pressedInside &&
                main->rect().contains(p))
                c->Click();
            // Cleared after each release, so a later release with no press here cannot click.
            if (alive) c->d_->pressedInside = false;
    }
    // A control that does nothing with the mouse itself (a label, a panel)
    // keeps its mouse events from its parent.
    if (alive && c->d_->passiveMouse) {
        e->accept();
        return true;
    }
    // Otherwise the widget still sees the event, unless a handler freed the bridge.
    return !alive;
}

// Sends each event from the control's widgets to the matching handler method. Events pass straight
// through for a control being destroyed or one with no widget. Returning true stops the event at
// the watched widget.
bool TEventBridge::eventFilter(QObject* watched, QEvent* event) {
    TControl* c = control_;
    if (c->Destroying()) return false;
    QWidget* main = c->Widget();
    if (!main) return false;
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            auto* e = static_cast<QKeyEvent*>(event);
            const WORD key = detail::VirtualKey(*e);
            const TShiftState shift = detail::ShiftState(e->modifiers());
            // Only the control's own popup menu is checked here, not the form's main menu.
            TMenuItem* item = c->d_->popup ? c->d_->popup->FindItemByShortCut(ShortCut(key, shift)) : nullptr;
            if (item) e->accept();  // keep the key for the menu rather than the widget's own shortcut
            return false;
        }
        case QEvent::KeyPress:
            // retyping_ marks the replacement key sent by keyDown, which goes to the widget
            // untouched.
            if (retyping_ || keyIsForwarded(watched)) return false;
            return keyDown(static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
            if (keyIsForwarded(watched)) return false;
            return keyUp(static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return mouse(watched, static_cast<QMouseEvent*>(event));
        case QEvent::ContextMenu: {
            auto* e = static_cast<QContextMenuEvent*>(event);
            if (!c->HasContextPopup()) return false;  // the widget's own menu, or the parent's
            // A mouse-invoked menu is given its click point; a keyboard-invoked one gets (-1, -1).
            c->d_->showContextPopup(e->globalPos(), e->reason() == QContextMenuEvent::Mouse);
            return true;
        }
        case QEvent::Resize:
            // A resize of the client widget re-lays out aligned children, and a resize of the main
            // widget fires OnResize. When the two are the same widget, as with TWinControl's own
            // ClientWidget, both run.
            if (auto* wc = dynamic_cast<TWinControl*>(c); wc && watched == wc->ClientWidget()) wc->AlignControls();
            if (watched == main && c->OnResize) SafeCall([&] { c->OnResize(c); });
            return false;
        default:
            return false;
    }
}

// ------------------------------------------------------------- TControl

TControl::TControl(rtl::TComponent* owner)
    : rtl::TComponent(owner), d_(std::make_unique<TControlPrivate>(this)), Font(&d_->font) {
    // Font wraps d_->font. A change made from outside turns ParentFont off, while copies from the
    // parent set fontFromParent around Assign so that ParentFont stays on.
    d_->font.OnChange = [this](rtl::TObject*) {
        if (!d_->fontFromParent) d_->parentFont = false;
        FontChanged();
    };
}

TControl::~TControl() {
    // BeginDestroy runs first; focusChanged and eventFilter skip a control whose Destroying() is
    // true. The bridge is removed before the widget is deleted, and the property is cleared so
    // FromWidget no longer finds this control.
    BeginDestroy();
    if (d_->parent) d_->parent->removeControl(this);
    if (d_->popup) RemoveFreeNotification(d_->popup);
    d_->bridge.reset();
    if (d_->widget) {
        d_->widget->setProperty(kControlProperty, QVariant());
        delete d_->widget.data();
    }
}

// Creates the event bridge, tags the widget with this control, filters events from the widget and
// from a scroll area's viewport, applies the current font and installs the application hooks. A
// control that is not top-level is then parented to its owner when the owner is a TWinControl.
void TControl::SetWidget(QWidget* widget, bool topLevel) {
    d_->widget = widget;
    d_->topLevel = topLevel;
    d_->bridge = std::make_unique<TEventBridge>(this);
    widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(this)));
    AddEventWidget(widget);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) AddEventWidget(area->viewport());
    widget->setFont(d_->font.ToQFont());
    trackFocus();
    if (!topLevel)
        if (auto* owner = dynamic_cast<TWinControl*>(Owner())) SetParent(owner);
}

void TControl::AddEventWidget(QObject* widget) {
    // Mouse tracking makes Qt send MouseMove with no button held, so OnMouseMove also fires on
    // hover.
    widget->installEventFilter(d_->bridge.get());
    if (auto* w = qobject_cast<QWidget*>(widget)) w->setMouseTracking(true);
}

void TControl::SetClickOnRelease(bool on) { d_->clickOnRelease = on; }
void TControl::SetPassiveMouse(bool on) { d_->passiveMouse = on; }

QObject* TControl::Context() const { return d_->bridge.get(); }

QWidget* TControl::Widget() const { return d_->widget.data(); }

// Walks up from widget through its Qt parents and returns the first control found, so an inner
// widget maps to its control; null when there is none.
TControl* TControl::FromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
    }
    return nullptr;
}

TForm* TControl::ParentForm() const {
    // The control itself counts when it is a TForm.
    for (const TControl* c = this; c; c = c->d_->parent)
        if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
    return nullptr;
}

void TControl::Notification(rtl::TComponent* component, rtl::TOperation op) {
    // Forgets the popup menu once it is freed, so HasContextPopup and shortcut lookups never reach
    // a freed menu.
    if (op == rtl::opRemove && component == d_->popup) d_->popup = nullptr;
}

void TControl::KeyPress(char32_t& Key) {
    if (OnKeyPress) OnKeyPress(this, Key);
}

void TControl::DoContextPopup(TPoint MousePos, bool& Handled) {
    if (OnContextPopup) OnContextPopup(this, MousePos, Handled);
}

// When this is false, eventFilter leaves the context menu event to the widget or its parent.
bool TControl::HasContextPopup() const { return OnContextPopup || d_->popup; }

namespace {
// Where window W's inner area lies in its frame: its own frame's, else that
// of a shown window of the program (the window manager frames them alike).
QPoint frameOffset(const QWidget* w) {
    // The offset is how far the inner area sits right of and below the frame's corner, for example
    // (0, 30) under a 30-pixel title bar.
    const auto offset = [](const QWidget* o) { return o->geometry().topLeft() - o->frameGeometry().topLeft(); };
    // A window that has no frame yet has equal geometries. It then borrows a visible framed
    // window's offset, or (0, 0) if there is none.
    if (w->frameGeometry() != w->geometry()) return offset(w);
    for (const QWidget* o : QApplication::topLevelWidgets())
        if (o != w && o->isVisible() && o->frameGeometry() != o->geometry()) return offset(o);
    return {};
}
}  // namespace

// A window's place is its frame's (see SetBounds).
int TControl::getLeft() const {
    const QWidget* w = Widget();
    // Subtracting the frame offset from the inner area turns it into the frame's edge. An inner
    // top of 130 under a 30-pixel title bar reads as Top = 100. Child widgets report x() relative
    // to their parent.
    return !w ? 0 : w->isWindow() ? w->geometry().x() - frameOffset(w).x() : w->x();
}
int TControl::getTop() const {
    const QWidget* w = Widget();
    return !w ? 0 : w->isWindow() ? w->geometry().y() - frameOffset(w).y() : w->y();
}
int TControl::getWidth() const { return Widget() ? Widget()->width() : 0; }
int TControl::getHeight() const { return Widget() ? Widget()->height() : 0; }
// Each setter reads the other edges back and goes through SetBounds, so frame handling and
// re-alignment apply to all four.
void TControl::setLeft(int v) { SetBounds(v, getTop(), getWidth(), getHeight()); }
void TControl::setTop(int v) { SetBounds(getLeft(), v, getWidth(), getHeight()); }
void TControl::setWidth(int v) { SetBounds(getLeft(), getTop(), v, getHeight()); }
void TControl::setHeight(int v) { SetBounds(getLeft(), getTop(), getWidth(), v); }


void TControl::SetBounds(int left, int top, int width, int height) {
    QWidget* w = Widget();
    if (!w) return;
    if (w->isWindow()) {
        // A window's Left and Top are its frame's, as it reads them back
        // (x() and y()): placed by its inner area, every SetBounds(Left,
        // Top, ...) would lift it by its title bar, up past the screen. A
        // window never framed yet takes the frame of one that is.
        w->setGeometry(QRect(QPoint(left, top) + frameOffset(w), QSize(std::max(0, width), std::max(0, height))));
    } else {
        // Negative sizes are clamped to 0 for windows and children alike.
        w->setGeometry(left, top, std::max(0, width), std::max(0, height));
    }
    // The parent re-aligns after an aligned control moves, which may override the bounds just set.
    if (d_->parent && d_->align != alNone) d_->parent->AlignControls();
}

int TControl::getClientWidth() const {
    auto* wc = dynamic_cast<const TWinControl*>(this);
    // A TWinControl measures its client widget and other controls measure their own widget; the
    // result is 0 with no widget.
    QWidget* cw = wc ? wc->ClientWidget() : Widget();
    return cw ? cw->width() : 0;
}

int TControl::getClientHeight() const {
    auto* wc = dynamic_cast<const TWinControl*>(this);
    QWidget* cw = wc ? wc->ClientWidget() : Widget();
    return cw ? cw->height() : 0;
}

// Adds the current border, outer minus client: with outer 200 and client 180, asking for 300 sets
// a width of 320.
void TControl::setClientWidth(int v) { setWidth(v + getWidth() - getClientWidth()); }
void TControl::setClientHeight(int v) { setHeight(v + getHeight() - getClientHeight()); }

bool TControl::getVisible() const { return d_->visible; }

void TControl::SetVisible(bool v) {
    // The wanted state is kept even with no widget and is applied by SetParent later. A widget is
    // shown or hidden only if it has a parent or is top-level, so a free child never appears as a
    // window of its own.
    d_->visible = v;
    if (Widget() && (d_->parent || d_->topLevel)) Widget()->setVisible(v);
    if (d_->parent && d_->align != alNone) d_->parent->AlignControls();
}

// False when there is no widget.
bool TControl::getEnabled() const { return Widget() && !Widget()->testAttribute(Qt::WA_Disabled); }

void TControl::setEnabled(bool v) {
    if (Widget()) Widget()->setEnabled(v);
}

std::string TControl::getHint() const { return d_->hint; }

void TControl::setHint(std::string v) {
    d_->hint = std::move(v);
    // Re-applies the tooltip so the new text shows at once.
    setShowHint(d_->showHint);
}

bool TControl::getShowHint() const { return d_->showHint; }

void TControl::setShowHint(bool v) {
    d_->showHint = v;
    if (!Widget()) return;
    // Only the part before the first '|' becomes the tooltip, so 'Open|Opens a file' shows 'Open'.
    // Without a '|', find gives npos and the whole hint is used.
    const std::string shortHint = d_->hint.substr(0, d_->hint.find('|'));
    Widget()->setToolTip(v ? detail::DisplayText(shortHint) : QString());
}

TAlign TControl::getAlign() const { return d_->align; }

void TControl::setAlign(TAlign v) {
    d_->align = v;
    if (d_->parent) d_->parent->AlignControls();
}

// clDefault stands for the control's DefaultColor until a colour is set.
TColor TControl::getColor() const { return d_->color == clDefault ? DefaultColor() : d_->color; }

void TControl::setColor(TColor v) {
    d_->color = v;
    ApplyColor(v);
}

void TControl::ApplyColor(TColor color) {
    QWidget* w = Widget();
    if (!w) return;
    QPalette pal = w->palette();
    // Controls whose default is clWindow paint the Base role and others the Window role;
    // autoFillBackground is set so that the role is actually painted.
    const QPalette::ColorRole role = DefaultColor() == clWindow ? QPalette::Base : QPalette::Window;
    pal.setColor(role, detail::QtColor(color));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

TCursor TControl::getCursor() const { return d_->cursor; }

void TControl::setCursor(TCursor v) {
    d_->cursor = v;
    if (!Widget()) return;
    // unsetCursor makes the widget use its parent's cursor again.
    if (v == crDefault) Widget()->unsetCursor();
    else Widget()->setCursor(cursorShape(v));
}

TWinControl* TControl::getParent() const { return d_->parent; }

void TControl::SetParent(TWinControl* parent) {
    // Setting the current parent again, or the control itself, does nothing. Qt hides a widget
    // when it is reparented, so a visible control is shown again after the move.
    if (parent == d_->parent || parent == this) return;
    if (d_->parent) d_->parent->removeControl(this);
    d_->parent = parent;
    if (QWidget* w = Widget()) {
        w->setParent(parent ? parent->ClientWidget() : nullptr);
        if (parent && d_->visible) w->show();
    }
    if (!parent) return;
    parent->insertControl(this);
    if (d_->parentFont) {
        // fontFromParent keeps the font's OnChange handler from turning ParentFont off for this
        // copy.
        d_->fontFromParent = true;
        d_->font.Assign(*parent->Font);
        d_->fontFromParent = false;
    }
    parent->AlignControls();
}

TPopupMenu* TControl::getPopupMenu() const { return d_->popup; }

void TControl::setPopupMenu(TPopupMenu* v) {
    // The free notification moves to the new menu, so Notification clears popup if that menu is
    // freed first.
    if (d_->popup) RemoveFreeNotification(d_->popup);
    d_->popup = v;
    if (v) FreeNotification(v);
}

bool TControl::getParentFont() const { return d_->parentFont; }

void TControl::setParentFont(bool v) {
    // Turning ParentFont on copies the parent's font at once; turning it off keeps the current
    // font.
    d_->parentFont = v;
    if (v && d_->parent) {
        d_->fontFromParent = true;
        d_->font.Assign(*d_->parent->Font);
        d_->fontFromParent = false;
    }
}

void TControl::FontChanged() {
    // Applies the font, and its colour on the text roles, to the widget. It then copies the font
    // into each child with ParentFont, setting fontFromParent so the child keeps that flag.
    QWidget* w = Widget();
    if (w) {
        w->setFont(d_->font.ToQFont());
        QPalette pal = w->palette();
        const QColor c = detail::QtColor(d_->font.Color);
        // The disabled group keeps the style's grey, so a disabled control looks it.
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) pal.setColor(g, r, c);
        w->setPalette(pal);
    }
    if (auto* wc = dynamic_cast<TWinControl*>(this))
        for (TControl* child : wc->controls_)
            if (child->d_->parentFont) {
                child->d_->fontFromParent = true;
                child->d_->font.Assign(d_->font);
                child->d_->fontFromParent = false;
            }
}

void TControl::SetFocus() {
    QWidget* w = Widget();
    if (!w) return;
    // A window being shown hands its remembered focus widget a focus-in of
    // its own before the window is active; moved elsewhere before then, that
    // widget would hear of no focus-out and blink a second caret for good.
    QWidget* window = w->window();
    QWidget* before = window->focusWidget();
    // For example, say a form is shown with an edit remembered as its focus widget, and SetFocus
    // is called on a button before the form becomes active. The edit is sent a FocusOut by hand
    // first.
    if (!window->isActiveWindow() && before && before != w && !w->isAncestorOf(before) && !before->hasFocus()) {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(before, &out);
    }
    w->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const {
    // True when focus is on the widget or on any widget inside it.
    QWidget* w = Widget();
    QWidget* f = QApplication::focusWidget();
    return w && f && (f == w || w->isAncestorOf(f));
}

bool TControl::CanFocus() const {
    // isVisible is false while the widget's window is hidden, so controls on a hidden form cannot
    // take focus.
    QWidget* w = Widget();
    return w && w->isVisible() && w->isEnabled();
}

void TControl::BringToFront(bool Activate) {
    if (QWidget* w = Widget()) {
        w->raise();
        if (Activate && w->isWindow()) w->activateWindow();
    }
}

void TControl::SendToBack() {
    if (QWidget* w = Widget()) w->lower();
}

void TControl::Repaint() {
    if (QWidget* w = Widget()) w->repaint();
}

void TControl::Invalidate() {
    if (QWidget* w = Widget()) w->update();
}

// Update paints at once, as Repaint does; Invalidate only schedules a paint.
void TControl::Update() { Repaint(); }

TPoint TControl::ClientToScreen(TPoint p) const {
    // Without a widget the point is returned unchanged.
    const QPoint g = Widget() ? Widget()->mapToGlobal(QPoint(p.X, p.Y)) : QPoint(p.X, p.Y);
    return {g.x(), g.y()};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    const QPoint l = Widget() ? Widget()->mapFromGlobal(QPoint(p.X, p.Y)) : QPoint(p.X, p.Y);
    return {l.x(), l.y()};
}

void TControl::Click() {
    if (OnClick) SafeCall([this] { OnClick(this); });
}

// ---------------------------------------------------------- TWinControl

TWinControl::TWinControl(rtl::TComponent* owner) : TControl(owner) {}

// Each SetParent(nullptr) removes the child from controls_ through removeControl, which is what
// ends the loop. It also unparents the child's widget, so deleting this control's widget does not
// take the child's widget with it.
TWinControl::~TWinControl() {
    // Children outlive their parent's widget as hidden widgets of their own
    // until their owners free them.
    while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

QWidget* TWinControl::ClientWidget() const { return Widget(); }

int TWinControl::ControlCount() const { return static_cast<int>(controls_.size()); }

TControl* TWinControl::Controls(int i) const {
    // An out-of-range index throws EListError, which names the index.
    if (i < 0 || i >= ControlCount()) throw rtl::EListError("Control index out of range (" + rtl::IntToStr(i) + ")");
    return controls_[static_cast<size_t>(i)];
}

void TWinControl::insertControl(TControl* c) {
    // Adding a child that is already listed does nothing, so each control appears once.
    if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) controls_.push_back(c);
}

void TWinControl::removeControl(TControl* c) {
    // Removes the control if present; an absent control is ignored.
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

void TWinControl::AlignControls() {
    // Lays out visible aligned children in the client rect. All alTop children go first, stacked
    // downward in list order, then alBottom upward; alLeft and alRight share the remaining band,
    // and each alClient child fills what is left. Controls with other alignments are not moved.
    QWidget* client = ClientWidget();
    if (!client) return;
    QRect r = client->rect();
    auto place = [&](TAlign which, auto&& take) {
        for (TControl* c : controls_)
            if (c->d_->align == which && c->d_->visible && c->Widget()) take(c->Widget());
    };
    place(alTop, [&](QWidget* w) {
        w->setGeometry(r.left(), r.top(), r.width(), w->height());
        r.setTop(r.top() + w->height());
    });
    place(alBottom, [&](QWidget* w) {
        // QRect::bottom() is one less than top plus height, hence the +1. In a client 100 high, a
        // bottom bar 20 high goes at y = 80 and the rect's bottom becomes 79.
        w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
        r.setBottom(r.bottom() - w->height());
    });
    place(alLeft, [&](QWidget* w) {
        w->setGeometry(r.left(), r.top(), w->width(), std::max(0, r.height()));
        r.setLeft(r.left() + w->width());
    });
    place(alRight, [&](QWidget* w) {
        w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), std::max(0, r.height()));
        r.setRight(r.right() - w->width());
    });
    // Several alClient children all get the same remaining rect. Sizes are clamped to 0 once
    // opposite edges have crossed.
    place(alClient, [&](QWidget* w) { w->setGeometry(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height())); });
}

// -------------------------------------------------------------- TStrings

void TStrings::CheckIndex(int index, int limit) const {
    // Valid indexes run from 0 to limit - 1; Insert passes Count + 1 so that inserting at Count
    // appends.
    if (index < 0 || index >= limit)
        throw rtl::EStringListError("List index out of bounds (" + rtl::IntToStr(index) + ")");
}

void TStrings::Put(int index, const std::string& s) {
    // Replaces through Delete and then Insert inside one update, so a subclass needs only those
    // two, and one that batches on update state reports a single change.
    CheckIndex(index, GetCount());
    BeginUpdate();
    Delete(index);
    Insert(index, s);
    EndUpdate();
}

int TStrings::Add(const std::string& s) {
    // Appends at the end and returns the new item's index.
    const int i = GetCount();
    Insert(i, s);
    return i;
}

std::string TStrings::GetText() const {
    std::string t;
    // Every line ends with CR LF, the last one included; an empty list gives an empty string.
    for (int i = 0, n = GetCount(); i < n; ++i) t += Get(i) + "\r\n";
    return t;
}

void TStrings::SetText(std::string_view text) {
    rtl::TStringList lines;
    lines.SetText(text);
    Assign(lines);
}

void TStrings::BeginUpdate() {
    // Calls nest, and only the outermost pair switches the update state. Exchange calling Put
    // twice inside its own update gives a single true/false pair.
    if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An unmatched EndUpdate at zero is ignored, so the count never goes negative.
    if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

int TStrings::IndexOf(std::string_view s) const {
    // Returns the first index whose string SameText matches, or -1.
    for (int i = 0, n = GetCount(); i < n; ++i)
        if (rtl::SameText(Get(i), s)) return i;
    return -1;
}

void TStrings::Exchange(int a, int b) {
    CheckIndex(a, GetCount());
    CheckIndex(b, GetCount());
    if (a == b) return;
    // Both strings are copied before either Put, since the first Put overwrites item a.
    const std::string sa = Get(a), sb = Get(b);
    BeginUpdate();
    Put(a, sb);
    Put(b, sa);
    EndUpdate();
}

void TStrings::Move(int from, int to) {
    CheckIndex(from, GetCount());
    CheckIndex(to, GetCount());
    if (from == to) return;
    // to is checked against the count before removal, and after Delete the item lands at to:
    // Move(0, 2) on A B C gives B C A.
    const std::string s = Get(from);
    BeginUpdate();
    Delete(from);
    Insert(to, s);
    EndUpdate();
}

void TStrings::Assign(const rtl::TStringList& source) {
    BeginUpdate();
    // The clear and every add fall inside one update, so the whole replacement is reported as one
    // change.
    Clear();
    for (const std::string& s : source) Add(s);
    EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
    // Assigning to itself does nothing; otherwise the source is first copied into a TStringList.
    if (&source == this) return;
    Assign(source.ToStringList());
}

void TStrings::AddStrings(const rtl::TStringList& source) {
    BeginUpdate();
    for (const std::string& s : source) Add(s);
    EndUpdate();
}

rtl::TStringList TStrings::ToStringList() const {
    rtl::TStringList l;
    for (int i = 0, n = GetCount(); i < n; ++i) l.Add(Get(i));
    return l;
}

// --------------------------------------------------------- TOwnedStrings

std::string TOwnedStrings::Get(int index) const {
    // Keeps its strings in items_ and calls the changed_ callback after each edit, except while an
    // update is open.
    CheckIndex(index, GetCount());
    return items_[static_cast<size_t>(index)];
}

void TOwnedStrings::Put(int index, const std::string& s) {
    // Replaces the item in place, giving one change instead of a Delete and an Insert.
    CheckIndex(index, GetCount());
    items_[static_cast<size_t>(index)] = s;
    changed();
}

void TOwnedStrings::Insert(int index, const std::string& s) {
    // index may equal Count, which appends.
    CheckIndex(index, GetCount() + 1);
    items_.insert(items_.begin() + index, s);
    changed();
}

void TOwnedStrings::Delete(int index) {
    CheckIndex(index, GetCount());
    items_.erase(items_.begin() + index);
    changed();
}

void TOwnedStrings::Clear() {
    items_.clear();
    changed();
}

void TOwnedStrings::SetUpdateState(bool updating) {
    // Leaving update state reports one change for everything done during it, even if nothing
    // changed.
    updating_ = updating;
    if (!updating) changed();
}

void TOwnedStrings::changed() {
    // Nothing is reported while an update is open or when no callback is set.
    if (!updating_ && changed_) changed_();
}

}  // namespace ui
