// The library's frame through its C interface, each test on a copy of the
// library just loaded: options and their refusals, the chip selection result,
// messages in both languages, progress, stop and close.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fresh_library.h"

namespace {

// One delivered callback call, kept as its kind and a copy of its text; the defaulted equality
// lets a whole list of received messages be checked in one EXPECT_EQ, order included.
struct Message {
  int32_t kind;
  std::u16string text;
  bool operator==(const Message&) const = default;
};

// Callbacks carry no context, so what they receive is kept here.
std::vector<Message>& Received() {
  // The list is a function-local static, so it outlives each test; the fixture's SetUp empties it
  // before every test.
  static std::vector<Message> messages;
  return messages;
}
// A separate list for the network module's callback, so a test can show that the library's own
// texts never arrive there.
std::vector<Message>& ReceivedNet() {
  static std::vector<Message> messages;
  return messages;
}
// The text is copied into a u16string at once; only the copy is kept, never the pointer the
// library passed.
void Record(int32_t kind, const TrelviChar16* text) { Received().push_back({kind, text}); }
void RecordNet(int32_t kind, const TrelviChar16* text) { ReceivedNet().push_back({kind, text}); }

// Language values as the tests pass them; the messages test shows that 2 yields the same texts as
// 1.
constexpr uint32_t kEnglish = 0;
constexpr uint32_t kChinese = 1;

// Builds a zero-filled record with only the fields the tests vary; the callback defaults to Record
// so refusals are captured unless a test passes nullptr.
IspOptions Options(uint32_t interface_type, uint8_t series, uint8_t type, uint32_t language,
                   TrelviMessageCallback callback = Record) {
  IspOptions options{};
  options.InterfaceType = interface_type;
  options.ChipSeries = series;
  options.ChipType = type;
  options.Language = language;
  options.MessageCallback = callback;
  return options;
}

// EXPECT rather than ASSERT because this helper returns a value; on failure the zero record comes
// back and the failure is still reported.
IspOptions Stored(FreshLibrary& lib) {
  IspOptions out{};
  EXPECT_EQ(lib.GetIspOption(&out), 1);
  return out;
}

// Compares raw bytes, so every field and any padding must match, callbacks included.
bool SameBytes(const IspOptions& a, const IspOptions& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class IspLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    Received().clear();
    ReceivedNet().clear();
  }
  FreshLibrary lib;
};

TEST_F(IspLibrary, JustLoadedHasFirstChipCurrentAndAllZeroOptions) {
  IspOptions out;
  // Filling with 0xA5 first shows that GetIspOption writes every byte: any byte it left alone
  // would differ from the zero record.
  std::memset(&out, 0xA5, sizeof out);
  ASSERT_EQ(lib.GetIspOption(&out), 1);
  const IspOptions zero{};
  EXPECT_TRUE(SameBytes(out, zero));
  // No callback is stored yet: refusals are silent and change nothing.
  EXPECT_EQ(lib.IspGetOptPrograss(0), 1000);
  // Index 0 lies outside the still-empty device table, so the close is refused, and without a
  // callback no message goes out.
  EXPECT_EQ(lib.CloseDevice(0), 0);
  EXPECT_TRUE(Received().empty());
}

TEST_F(IspLibrary, RefusedRecordsLeaveOptionsChipAndLanguageAlone) {
  // Two interface values the library refuses; all bits set appears as -1 in the message, the value
  // printed as signed.
  IspOptions invalid_interface = Options(3, 0, 0x55, kChinese);
  IspOptions all_bits_interface = Options(0xFFFFFFFF, 0, 0x55, kChinese);
  struct Case {
    const char* name;
    const IspOptions* record;
    std::u16string message;
  };
  const Case cases[] = {
      {"null record", nullptr, u"Invalid parameter@SetIspOption"},
      {"interface 3", &invalid_interface, u"Invalid interface(3)@SetIspOption"},
      {"interface all bits", &all_bits_interface, u"Invalid interface(-1)@SetIspOption"},
  };
  // An accepted English record with a nonzero CfgWord is stored first, so each refusal is checked
  // against a known stored copy.
  IspOptions accepted = Options(TRELVI_INTERFACE_USB, 1, 0x63, kEnglish);
  accepted.CfgWord = 0x12345678;
  ASSERT_EQ(lib.SetIspOption(&accepted), 1);
  const IspOptions before = Stored(lib);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received().clear();
    // Each refused record is answered with 0.
    EXPECT_EQ(lib.SetIspOption(c.record), 0);
    // The message goes out in the language in force, to the stored callback.
    EXPECT_EQ(Received(), (std::vector<Message>{{TRELVI_MESSAGE_ERROR, c.message}}));
    // Byte-identical to the snapshot, so no field of a refused record is copied, not even partly.
    EXPECT_TRUE(SameBytes(Stored(lib), before));
    Received().clear();
    // With an empty table this gives the English index message, showing the language stayed
    // English though the refused records asked for Chinese.
    lib.IspGetOptPrograss(0);
    EXPECT_EQ(Received(), (std::vector<Message>{{TRELVI_MESSAGE_ERROR, u"Invalid device index."}}));
  }
}

