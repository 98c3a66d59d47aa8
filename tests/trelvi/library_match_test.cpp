// trelvi keeps a copy of what the library's public interface does not list:
// the chip table (for `trelvi chips` and chip names) and the message texts
// that tell an operation's failure class. These tests hold the copies
// against the library's own table, lookup and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip_catalog.h"
#include "isp/core/chip_table.h"
#include "isp/core/isp_state.h"
#include "isp/core/messages.h"
#include "library_texts.h"
#include "tests/support/isp_state_reset.h"

namespace trelvi::cli {
namespace {

constexpr unsigned kSeriesBeyondTable = 21;

class LibraryMatch : public ::testing::Test {
 protected:
  void SetUp() override { ResetIspStateForTests(); }
};

TEST_F(LibraryMatch, EveryRowAsTheLibraryHasIt) {
  const auto rows = Chips();
  const trelvi::IspLibraryState& state = trelvi::IspState();
  ASSERT_EQ(rows.size(), state.chip_count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const trelvi::ChipDescriptor& lib = state.chips[i];
    EXPECT_EQ(std::string(rows[i].name), lib.Name) << i;
    EXPECT_EQ(rows[i].series_code, trelvi::Raw(lib.SeriesCode)) << i;
    EXPECT_EQ(rows[i].chip_type, lib.ChipType) << i;
    EXPECT_EQ(rows[i].code_flash, lib.CodeFlashSize) << i;
    EXPECT_EQ(rows[i].data_flash, lib.DataFlashSize) << i;
    EXPECT_EQ(rows[i].model_code, lib.ModelCode) << i;
  }
}

TEST_F(LibraryMatch, EverySeriesAndTypeSelectsTheLibrarysRow) {
  const trelvi::ChipDescriptor* first = &trelvi::IspState().chips[0];
  for (unsigned series = 0; series <= kSeriesBeyondTable; ++series) {
    for (unsigned type = 0; type <= 0xFF; ++type) {
      const ChipSelector selector{static_cast<std::uint8_t>(series), static_cast<std::uint8_t>(type)};
      const CatalogChip* ours = ChipSelectedBy(selector);
      const trelvi::ChipDescriptor* theirs =
          trelvi::FindChip(trelvi::SeriesNumber{static_cast<std::uint8_t>(series)}, static_cast<std::uint8_t>(type));
      ASSERT_EQ(ours == nullptr, theirs == nullptr) << SelectorText(selector);
      if (ours != nullptr) {
        EXPECT_EQ(ours - Chips().data(), theirs - first) << SelectorText(selector);
      }
    }
  }
}

TEST_F(LibraryMatch, NamesStandForASelectorOfTheirOwnSeriesCode) {
  for (const CatalogChip& chip : Chips()) {
    const ChipSelector selector = CanonicalSelector(chip);
    EXPECT_EQ(ChipSelectedBy(selector), &chip) << chip.name;
    EXPECT_EQ(SeriesCodeOfNumber(selector.series), chip.series_code) << chip.name;
    std::string error;
    const auto parsed = ParseChip(chip.name, error);
    ASSERT_TRUE(parsed) << chip.name << ": " << error;
    EXPECT_EQ(parsed->series, selector.series);
    EXPECT_EQ(parsed->type, selector.type);
  }
}

// Each text trelvi reads must be one of the library's pairs (the whole
// English and Chinese text, or their beginning where trelvi reads a prefix).
bool LibraryHasPair(const LibraryText& t, bool prefix) {
  const trelvi::MessageText* table = trelvi::MessageTable();
  for (std::size_t i = 0; i < static_cast<std::size_t>(trelvi::MessageId::Count); ++i) {
    const std::string en = table[i].english, zh = table[i].chinese;
    if (prefix ? en.starts_with(t.english) && zh.starts_with(t.chinese) : en == t.english && zh == t.chinese) {
      return true;
    }
  }
  return false;
}

TEST_F(LibraryMatch, TheTextsThatTellFailureClassesAreTheLibrarys) {
  for (const LibraryText& t : ProtectionTexts()) EXPECT_TRUE(LibraryHasPair(t, false)) << t.english;
  for (const LibraryText& t : ImageRefusalTexts()) EXPECT_TRUE(LibraryHasPair(t, false)) << t.english;
  for (const LibraryText& t : OpenFailureTexts()) EXPECT_TRUE(LibraryHasPair(t, true)) << t.english;
  for (const LibraryText& t : ConfigMismatchTexts()) EXPECT_TRUE(LibraryHasPair(t, true)) << t.english;
  for (const LibraryText& t : ArgumentRefusalTexts()) EXPECT_TRUE(LibraryHasPair(t, true)) << t.english;
  for (const LibraryText& t : VerifyingTexts()) EXPECT_TRUE(LibraryHasPair(t, false)) << t.chinese;
  for (const LibraryText& t : ChunkFailureTexts()) EXPECT_TRUE(LibraryHasPair(t, false)) << t.english;
}

}  // namespace
}  // namespace trelvi::cli
