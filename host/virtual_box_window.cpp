/*
 * Builds a frame that mirrors a simulated box. A custom panel paints the LCD from the box's
 * pixels, static texts and a list control show the descriptions DescribeVirtualBox returns, and a
 * list box holds the log lines. A timer checks the box's activity count every kFollowMs and calls
 * Update only when the count has moved, so Update is the one path from the box to the controls.
 * With a state log path, the text shown is written to that file, read back from the controls once
 * the window is shown.
 */
#include "host/virtual_box_window.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "host/gtk_style.h"

namespace pelmar::host {

namespace {

constexpr char kTitle[] = "pelmar virtual box";
constexpr int kPitch = 3;   // screen pixels per LCD pixel: a dot of 2 and a gap of 1
// The dot is one pixel short of the pitch, which leaves a one-pixel gap. With kPitch 3, LCD column
// 5 covers screen x 15..17: dots at 15 and 16, glass at 17.
constexpr int kDot = kPitch - 1;
constexpr int kBezel = 4;   // the frame around the LCD
constexpr int kBorder = 6;
constexpr int kGapBeside = 8;  // between the dialog and this window
// Timer interval in milliseconds; a tick that finds no new activity does nothing.
constexpr int kFollowMs = 50;
// Passed to DescribeVirtualBox on each Update; the list box shows whatever lines it returns.
constexpr std::size_t kLogLines = 200;
constexpr int kStoreRowsHeight = 130;
constexpr int kLogHeight = 200;
constexpr int kTextWidth = 280;  // the values beside their labels
// Colours: lit dots dark, unlit dots a little darker than the glass between them.
constexpr unsigned char kLit = 0x20;
constexpr unsigned char kUnlit = 0xB8;
constexpr unsigned char kGlass = 0xCC;
const wxColour kBezelColour(0x40, 0x40, 0x40);

// Both helpers convert with an explicit byte length instead of stopping at a terminating null.
wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

}  // namespace

// The LCD, pixel by pixel, as the box shows it.
class VirtualBoxWindow::LcdPanel : public wxPanel {
 public:
  // Sized to the LCD at kPitch screen pixels per LCD pixel, plus the bezel on every side. It keeps
  // a reference to the box, so the box must outlive the panel.
  LcdPanel(wxWindow* parent, const sim::VirtualBox& box)
      : wxPanel(parent, wxID_ANY, wxDefaultPosition,
                wxSize(sim::kLcdWidth * kPitch + 2 * kBezel, sim::kLcdHeight * kPitch + 2 * kBezel)),
        box_(box) {
    // With the paint background style the buffered DC draws everything, and no separate erase runs
    // before it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LcdPanel::OnPaint, this);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kBezelColour));
    // Clear fills the whole panel with the bezel colour; the image drawn at (kBezel, kBezel) then
    // covers all of it except the frame.
    dc.Clear();
    const int width = sim::kLcdWidth * kPitch;
    const int height = sim::kLcdHeight * kPitch;
    wxImage image(width, height);
    unsigned char* rgb = image.GetData();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned char value = kGlass;
        // Only the top-left kDot by kDot pixels of each kPitch cell show an LCD pixel. Screen (16,
        // 4) gives 16%3=1 and 4%3=1, so it shows LCD pixel (5, 1); screen (17, 4) gives 17%3=2, so
        // it is glass.
        if (x % kPitch < kDot && y % kPitch < kDot) value = box_.ScreenPixel(x / kPitch, y / kPitch) ? kLit : kUnlit;
        // Image data is packed RGB rows with three bytes per pixel. Writing one value to all three
        // channels makes a grey.
        unsigned char* p = rgb + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        p[0] = p[1] = p[2] = value;
      }
    }
    dc.DrawBitmap(wxBitmap(image), kBezel, kBezel);
  }

  const sim::VirtualBox& box_;
};