TEST_F(IspLibrary, StoredCopyHoldsSeriesCodeAndFoldedTypeAndEveryOtherByte) {
  struct Case {
    uint8_t series, type;
    int32_t result;
    uint8_t stored_series, stored_type;
  };
  // Each row: series and type given, result, and series and type bytes expected back. Series 1
  // changes type 0x63 to 0x42 and 0x61 to 0x46 but keeps 0x43 and 0x10; series 10 is stored as
  // 0x20. Rows with result 0 (11 with 0x1F, 17 with 0x30) are stored all the same.
  const Case cases[] = {
      {1, 0x63, 1, 0x10, 0x42}, {1, 0x61, 1, 0x10, 0x46}, {1, 0x43, 1, 0x10, 0x43},
      {1, 0x10, 1, 0x10, 0x10}, {0, 0x61, 1, 0x11, 0x61}, {0, 0x55, 1, 0x11, 0x55},
      {2, 0x43, 1, 0x12, 0x43}, {9, 0x38, 1, 0x19, 0x38}, {10, 0x85, 1, 0x20, 0x85},
      {11, 0x1F, 0, 0x21, 0x1F}, {12, 0x92, 1, 0x22, 0x92}, {16, 0x75, 1, 0x26, 0x75},
      {17, 0x30, 0, 0x27, 0x30}, {18, 0x5A, 1, 0x28, 0x5A}, {4, 0x00, 1, 0x14, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "series " << int{c.series} << " type " << int{c.type});
    // Every byte carries a value of its own, so a field copied wrongly shows.
    IspOptions options;
    auto* bytes = reinterpret_cast<uint8_t*>(&options);
    // Byte i holds i*7+1 modulo 256: byte 0 is 1, byte 1 is 8, byte 37 is 260, so 4.
    for (std::size_t i = 0; i < sizeof options; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    options.InterfaceType = TRELVI_INTERFACE_NETWORK;
    options.ChipSeries = c.series;
    options.ChipType = c.type;
    // The callback fields are set after the pattern, so no callback pointer is left holding
    // pattern bytes.
    options.MessageCallback = Record;
    options.NetMessageCallback = nullptr;
    options.DeviceChangeCallback = nullptr;
    EXPECT_EQ(lib.SetIspOption(&options), c.result);
    // Only series and type differ from what was given; a change to any other byte fails the
    // comparison.
    IspOptions expected = options;
    expected.ChipSeries = c.stored_series;
    expected.ChipType = c.stored_type;
    EXPECT_TRUE(SameBytes(Stored(lib), expected));
  }
  // The rows answered with 0 sent no message, even though Record was installed as the callback.
  EXPECT_TRUE(Received().empty());  // an unknown chip sends nothing
}

TEST_F(IspLibrary, UnknownChipStillPutsTheNewInterfaceAndCallbacksInForce) {
  // The first record installs no callback and asks for Chinese.
  IspOptions first = Options(TRELVI_INTERFACE_USB, 0, 0x55, kChinese, nullptr);
  ASSERT_EQ(lib.SetIspOption(&first), 1);
  IspOptions unknown = Options(TRELVI_INTERFACE_SERIAL, 11, 0x1F, kEnglish, Record);
  EXPECT_EQ(lib.SetIspOption(&unknown), 0);
  const IspOptions stored = Stored(lib);
  // Packed fields are copied out before they are compared.
  const uint32_t interface_type = stored.InterfaceType;
  const TrelviMessageCallback callback = stored.MessageCallback;
  EXPECT_EQ(interface_type, uint32_t{TRELVI_INTERFACE_SERIAL});
  EXPECT_EQ(callback, &Record);
  // The message reaches Record and is in English, so both the callback and the language of the
  // refused record took effect.
  lib.IspGetOptPrograss(0);
  EXPECT_EQ(Received(), (std::vector<Message>{{TRELVI_MESSAGE_ERROR, u"Invalid device index."}}));
}

TEST_F(IspLibrary, MessagesFollowTheLanguageOfTheLastAcceptedOptions) {
  struct Case {
    uint32_t language;
    std::u16string progress_text;
    std::u16string get_null_text;
    std::u16string bad_interface_text;
  };
  // Rows run English, Chinese, 2, then English again, showing a return to English after Chinese;
  // the Chinese index text ends in "#3" where the English one has nothing.
  const Case cases[] = {
      {kEnglish, u"Invalid device index.", u"Invalid parameter@GetIspOption",
       u"Invalid interface(7)@SetIspOption"},
      {kChinese, u"无效设备序号#3", u"无效参数@GetIspOption", u"无效接口(7)@SetIspOption"},
      {2, u"无效设备序号#3", u"无效参数@GetIspOption", u"无效接口(7)@SetIspOption"},
      {kEnglish, u"Invalid device index.", u"Invalid parameter@GetIspOption",
       u"Invalid interface(7)@SetIspOption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.language);
    IspOptions options = Options(TRELVI_INTERFACE_USB, 2, 0x44, c.language);
    ASSERT_EQ(lib.SetIspOption(&options), 1);
    Received().clear();
    EXPECT_EQ(lib.IspGetOptPrograss(0), 1000);
    EXPECT_EQ(lib.GetIspOption(nullptr), 0);
    // The bad record asks for the other language, yet its refusal comes in the language of the
    // last accepted record.
    IspOptions bad = Options(7, 2, 0x44, c.language == kEnglish ? kChinese : kEnglish);
    EXPECT_EQ(lib.SetIspOption(&bad), 0);
    // The three texts arrive in call order, one per refused call.
    EXPECT_EQ(Received(), (std::vector<Message>{{TRELVI_MESSAGE_ERROR, c.progress_text},
                                                {TRELVI_MESSAGE_ERROR, c.get_null_text},
                                                {TRELVI_MESSAGE_ERROR, c.bad_interface_text}}));
  }
}

TEST_F(IspLibrary, ProgressOutsideTheDeviceTableIs1000WithOneMessage) {
  IspOptions options = Options(TRELVI_INTERFACE_SERIAL, 0, 0x51, kEnglish);
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  // Every index, from 0 to all bits set, gives 1000 and exactly one message, since the table is
  // empty.
  for (uint32_t index : {0u, 1u, 31u, 32u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    Received().clear();
    EXPECT_EQ(lib.IspGetOptPrograss(index), 1000);
    EXPECT_EQ(Received(), (std::vector<Message>{{TRELVI_MESSAGE_ERROR, u"Invalid device index."}}));
  }
}

TEST_F(IspLibrary, CloseOutsideTheDeviceTableReturns0AndChangesNothing) {
  IspOptions options = Options(TRELVI_INTERFACE_USB, 5, 0x00, kEnglish);
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  const IspOptions before = Stored(lib);
  // Unlike progress, these refused closes send no message.
  for (uint32_t index : {0u, 32u, 0xFFFFFFFFu}) EXPECT_EQ(lib.CloseDevice(index), 0);
  EXPECT_TRUE(SameBytes(Stored(lib), before));
  EXPECT_TRUE(Received().empty());
}

TEST_F(IspLibrary, WithoutMessageCallbackResultsStayAndNothingIsDelivered) {
  // The network module's callback is not a sink for the library's own texts.
  IspOptions options = Options(TRELVI_INTERFACE_USB, 0, 0x55, kEnglish, nullptr);
  // Only the network module's callback is set, with MessageCallback left null.
  options.NetMessageCallback = RecordNet;
  ASSERT_EQ(lib.SetIspOption(&options), 1);
  IspOptions bad = Options(3, 0, 0x55, kEnglish, nullptr);
  EXPECT_EQ(lib.SetIspOption(&bad), 0);
  EXPECT_EQ(lib.SetIspOption(nullptr), 0);
  EXPECT_EQ(lib.GetIspOption(nullptr), 0);
  EXPECT_EQ(lib.IspGetOptPrograss(3), 1000);
  // Called with nothing running; it returns nothing to check, only that no message follows.
  lib.StopOp();
  EXPECT_EQ(lib.CloseDevice(0), 0);
  IspOptions out{};
  EXPECT_EQ(lib.GetIspOption(&out), 1);
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(ReceivedNet().empty());
}

}  // namespace
