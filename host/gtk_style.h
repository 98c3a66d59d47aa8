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

// The main dialog runs modally, and GTK then takes input away from every
// other window of its window group; a window group of its own keeps a
// modeless window beside it usable.
void TakeInputBesideTheModalDialog(wxWindow* window);

}  // namespace pelmar::host