VirtualBoxWindow::VirtualBoxWindow(wxWindow* dialog, const sim::VirtualBox& box, std::string state_log)
    : wxFrame(dialog, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER),
      box_(box),
      state_log_(std::move(state_log)),
      timer_(this) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  lcd_ = new LcdPanel(panel, box_);
  column->Add(lcd_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);

  auto* facts = new wxFlexGridSizer(2, kBorder / 2, kBorder);
  facts->AddGrowableCol(1);
  // Adds a label and an empty value text of width kTextWidth to the two-column grid and returns
  // the value text. Switching passes style 0 because Update wraps it itself.
  auto fact = [&](const char* label, long style = wxST_NO_AUTORESIZE) {
    facts->Add(new wxStaticText(panel, wxID_ANY, label));
    auto* value = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxSize(kTextWidth, -1), style);
    facts->Add(value, 1, wxEXPAND);
    return value;
  };
  lcd_caption_ = fact("LCD:");
  keys_ = fact("Keys held:");
  buttons_ = fact("Buttons held:");
  move_ = fact("Last move:");
  wheel_ = fact("Last wheel:");
  store_ = fact("Store:");
  switching_ = fact("Switching:", 0);
  column->Add(facts, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);

  groups_ = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, kStoreRowsHeight),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
  int column_index = 0;
  for (const char* heading : {"Group", "Name", "Size", "Trigger", "After running"}) {
    groups_->InsertColumn(column_index++, heading);
  }
  // Rows for all kGroupCount groups are created here, empty, and once only. Update only fills
  // their cells, so texts.groups must not have more rows than this.
  for (long row = 0; row < sim::BoxStore::kGroupCount; ++row) groups_->InsertItem(row, "");
  column->Add(groups_, 0, wxEXPAND | wxALL, kBorder);

  column->Add(new wxStaticText(panel, wxID_ANY, "What the box was told:"), 0, wxLEFT | wxRIGHT, kBorder);
  log_ = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, kLogHeight));
  column->Add(log_, 1, wxEXPAND | wxALL, kBorder);
  panel->SetSizer(column);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(panel, 1, wxEXPAND);
  // Sizes the frame to fit its layout; PlaceBeside reads that size through GetSize.
  SetSizerAndFit(outer);

  // The frame is not shown yet, so this Update writes no state log; the call deferred below does
  // that.
  Update();
  PlaceBeside(dialog);
  TakeInputBesideTheModalDialog(this);
  Bind(wxEVT_TIMER, &VirtualBoxWindow::OnTimer, this);
  timer_.Start(kFollowMs);
  // The dialog keeps the keyboard: this window only shows.
  ShowWithoutActivating();
  // Where the LCD is on the screen is known once the window is up.
  if (!state_log_.empty()) CallAfter([this] { WriteStateLog(); });
}

void VirtualBoxWindow::PlaceBeside(wxWindow* dialog) {
  const wxRect beside = dialog->GetScreenRect();
  const int display = wxDisplay::GetFromWindow(dialog);
  // A dialog on no known display falls back to display 0.
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const wxSize size = GetSize();
  // The right side is tried first. If the frame would run past the work area, it goes to the left
  // side; if that is off the area too, it is pinned to the area's right edge. With area 0..1919,
  // dialog 1400..1799 and width 300: 1808+300 > 1920, so x = 1400-8-300 = 1092.
  int x = beside.GetRight() + 1 + kGapBeside;
  if (x + size.x > area.GetRight() + 1) {
    x = beside.GetLeft() - kGapBeside - size.x;
    if (x < area.GetLeft()) x = area.GetRight() + 1 - size.x;
  }
  // Level with the dialog's top, but never above the work area.
  Move(x, std::max(area.GetTop(), beside.GetTop()));
}

void VirtualBoxWindow::OnTimer(wxTimerEvent&) {
  if (box_.ActivityCount() != shown_activity_) Update();
}

