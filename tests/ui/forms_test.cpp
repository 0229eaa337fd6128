// Forms: modal showing through the answerer and through the real loop,
// closing, default and cancel buttons, alignment, fonts and exceptions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/win/pump.h"

using namespace ui;

namespace {

// An input window like the program's: a text, OK and Cancel.
struct InputForm : TForm {
    // Edit1 gets no bounds here, while the combo and both buttons get fixed places for the key and
    // click tests. OnShow and OnClose append to events, so a test can check that both ran and in
    // which order, as "show close ".
    explicit InputForm(rtl::TComponent* owner) : TForm(owner) {
        Caption = "Enter a value";
        SetBounds(0, 0, 300, 120);
        Edit1 = new TEdit(this);
        Combo1 = new TComboBox(this);
        Combo1->SetBounds(10, 30, 200, 24);
        Ok = new TBitBtn(this);
        // The tests below expect a bkOK button to give mrOk when clicked and to be the one Enter
        // presses.
        Ok->Kind = bkOK;
        Ok->SetBounds(10, 60, 80, 24);
        Cancel = new TBitBtn(this);
        // The tests below expect a bkCancel button to be the one Escape presses and to end the
        // modal loop with mrCancel.
        Cancel->Kind = bkCancel;
        Cancel->SetBounds(100, 60, 80, 24);
        OnShow = [this](rtl::TObject*) { events += "show "; };
        OnClose = [this](rtl::TObject*, TCloseAction&) { events += "close "; };
    }
    TEdit* Edit1;
    TComboBox* Combo1;  // editable, as a search box is
    TBitBtn* Ok;
    TBitBtn* Cancel;
    std::string events;
};

// The queued answer runs while the window is up modally, so it can check Modal() and Visible, type
// into the edit and click OK. It returns mrNone, which leaves the result to the click, so
// ShowModal gives mrOk.
TEST(Forms, ShowModalIsAnsweredByTheScript) {
    TScriptedDialogs answers;
    InputForm form(nullptr);
    answers.QueueModal([](TForm& f) {
        auto& input = static_cast<InputForm&>(f);
        EXPECT_TRUE(input.Modal());
        EXPECT_TRUE(input.Visible);
        input.Edit1->Text = "4-7,12-20";
        input.Ok->Click();
        return mrNone;  // the window's own result
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(form.Edit1->Text(), "4-7,12-20");
    // OnShow ran before the answer and OnClose after it. Afterwards the window is neither visible
    // nor modal.
    EXPECT_EQ(form.events, "show close ");
    EXPECT_FALSE(form.Visible);
    EXPECT_FALSE(form.Modal());
    // modals keeps the caption of each modal window that was answered, in order.
    EXPECT_EQ(answers.modals, std::vector<std::string>{"Enter a value"});
    EXPECT_EQ(answers.unexpected, 0);

    // The queue is now empty, so this modal show counts as unexpected and is dismissed with
    // mrCancel.
    EXPECT_EQ(form.ShowModal(), mrCancel);  // nothing queued: dismissed
    EXPECT_EQ(answers.unexpected, 1);
}

// No TScriptedDialogs is alive here. The window is dismissed with mrCancel, and events stays
// empty, so OnShow never ran.
TEST(Forms, WithoutAnAnswererModalWindowsAreDismissedUnseen) {
    InputForm form(nullptr);
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_EQ(form.events, "");
}

TEST(Forms, ShowingAVisibleWindowModallyIsRefused) {
    InputForm form(nullptr);
    form.Show();
    // Show has already made the window visible, so a modal show of it must throw instead of
    // starting a second loop.
    EXPECT_THROW(form.ShowModal(), EInvalidOperation);
}

// BeginModal and RunModalLoop are split so that the timers can be queued before the loop runs.
// OnCloseQuery refuses the first query (queries becomes 1, and 1 > 1 is false) and allows every
// later one. The timers take the form's widget as context, so they are dropped if that widget is
// destroyed first.
TEST(Forms, TheModalLoopEndsOnceOnCloseQueryAllows) {
    InputForm form(nullptr);
    int queries = 0;
    form.OnCloseQuery = [&](rtl::TObject*, bool& canClose) { canClose = ++queries > 1; };
    form.BeginModal();
    // At 10 ms OK asks to close and is refused. At 40 ms the window is still up, and Cancel's
    // query is allowed, which ends the loop with mrCancel.
    QTimer::singleShot(10, form.Widget(), [&] { form.Ok->Click(); });
    QTimer::singleShot(40, form.Widget(), [&] {
        EXPECT_TRUE(form.Visible);  // the first answer was refused
        form.Cancel->Click();
    });
    EXPECT_EQ(form.RunModalLoop(), mrCancel);
    EXPECT_EQ(queries, 2);
    EXPECT_FALSE(form.Widget()->isVisible());
}

TEST(Forms, EscapeAndEnterPressTheCancelAndDefaultButtons) {
    InputForm form(nullptr);
    std::string pressed;
    form.Ok->OnClick = [&](rtl::TObject*) { pressed += "ok "; };
    form.Cancel->OnClick = [&](rtl::TObject*) { pressed += "cancel "; };
    form.Combo1->Items->Text = "first\r\nsecond";
    form.Combo1->ItemIndex = -1;
    form.Show();
    QApplication::setActiveWindow(form.Widget());
    // Keys as the window system hands them over: to the window, which gives
    // them to the control with the focus (for an editable drop-down box the
    // box itself, not the text inside it).
    QWindow* window = form.Widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    struct Case {
        TWinControl* focus;
        const char* typed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* pressed;
    };
    // Escape presses Cancel and Return presses OK from the edit. From the editable combo, Return,
    // keypad Enter and Escape act the same way. Ctrl+Return presses nothing.
    const Case cases[] = {
        {form.Edit1, "", Qt::Key_Escape, Qt::NoModifier, "cancel "},
        {form.Edit1, "4-7", Qt::Key_Return, Qt::NoModifier, "ok "},
        {form.Combo1, "found", Qt::Key_Return, Qt::NoModifier, "ok "},
        {form.Combo1, "", Qt::Key_Enter, Qt::KeypadModifier, "ok "},
        {form.Combo1, "", Qt::Key_Escape, Qt::NoModifier, "cancel "},
        {form.Combo1, "", Qt::Key_Return, Qt::ControlModifier, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " then " + QKeySequence(c.key | c.modifiers).toString().toStdString());
        pressed.clear();
        // Cleared on each pass. The last case presses nothing, so ModalResult is mrNone when the
        // dropped-list part starts, and the mrOk checked at the end can only come from its final
        // Enter.
        form.ModalResult = mrNone;
        c.focus->SetFocus();
        // Each character goes through the window to the focused control. Only the second and third
        // cases type anything, which gives the totals checked after the loop.
        for (const char* ch = c.typed; *ch; ++ch) QTest::keyClick(window, *ch);
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_EQ(pressed, c.pressed);
    }
    EXPECT_EQ(form.Edit1->Text(), "4-7");
    EXPECT_EQ(form.Combo1->Text(), "found");

    // With the list down the keys are the list's, which holds the keyboard:
    // Enter takes the highlighted entry and closes the list, and only the
    // next one is the form's.
    pressed.clear();
    form.Combo1->SetFocus();
    // The test expects F4 to open the combo's list.
    QTest::keyClick(window, Qt::Key_F4);
    ASSERT_TRUE(form.Combo1->DroppedDown);
    // While it is open the list holds the keyboard, so the keys go straight to the view rather
    // than to the window.
    QWidget* list = static_cast<QComboBox*>(form.Combo1->Widget())->view();
    QTest::keyClick(list, Qt::Key_Down);
    // This Return picks "second" and closes the list. pressed stays empty because the form never
    // saw the key.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(form.Combo1->DroppedDown);
    EXPECT_EQ(form.Combo1->Text(), "second");
    EXPECT_EQ(pressed, "");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(pressed, "ok ");
    EXPECT_EQ(form.ModalResult, mrOk);
}

// OnCloseQuery decides whether closing may go on at all. After that, the action OnClose picks
// decides what happens: caNone keeps the window up and caHide hides both the form and its widget.
TEST(Forms, ClosingAsksFirst) {
    InputForm form(nullptr);
    bool allow = false;
    TCloseAction action = caHide;
    form.OnCloseQuery = [&](rtl::TObject*, bool& canClose) { canClose = allow; };
    form.OnClose = [&](rtl::TObject*, TCloseAction& a) { a = action; };
    form.Show();
    form.Close();
    EXPECT_TRUE(form.Visible);
    allow = true;
    action = caNone;
    QCloseEvent byUser;
    // Sending a close event to the widget stands for the user's close box. Close() alone was
    // refused above because allow was false.
    QApplication::sendEvent(form.Widget(), &byUser);  // the window's close box
    EXPECT_TRUE(form.Visible);
    action = caHide;
    QApplication::sendEvent(form.Widget(), &byUser);
    EXPECT_FALSE(form.Visible);
    EXPECT_FALSE(form.Widget()->isVisible());
}

// The status bar is created first and takes the bottom edge across the full client width. The top
// panel then takes 40 pixels, the left panel 60 pixels under it, and the list view fills what is
// left: {60, 40, 500, ClientHeight - h}.
TEST(Forms, AlignedControlsShareTheClientArea) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 500, 300);
    auto* status = new TStatusBar(&form);
    auto* top = new TPanel(&form);
    top->Height = 40;
    top->Align = alTop;
    auto* left = new TPanel(&form);
    left->Width = 60;
    left->Align = alLeft;
    auto* list = new TListView(&form);
    list->Align = alClient;
    form.Show();
    const int h = status->Height;
    EXPECT_EQ(status->Top + h, form.ClientHeight());
    EXPECT_EQ(status->Width, form.ClientWidth());
    EXPECT_EQ((TRect{list->Left, list->Top, list->Left + list->Width, list->Top + list->Height}),
              (TRect{60, 40, 500, form.ClientHeight - h}));
    // With the width raised to 700, the list becomes 700 - 60 = 640 wide. The left panel's height
    // is the client height less the status bar and the 40-pixel top panel.
    form.Width = 700;
    win::ProcessMessages();
    EXPECT_EQ(list->Width, 640);
    EXPECT_EQ(left->Height, form.ClientHeight - h - 40);
}

// Setting the form's font reaches the label directly and the edit through its panel. Setting
// label->Font->Size clears the label's ParentFont, so the later change to 9 reaches only the edit.
TEST(Forms, ControlsFollowTheParentFontUntilTheirOwnIsSet) {
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    auto* panel = new TPanel(&form);
    auto* inner = new TEdit(panel);
    form.Font->Name = "Arial";
    form.Font->Size = 12;
    EXPECT_EQ(label->Font->Name(), "Arial");
    EXPECT_EQ(inner->Font->Size, 12);
    label->Font->Size = 20;
    EXPECT_FALSE(label->ParentFont);
    form.Font->Size = 9;
    EXPECT_EQ(label->Font->Size, 20);
    EXPECT_EQ(inner->Font->Size, 9);
    // -27 matches 20 points at 96 pixels per inch: 20 * 96 / 72 = 26.67, rounded to 27 and given
    // as a negative height.
    EXPECT_EQ(label->Font->Height, -27);
}

// A throw from a click handler does not leave Click(). With OnException set, the handler gets the
// message. Without one, the same exception becomes an error prompt with that text.
TEST(Forms, HandlerExceptionsGoToTheApplication) {
    TForm form(nullptr);
    auto* button = new TButton(&form);
    button->OnClick = [](rtl::TObject*) { throw rtl::EConvertError("'x' is not a valid integer value"); };
    std::string caught;
    Application->OnException = [&](rtl::TObject*, const std::exception& e) { caught = e.what(); };
    button->Click();
    EXPECT_EQ(caught, "'x' is not a valid integer value");
    // Reset so that the second part goes to the error box and no later test finds a handler that
    // captures a dead local.
    Application->OnException = nullptr;

    TScriptedPrompter prompter;  // without a handler: an error box
    button->Click();
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].type, mtError);
    EXPECT_EQ(prompter.prompts[0].text, "'x' is not a valid integer value");
}

// SetBounds asks for 300 x 200, but the constraints raise it to the 800 x 400 minimum.
TEST(Forms, ConstraintsLimitTheWindow) {
    TForm form(nullptr);
    form.Constraints->MinWidth = 800;
    form.Constraints->MinHeight = 400;
    form.SetBounds(0, 0, 300, 200);
    EXPECT_EQ(form.Width, 800);
    EXPECT_EQ(form.Height, 400);
}

// An hourglass screen cursor becomes the application's wait override cursor. Setting crDefault
// removes the override entirely, so none is left on the stack for later tests.
TEST(Forms, TheHourglassCoversEveryWindowUntilReset) {
    Screen->Cursor = crHourGlass;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Screen->Cursor = crDefault;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
