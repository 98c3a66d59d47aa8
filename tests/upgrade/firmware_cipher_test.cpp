// The block cipher core against vectors of an independent implementation.
#include "upgrade/firmware_cipher.h"

#include <gtest/gtest.h>

#include "tests/upgrade/cipher_vectors.h"
#include "tests/upgrade/firmware_test_support.h"

namespace pelmar {
namespace {

using test::Bytes;
using test::FromHex;

// The standard cycle count depends on the block's word count, so callers pass plain.size() / 4.
// The firmware row uses the fixed kFirmwareCipher instead.
CipherParameters ParametersFor(const test::CipherVector& vector, std::size_t words) {
  return vector.firmware_parameters ? kFirmwareCipher
                                    : CipherParameters{kStandardCipherDelta, StandardCipherCycles(words)};
}

// The key hex must decode to at least kCipherKeyBytes bytes, because exactly that many are viewed
// through the span.
CipherKey KeyOf(const test::CipherVector& vector) {
  const Bytes key = FromHex(vector.key);
  return CipherKeyFromBytes(std::span<const std::uint8_t, kCipherKeyBytes>(key.data(), kCipherKeyBytes));
}

TEST(FirmwareCipher, AgreesWithIndependentVectorsBothWays) {
  for (const test::CipherVector& vector : test::kCipherVectors) {
    SCOPED_TRACE(std::string(vector.name));
    const Bytes plain = FromHex(vector.plain);
    const Bytes cipher = FromHex(vector.cipher);
    const CipherParameters parameters = ParametersFor(vector, plain.size() / 4);

    Bytes block = plain;
    // Each row is checked in both directions on a copy. A cipher that only round-trips with itself
    // would still fail against the independent values.
    EncipherBlock(block, KeyOf(vector), parameters);
    EXPECT_EQ(block, cipher);
    block = cipher;
    DecipherBlock(block, KeyOf(vector), parameters);
    EXPECT_EQ(block, plain);
  }
}

TEST(FirmwareCipher, TouchesOnlyWholeWordsOfBlocksOfTwoOrMore) {
  const test::CipherVector& two_words = test::kCipherVectors[0];
  // kCipherVectors[0] is the two-word row, so its parameters use StandardCipherCycles(2).
  const CipherParameters parameters{kStandardCipherDelta, StandardCipherCycles(2)};

  // A single word is not a block: left as it is.
  Bytes single = {1, 2, 3, 4, 5, 6, 7};
  // Seven bytes hold only one whole word, which is below the two-word minimum, so nothing changes.
  DecipherBlock(single, KeyOf(two_words), parameters);
  EXPECT_EQ(single, (Bytes{1, 2, 3, 4, 5, 6, 7}));

  // Bytes after the last whole word stay as they are.
  Bytes block = FromHex(two_words.cipher);
  // The block is now 11 bytes: its two whole words must decipher to the row's plain text, and the
  // three trailing bytes must stay untouched.
  block.insert(block.end(), {0xA1, 0xB2, 0xC3});
  DecipherBlock(block, KeyOf(two_words), parameters);
  Bytes expected = FromHex(two_words.plain);
  expected.insert(expected.end(), {0xA1, 0xB2, 0xC3});
  EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace pelmar