void VirtualBoxWindow::Update() {
  // The count is taken before reading the box. Activity during the rebuild therefore leaves a
  // different count, and the next tick updates again.
  shown_activity_ = box_.ActivityCount();
  const VirtualBoxTexts texts = DescribeVirtualBox(box_, kLogLines);
  auto set = [](wxStaticText* label, const std::string& text) {
    const wxString value = Wx(text);
    if (label->GetLabel() != value) label->SetLabel(value);
  };
  set(lcd_caption_, texts.lcd);
  set(keys_, texts.keys);
  set(buttons_, texts.buttons);
  set(move_, texts.move);
  set(wheel_, texts.wheel);
  set(store_, texts.store);
  // Compared with the cached string rather than the label, because Wrap puts line breaks into the
  // label. Layout then runs because the wrapped height can change.
  if (switching_text_ != texts.switching) {
    // Long with the combinations' texts: wrapped to the LCD's width.
    switching_text_ = texts.switching;
    switching_->SetLabel(Wx(texts.switching));
    switching_->Wrap(kTextWidth);
    Layout();
  }
  // Rows beyond the size of texts.groups keep the text they had.
  for (long row = 0; row < static_cast<long>(texts.groups.size()); ++row) {
    const StoreGroupRow& g = texts.groups[static_cast<std::size_t>(row)];
    int column = 0;
    for (const std::string* cell : {&g.group, &g.name, &g.size, &g.trigger, &g.after_run}) {
      groups_->SetItem(row, column++, Wx(*cell));
    }
  }
  // Each column is sized again to fit both its heading and its cells.
  for (int column = 0; column < groups_->GetColumnCount(); ++column) {
    groups_->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
  }
  wxArrayString lines;
  for (const std::string& line : texts.log) lines.Add(Wx(line));
  // Set replaces the whole list; the view then scrolls to the newest line.
  log_->Set(lines);
  if (!lines.empty()) log_->EnsureVisible(static_cast<int>(lines.size()) - 1);
  lcd_->Refresh(false);
  // Only after the window is shown, so the LCD's screen position in the log is real.
  if (!state_log_.empty() && IsShown()) WriteStateLog();
}

// What the window shows, read back from its controls, with the LCD's place
// on the screen: written beside and renamed, so a reader never sees half.
void VirtualBoxWindow::WriteStateLog() const {
  // The image starts kBezel inside the panel, so this is LCD pixel (0, 0) on the screen. Pixel (x,
  // y) is at lcd.x + x*kPitch and lcd.y + y*kPitch, and its dot is kDot wide.
  const wxPoint lcd = lcd_->GetScreenPosition() + wxPoint(kBezel, kBezel);
  std::string text = "lcd_screen " + std::to_string(lcd.x) + " " + std::to_string(lcd.y) + " " +
                     std::to_string(kPitch) + " " + std::to_string(kDot) + "\n";
  text += "lcd " + Utf8(lcd_caption_->GetLabel()) + "\n";
  text += "keys " + Utf8(keys_->GetLabel()) + "\n";
  text += "buttons " + Utf8(buttons_->GetLabel()) + "\n";
  text += "move " + Utf8(move_->GetLabel()) + "\n";
  text += "wheel " + Utf8(wheel_->GetLabel()) + "\n";
  text += "store " + Utf8(store_->GetLabel()) + "\n";
  // Wrapped line breaks become spaces so the switching text stays on one line of the file.
  wxString switching = switching_->GetLabel();
  switching.Replace("\n", " ");
  text += "switching " + Utf8(switching) + "\n";
  // One line per list row: "group", then each cell after a tab.
  for (long row = 0; row < groups_->GetItemCount(); ++row) {
    text += "group";
    for (int column = 0; column < groups_->GetColumnCount(); ++column) text += "\t" + Utf8(groups_->GetItemText(row, column));
    text += "\n";
  }
  for (unsigned i = 0; i < log_->GetCount(); ++i) text += "log " + Utf8(log_->GetString(i)) + "\n";
  // The text goes to a sibling file that is then renamed onto state_log_. If the rename fails, the
  // error is dropped and the earlier file stays.
  const std::string partial = state_log_ + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  std::filesystem::rename(partial, state_log_, ignored);
}

}  // namespace pelmar::host
