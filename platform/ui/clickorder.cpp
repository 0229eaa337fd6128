// Keys typed right after a click can reach the program before the click: a
// window manager that holds the click while it raises or focuses the window
// lets the keys through meanwhile, and they land where the click was taking
// the focus from. Every key and click carries the time it was made (on X
// by the one server clock), so once such a click has been taken, the field
// the keys typed after it landed in is put back as it stood before them,
// and every one of those keys (a character, Return, an editing or Ctrl
// key) goes where the click put the focus, in its order.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/controls_p.h"

namespace ui::detail {

namespace {

// A text field as it stood: its text, the caret and the selection's other end.
struct TFieldState {
    QString text;
    int anchor = 0, position = 0;
};

// A multi-line field longer than this is not copied: keys that land in it
// are left where they landed.
constexpr int kLongestKept = 1 << 20;

QLineEdit* lineOf(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e;
    auto* c = qobject_cast<QComboBox*>(w);
    return c ? c->lineEdit() : nullptr;
}

QTextDocument* documentOf(QWidget* w) {
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->document();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->document();
    return nullptr;
}

QTextCursor cursorOf(QWidget* w) {
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->textCursor();
    return qobject_cast<QPlainTextEdit*>(w)->textCursor();
}

void setCursorOf(QWidget* w, const QTextCursor& c) {
    if (auto* t = qobject_cast<QTextEdit*>(w)) t->setTextCursor(c);
    else qobject_cast<QPlainTextEdit*>(w)->setTextCursor(c);
}

bool takesText(QWidget* w) {
    if (!w || !w->isEnabled()) return false;
    if (QLineEdit* e = lineOf(w)) return !e->isReadOnly();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return !t->isReadOnly();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return !t->isReadOnly();
    return false;
}

std::optional<TFieldState> stateOf(QWidget* w) {
    if (QLineEdit* e = lineOf(w)) {
        TFieldState s{e->text(), e->cursorPosition(), e->cursorPosition()};
        if (e->hasSelectedText()) {
            const int start = e->selectionStart(), end = e->selectionEnd();
            s.anchor = s.position == start ? end : start;
        }
        return s;
    }
    QTextDocument* d = documentOf(w);
    if (!d || d->characterCount() > kLongestKept) return std::nullopt;
    const QTextCursor c = cursorOf(w);
    return TFieldState{d->toPlainText(), c.anchor(), c.position()};
}

// Puts the field back as it stood. A multi-line field has only the part
// that differs replaced, so that the rest keeps its colours and marks.
void restore(QWidget* w, const TFieldState& s) {
    if (QLineEdit* e = lineOf(w)) {
        e->setText(s.text);
        if (s.anchor == s.position) e->setCursorPosition(s.position);
        else e->setSelection(s.anchor, s.position - s.anchor);
        return;
    }
    QTextDocument* d = documentOf(w);
    const QString now = d->toPlainText();
    qsizetype head = 0, tail = 0;
    while (head < now.size() && head < s.text.size() && now[head] == s.text[head]) ++head;
    while (tail < now.size() - head && tail < s.text.size() - head &&
           now[now.size() - 1 - tail] == s.text[s.text.size() - 1 - tail])
        ++tail;
    QTextCursor c(d);
    if (head + tail < now.size() || head + tail < s.text.size()) {
        c.setPosition(static_cast<int>(head));
        c.setPosition(static_cast<int>(now.size() - tail), QTextCursor::KeepAnchor);
        c.insertText(s.text.mid(head, s.text.size() - head - tail));
    }
    c.setPosition(s.anchor);
    c.setPosition(s.position, QTextCursor::KeepAnchor);
    setCursorOf(w, c);
}

class TClickOrder : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!e->spontaneous()) return false;
        switch (e->type()) {
            case QEvent::KeyPress: {
                if (pressPending_) settle();
                auto* w = qobject_cast<QWidget*>(o);
                if (w && w == QApplication::focusWidget()) record(w, *static_cast<QKeyEvent*>(e));
                return false;
            }
            case QEvent::KeyRelease:
                if (pressPending_) settle();
                return false;
            case QEvent::MouseButtonPress: {
                const quint64 t = static_cast<QInputEvent*>(e)->timestamp();
                if (pressPending_ && t == pressTime_) return false;  // the same click at a parent
                if (pressPending_) settle();
                pressPending_ = true;
                pressTime_ = t;
                return false;
            }
            case QEvent::MouseButtonRelease:
                // Settled once the click has been taken whole (a list selects
                // on the press and reports the click on the release), or
                // before the next key.
                if (pressPending_ && !settleQueued_) {
                    settleQueued_ = true;
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            settleQueued_ = false;
                            if (pressPending_) settle();
                        },
                        Qt::QueuedConnection);
                }
                return false;
            default:
                return false;
        }
    }

