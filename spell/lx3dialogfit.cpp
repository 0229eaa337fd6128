// What the stock dialogs' controls need for their texts.
#include "spell/lx3dialogfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace spell {

void TFittedForm::SetFittedSize(int Width, int Height) {
    // Loosened first, so the new size is not held to the old one.
    Constraints->MaxWidth = 0;
    Constraints->MaxHeight = 0;
    Constraints->MinWidth = 0;
    Constraints->MinHeight = 0;
    SetBounds(Left(), Top(), Width, Height);
    Constraints->MinWidth = Width;
    Constraints->MinHeight = Height;
    Constraints->MaxWidth = Width;
    Constraints->MaxHeight = Height;
}

}  // namespace spell

namespace spell::detail {

namespace {

// Mnemonic handling measures "&Add" as "Add" and "&&" as a single "&", so the access-key marker
// adds no width.
QSize textSize(const QWidget* w, const QString& text) {
    return w->fontMetrics().size(Qt::TextShowMnemonic, text);
}

// Passing the widget lets the style answer for that widget's own settings rather than a generic
// one.
int metric(const QWidget* w, QStyle::PixelMetric m) { return w->style()->pixelMetric(m, nullptr, w); }

}  // namespace

// Other widget kinds (edits, drop-down lists) return zero here, so they never widen or heighten a
// fit.
TFit TextFit(const ui::TControl* Control) {
    if (!Control || !Control->Visible()) return {};
    const QWidget* w = Control->Widget();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty()) return {};
        // A word-wrapped label reports no width, so a long text wraps instead of widening the
        // dialog; only its height counts.
        const QSize s = label->wordWrap() ? QSize(0, label->sizeHint().height()) : label->sizeHint();
        return {s.width(), s.height()};
    }
    if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        if (button->text().isEmpty()) return {};
        // The caption between the button's frame and margins, with room
        // for the focus frame; not the style's wish for wide buttons.
        const QSize t = textSize(w, button->text());
        // For example, a button margin of 6 and a frame width of 2 give 6 + 4 + 4 = 14, so a
        // 60-pixel caption needs 74.
        const int margin = metric(w, QStyle::PM_ButtonMargin) + 2 * metric(w, QStyle::PM_DefaultFrameWidth) + 4;
        return {t.width() + margin, t.height() + 8};
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        if (box->text().isEmpty()) return {};
        const QSize t = textSize(w, box->text());
        // For example, an indicator of 13 plus a spacing of 6 beside 50 pixels of text gives 73
        // wide, and with a 16-pixel line the height is max(13, 16) + 2 = 18.
        const int indicator = metric(w, QStyle::PM_IndicatorWidth) + metric(w, QStyle::PM_CheckBoxLabelSpacing);
        return {indicator + t.width() + 4, std::max(metric(w, QStyle::PM_IndicatorHeight), t.height()) + 2};
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        if (group->title().isEmpty()) return {};
        const QSize t = textSize(w, group->title());
        // The title sits a little in from the frame's corner.
        return {t.width() + 24, t.height()};
    }
    return {};
}

// Unlike TextFit, this measures hidden controls too, and Caption need not be the control's current
// text.
int CaptionWidth(const ui::TControl* Control, const std::string& Caption) {
    return textSize(Control->Widget(), QString::fromStdString(Caption)).width();
}

// Hidden, textless or null controls count as zero through TextFit, so Least comes back when none
// needs more.
int FitWidth(std::initializer_list<const ui::TControl*> Controls, int Least) {
    int width = Least;
    for (const ui::TControl* c : Controls) width = std::max(width, TextFit(c).Width);
    return width;
}

int FitHeight(std::initializer_list<const ui::TControl*> Controls, int Least) {
    int height = Least;
    for (const ui::TControl* c : Controls) height = std::max(height, TextFit(c).Height);
    return height;
}

int WrappedHeight(const ui::TLabel* Label, int Width, int Least) {
    const auto* label = qobject_cast<const QLabel*>(Label->Widget());
    if (!label || label->text().isEmpty()) return Least;
    // The 10000-pixel box is tall enough that the measured height is not cut off; only Width
    // limits where lines break.
    const QRect r = label->fontMetrics().boundingRect(QRect(0, 0, Width, 10000),
                                                        Qt::TextWordWrap | Qt::TextShowMnemonic, label->text());
    return std::max(Least, r.height() + 2);
}

int GroupContentsTop(const ui::TGroupBox* Group, int Least) {
    const auto* g = qobject_cast<const QGroupBox*>(Group->Widget());
    if (!g) return Least;
    // The option is filled as the group box would be for painting, so the style reports the
    // contents area it actually leaves below its own title and frame.
    QStyleOptionGroupBox option;
    option.initFrom(g);
    option.text = g->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = g->alignment();
    const QRect inside = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, g);
    // A pixel's gap under the frame line.
    return std::max(Least, inside.top() + 2);
}

int TabsWidth(const ui::TPageControl* Pages) {
    const auto* tabs = qobject_cast<const QTabWidget*>(Pages->Widget());
    if (!tabs) return 0;
    // The tab bar's size hint lays all tabs side by side; the frame is added on both sides, plus 8
    // pixels of room.
    return tabs->tabBar()->sizeHint().width() + 2 * metric(tabs, QStyle::PM_DefaultFrameWidth) + 8;
}

int TabsHeight(const ui::TPageControl* Pages) {
    const auto* tabs = qobject_cast<const QTabWidget*>(Pages->Widget());
    // A page control without pages reports no tab height.
    if (!tabs || tabs->count() == 0) return 0;
    return tabs->tabBar()->sizeHint().height();
}

int LineHeight(const ui::TControl* Control, int Least) {
    const QWidget* w = Control->Widget();
    if (!w) return Least;
    // The field's text line and its frame.
    return std::max(Least, w->fontMetrics().height() + 2 * metric(w, QStyle::PM_DefaultFrameWidth) + 6);
}

}  // namespace spell::detail
