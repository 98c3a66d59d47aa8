// GTK's default theme gives buttons, entries and drop-down lists more
// padding than the dialog's dialog-unit layout leaves room for; this tightens
// it for the program so that every control keeps its position and size.
#pragma once

class wxWindow;

namespace pelmar::host {

// Installs the program's compact style for the whole screen (no-op off GTK).
void UseCompactControls();

// Lets a button's caption that is wider than the button wrap onto a second
// line (the table gives such buttons two lines of height).
void WrapButtonCaption(wxWindow* button);

}  // namespace pelmar::host
