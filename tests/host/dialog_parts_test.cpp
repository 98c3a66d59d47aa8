// The dialog's pieces that need no box: the control table, the link
// addresses and the README they point into, the edit filters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "host/control_table.h"
#include "host/dialog_logic.h"
#include "host/edit_filters.h"
#include "host/project_links.h"

namespace pelmar::test {
namespace {

using namespace host;  // NOLINT

namespace fs = std::filesystem;

TEST(ControlTable, IdsAndPlaces) {
  std::set<int> ids;
  int default_buttons = 0;
  for (const ControlRow& c : ControlTable()) {
    if (c.id != kIdNone) {
      EXPECT_TRUE(ids.insert(c.id).second) << "id twice: " << c.id;
    }
    if (c.kind == ControlKind::kDefaultButton) {
      ++default_buttons;
      EXPECT_EQ(c.id, kIdConnect);
    }
    // Inside the client area (a choice's height is its open list's).
    EXPECT_GE(c.x, 0);
    EXPECT_LE(c.x + c.width, kDialogWidthDu) << c.id << " " << c.caption;
    if (c.kind != ControlKind::kChoice) {
      EXPECT_LE(c.y + c.height, kDialogHeightDu) << c.id << " " << c.caption;
    }
  }
  EXPECT_EQ(default_buttons, 1);
  EXPECT_EQ(ControlTable().front().id, kIdConnect) << "first in tab order";
  for (ControlId id : kBoxControls) {
    const ControlRow* c = FindControl(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_TRUE(c->kind == ControlKind::kButton || c->kind == ControlKind::kChoice) << id;
  }
  EXPECT_EQ(FindControl(kIdNone), nullptr);
}

// A control's place as drawn: a closed list is one row high.
struct Box {
  int left, top, right, bottom;
};
Box Drawn(const ControlRow& c) {
  const int height = c.kind == ControlKind::kChoice ? kClosedChoiceHeightDu : c.height;
  return {c.x, c.y, c.x + c.width, c.y + height};
}
bool Overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool Inside(const Box& inner, const Box& outer) {
  return inner.left > outer.left && inner.right < outer.right && inner.top > outer.top && inner.bottom < outer.bottom;
}

// Buttons, edits and lists keep apart from each other, and each lies wholly
// inside a frame of the right-hand column or wholly outside it, never across
// its edge. (The left-hand column's buttons sit on their frames' left edge,
// as the dialog was drawn.)
TEST(ControlTable, NothingTouchesOrCrossesAFrame) {
  constexpr int kRightColumn = 280;
  std::vector<const ControlRow*> controls, frames;
  for (const ControlRow& c : ControlTable()) {
    if (c.kind == ControlKind::kGroupBox && c.x >= kRightColumn) frames.push_back(&c);
    if (c.id != kIdNone && c.kind != ControlKind::kLink) controls.push_back(&c);
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t k = i + 1; k < controls.size(); ++k) {
      EXPECT_FALSE(Overlap(Drawn(*controls[i]), Drawn(*controls[k]))) << controls[i]->id << " and " << controls[k]->id;
    }
    for (const ControlRow* frame : frames) {
      const Box c = Drawn(*controls[i]), f = Drawn(*frame);
      EXPECT_TRUE(!Overlap(c, f) || Inside(c, f)) << controls[i]->id << " across " << frame->caption;
    }
  }
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The anchor a Markdown renderer gives a "## Heading" line.
std::set<std::string> HeadingAnchors(const std::string& markdown) {
  std::set<std::string> anchors;
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) != 0) continue;
    std::string anchor;
    for (char c : line.substr(line.find_first_not_of('#'))) {
      if (c == ' ') {
        if (!anchor.empty()) anchor += '-';
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    anchors.insert(anchor);
  }
  return anchors;
}

TEST(ProjectLinks, EveryAnchorIsAReadmeSection) {
  const std::set<std::string> anchors = HeadingAnchors(ReadText(fs::path(PELMAR_SOURCE_DIR) / "README.md"));
  for (ProjectPage page : {ProjectPage::kHome, ProjectPage::kWiring, ProjectPage::kReportRates}) {
    EXPECT_TRUE(anchors.count(std::string(PageAnchor(page)))) << PageAnchor(page);
  }
}

TEST(ProjectLinks, AddressesAndReadmeSearch) {
  EXPECT_EQ(PageAddress("/a b/说明/README.md", ProjectPage::kWiring),
            "file:///a%20b/%E8%AF%B4%E6%98%8E/README.md#wiring");

  const fs::path root = fs::temp_directory_path() / ("pelmar-links-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share/doc/pelmar");
  EXPECT_EQ(FindReadme(root / "bin"), fs::path());
  std::ofstream(root / "share/doc/pelmar/README.md") << "# pelmar\n";
  EXPECT_EQ(FindReadme(root / "bin"), fs::canonical(root / "share/doc/pelmar/README.md"));
  std::ofstream(root / "bin/README.md") << "# pelmar\n";
  EXPECT_EQ(FindReadme(root / "bin"), fs::canonical(root / "bin/README.md")) << "beside the program first";
  fs::remove_all(root);
}

TEST(EditFilters, DigitsAndCapitals) {
  const struct {
    const char* typed;
    const char* digits;
    const char* capitals;
  } cases[] = {
      {"12a3", "123", "12A3"},
      {"-5", "5", "-5"},
      {"0x6688abcd", "06688", "0X6688ABCD"},
      {"汉z1", "1", "汉Z1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepDigits(c.typed), c.digits) << c.typed;
    EXPECT_EQ(UpperCaseLetters(c.typed), c.capitals) << c.typed;
  }
}

}  // namespace
}  // namespace pelmar::test
