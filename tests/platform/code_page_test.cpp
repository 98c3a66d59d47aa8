#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(CodePage, ChineseRoundTripsThroughCp936) {
  const std::string utf8 = "连接成功 zandor";
  const std::string cp936 = Utf8ToCp936(utf8);
  EXPECT_EQ(cp936, "\xC1\xAC\xBD\xD3\xB3\xC9\xB9\xA6 zandor");
  EXPECT_EQ(Cp936ToUtf8(cp936), utf8);
  EXPECT_EQ(Cp936ToUtf16(cp936), u"连接成功 zandor");
}

TEST(CodePage, UnmappableAndBrokenInputIsReplaced) {
  EXPECT_EQ(Utf8ToCp936("a\xF0\x9F\x98\x80" "b"), "a?b");  // emoji has no code in 936
  EXPECT_EQ(Utf8ToCp936("a\xC3"), "a?");                    // cut UTF-8 sequence
  EXPECT_EQ(Cp936ToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Cp936ToUtf16("\xC1"), u"\uFFFD");  // lead byte at the end
}

TEST(CodePage, CutNeverSplitsADoubleByteCharacter) {
  const std::string text = "ab\xC1\xAC\xBD\xD3";  // "ab连接"
  struct Case {
    std::size_t max;
    std::size_t cut;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {100, 6}};
  for (auto c : cases) EXPECT_EQ(Cp936CutLength(text, c.max), c.cut) << c.max;
  // A lone lead byte at the very end counts as one byte.
  EXPECT_EQ(Cp936CutLength("a\xC1", 2), 2u);
}

}  // namespace
}  // namespace pelmar