private:
    struct TTyped {
        quint64 time;
        QPointer<QWidget> to;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat;
        quint32 scanCode, virtualKey, nativeModifiers;
        // The field as it stood before the key; none where it cannot be put back.
        std::optional<TFieldState> before;
    };

    // X times are milliseconds that wrap around.
    static bool later(quint64 a, quint64 b) { return static_cast<int32_t>(static_cast<uint32_t>(a - b)) > 0; }

    void record(QWidget* w, const QKeyEvent& k) {
        // A modifier held down does nothing by itself.
        switch (k.key()) {
            case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
            case Qt::Key_CapsLock: case Qt::Key_Super_L: case Qt::Key_Super_R:
                return;
            default:
                break;
        }
        constexpr size_t kKept = 64;
        if (typed_.size() >= kKept) typed_.erase(typed_.begin());
        TTyped t{k.timestamp(), w,  k.key(), k.modifiers(), k.text(), k.isAutoRepeat(), k.nativeScanCode(),
                 k.nativeVirtualKey(), k.nativeModifiers(), std::nullopt};
        // A one-line field is copied before every key; a longer one before
        // the first of a run of keys and then every few: the keys after such
        // a copy bring it to any later state again.
        constexpr int kKeysBetweenCopies = 8;
        const bool sameRun = !typed_.empty() && typed_.back().to == w;
        if (takesText(w) && (lineOf(w) || !sameRun || ++keysSinceCopy_ >= kKeysBetweenCopies)) {
            t.before = stateOf(w);
            keysSinceCopy_ = 0;
        }
        typed_.push_back(std::move(t));
    }

    static void send(QWidget* to, const TTyped& t) {
        QPointer<QWidget> alive(to);
        QKeyEvent press(QEvent::KeyPress, t.key, t.modifiers, t.scanCode, t.virtualKey, t.nativeModifiers, t.text,
                        t.autoRepeat);
        QApplication::sendEvent(to, &press);
        if (!alive) return;
        QKeyEvent release(QEvent::KeyRelease, t.key, t.modifiers, t.scanCode, t.virtualKey, t.nativeModifiers, t.text,
                          t.autoRepeat);
        QApplication::sendEvent(to, &release);
    }

    void settle() {
        pressPending_ = false;
        std::vector<TTyped> typed;
        typed.swap(typed_);
        const auto first = std::find_if(typed.begin(), typed.end(),
                                        [&](const TTyped& t) { return later(t.time, pressTime_); });
        if (first == typed.end()) return;
        QPointer<QWidget> now(QApplication::focusWidget());
        QPointer<QWidget> from = first->to;
        if (!from || !now || now == from || !takesText(now) || now->window() != from->window()) return;
        // Only keys that all went to that one field are moved.
        for (auto t = first; t != typed.end(); ++t)
            if (t->to != from) return;
        // The field is put back as it stood at the last copy before them
        // (in the same run of keys), and the keys typed there before the
        // click are typed there again.
        auto copy = first;
        while (!copy->before && copy != typed.begin() && std::prev(copy)->to == from) --copy;
        if (!copy->before) return;
        restore(from, *copy->before);
        for (auto t = copy; t != first && from; ++t) send(from, *t);
        for (auto t = first; t != typed.end() && now; ++t) send(now, *t);
    }

    std::vector<TTyped> typed_;
    int keysSinceCopy_ = 0;
    bool pressPending_ = false;
    bool settleQueued_ = false;
    quint64 pressTime_ = 0;
};

}  // namespace

void InstallClickOrder() {
    auto* order = new TClickOrder;
    order->setParent(qApp);
    qApp->installEventFilter(order);
}

}  // namespace ui::detail
