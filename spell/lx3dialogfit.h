#pragma once
// What the suite's stock dialogs need to show their texts whole: the size a
// label, button, check box, group box title or row of tabs takes in its own
// font. The dialogs keep their designed places as the least and grow where
// a language's words or the fonts set for it ask for more.
#include <initializer_list>

#include <string>

#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace spell {

// A stock dialog that lays itself out to its texts and fonts: after its
// texts are set, when the component gives it the interface's fonts, and
// when it shows. Laying out again with nothing changed moves nothing.
class TFittedForm : public ui::TForm {
public:
    using ui::TForm::TForm;
    virtual void FitToTexts() = 0;
    void SetVisible(bool v) override {
        if (v && !Visible()) FitToTexts();
        ui::TForm::SetVisible(v);
    }

protected:
    // Takes the size the texts need and keeps it: dragged smaller a dialog
    // would cut its buttons, larger it would only show empty room.
    void SetFittedSize(int Width, int Height);
};

}  // namespace spell

namespace spell::detail {

struct TFit {
    int Width = 0, Height = 0;
};

// What Control needs for its text (nothing when hidden or without text).
TFit TextFit(const ui::TControl* Control);
// The width Caption ("&" marking the access key) takes in Control's font.
int CaptionWidth(const ui::TControl* Control, const std::string& Caption);
// The largest width (or height) the controls need, never below Least.
int FitWidth(std::initializer_list<const ui::TControl*> Controls, int Least);
int FitHeight(std::initializer_list<const ui::TControl*> Controls, int Least);
// The height a word-wrapped label needs at Width, never below Least.
int WrappedHeight(const ui::TLabel* Label, int Width, int Least);
// Where what a group box holds may start: below its title and its top
// frame line as its style draws them, never above Least.
int GroupContentsTop(const ui::TGroupBox* Group, int Least);
// The width the page control's tabs need side by side, frame included.
int TabsWidth(const ui::TPageControl* Pages);
// The height of the page control's tabs.
int TabsHeight(const ui::TPageControl* Pages);
// The height an edit or a drop-down list needs for one line of its font,
// never below Least.
int LineHeight(const ui::TControl* Control, int Least);

}  // namespace spell::detail
