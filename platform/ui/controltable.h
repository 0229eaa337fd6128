#pragma once
// Controls made from tables: one row per control, made on one parent in the
// table's order, which is also their tab order. A row names the form's
// field that keeps the control (its class is the field's), the caption,
// the place, the hint and the form's click handler; what a row cannot say
// is set after the table by name.
#include <cstddef>
#include <string>

#include "platform/ui/controls.h"

namespace ui {

// Left, top, width and height on the parent.
struct TPlace {
    int Left, Top, Width, Height;
};

template <class Form>
struct TControlRow {
    // Makes the control on Parent with its caption (Field or Unnamed below).
    TControl* (*Make)(Form& form, TWinControl* Parent, const char* Caption);
    // For controls that have one; none leaves it as made.
    const char* Caption;
    TPlace Place;
    // None: no hint shown. Rows that set their hint as they go give "".
    const char* Hint = nullptr;
    void (Form::*Click)(rtl::TObject* Sender) = nullptr;
};

namespace controltable {

template <class Member>
struct TMember;
template <class F, class C>
struct TMember<C* F::*> {
    using Form = F;
    using Control = C;
};

template <class Control>
Control* Made(TWinControl* parent, const char* caption) {
    auto* c = new Control(parent);
    if constexpr (requires { c->Caption = std::string(); })
        if (caption) c->Caption = caption;
    return c;
}

}  // namespace controltable

// A row's control kept in the form's field Member, of that field's class.
template <auto Member>
TControl* Field(typename controltable::TMember<decltype(Member)>::Form& form, TWinControl* parent,
                    const char* caption) {
    using Control = typename controltable::TMember<decltype(Member)>::Control;
    return form.*Member = controltable::Made<Control>(parent, caption);
}

// A row's control that nothing names again (a field's label).
template <class Control, class Form>
TControl* Unnamed(Form&, TWinControl* parent, const char* caption) {
    return controltable::Made<Control>(parent, caption);
}

template <class Form, std::size_t N>
void BuildControls(Form& form, TWinControl* parent, const TControlRow<Form> (&rows)[N]) {
    for (const TControlRow<Form>& r : rows) {
        TControl* c = r.Make(form, parent, r.Caption);
        c->SetBounds(r.Place.Left, r.Place.Top, r.Place.Width, r.Place.Height);
        if (r.Hint) {
            c->Hint = r.Hint;
            c->ShowHint = true;
        }
        if (const auto click = r.Click) c->OnClick = [&form, click](rtl::TObject* s) { (form.*click)(s); };
    }
}

}  // namespace ui
