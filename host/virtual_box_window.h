// A small window beside the dialog in --simulate: the virtual box's LCD as
// it shows it (pixels scaled up, with gaps), the keys and buttons held, the
// last move and wheel turn, the onboard store's groups and a log of what the
// box was told, in words. It follows the box on a short timer.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>

#include "host/virtual_box_texts.h"

class wxListBox;
class wxListCtrl;
class wxStaticText;

namespace pelmar::host {

class VirtualBoxWindow : public wxFrame {
 public:
  // Opens beside `dialog` without taking the focus. `state_log`, when not
  // empty, receives what the window shows each time it changes.
  VirtualBoxWindow(wxWindow* dialog, const sim::VirtualBox& box, std::string state_log);

  // Reads the box again and shows what changed.
  void Update();

 private:
  class LcdPanel;
  void OnTimer(wxTimerEvent& event);
  void PlaceBeside(wxWindow* dialog);
  void WriteStateLog() const;

  const sim::VirtualBox& box_;
  std::string state_log_;
  wxTimer timer_;
  std::uint64_t shown_activity_ = ~std::uint64_t{0};
  LcdPanel* lcd_ = nullptr;
  wxStaticText* lcd_caption_ = nullptr;
  wxStaticText* keys_ = nullptr;
  wxStaticText* buttons_ = nullptr;
  wxStaticText* move_ = nullptr;
  wxStaticText* wheel_ = nullptr;
  wxStaticText* store_ = nullptr;
  wxStaticText* switching_ = nullptr;
  std::string switching_text_;
  wxListCtrl* groups_ = nullptr;
  wxListBox* log_ = nullptr;
};

}  // namespace pelmar::host
