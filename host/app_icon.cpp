/*
 * Renders the built-in SVG icon into a bundle at each listed size, or returns an empty bundle when
 * wxWidgets cannot load the drawing.
 */
#include "host/app_icon.h"

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

#include <array>
#include <string>

namespace pelmar::host {

wxIconBundle AppIconBundle() {
  static constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};
  const std::string svg(AppIconSvg());
  const wxBitmapBundle drawing = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(kSizes[0], kSizes[0]));
  wxIconBundle icons;
  if (!drawing.IsOk()) return icons;
  for (int size : kSizes) icons.AddIcon(drawing.GetIcon(wxSize(size, size)));
  return icons;
}

}  // namespace pelmar::host
