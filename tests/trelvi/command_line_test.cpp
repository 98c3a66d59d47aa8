// trelvi's command line (what is refused before any device is looked for),
// its help text (the manual page's source), the option record it makes,
// the failure classes read from the library's messages, and the console's
// way with held lines and progress.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "library_session.h"
#include "library_texts.h"
#include "reporter.h"

namespace trelvi::cli {
namespace {

// Forwards to ParseCommandLine; every test here feeds whole argument lists through it.
ParsedLine Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

// One command line mixing options before and after the command, in both the --opt value and
// --opt=value forms.
TEST(CommandLine, CommandsOptionsAndValuesInAnyOrder) {
  const ParsedLine a = Parse({"--serial", "/dev/ttyUSB1", "--chip", "T14-32", "flash", "fw.hex", "--index=2",
                              "--set", "CfgSwitchA=1", "--base", "0x08000000", "--lang", "zh", "--wait=5"});
  ASSERT_TRUE(a.error.empty()) << a.error;
  EXPECT_EQ(a.call.command->name, "flash");
  EXPECT_EQ(a.call.args, std::vector<std::string>{"fw.hex"});
  // --serial selects the serial interface, and the next word becomes its port because it is not a
  // command name.
  EXPECT_EQ(a.call.options.interface, Interface::kSerial);
  EXPECT_EQ(a.call.options.serial_port, "/dev/ttyUSB1");
  // The chip name T14-32 resolves to a chip of series 4.
  EXPECT_EQ(a.call.options.chip->series, 4);
  EXPECT_EQ(a.call.options.index, 2u);
  EXPECT_EQ(a.call.options.image.base, 0x08000000u);
  EXPECT_EQ(a.call.options.language, Language::kChinese);
  EXPECT_TRUE(a.call.options.wait);
  // --wait=5 sets both the wait flag and a 5.0-second wait.
  EXPECT_EQ(a.call.options.wait_seconds, 5.0);
  // --serial before a command takes no PORT; a tty name gets /dev/.
  const ParsedLine b = Parse({"--serial", "list", "--chip", "4:0x3F"});
  ASSERT_TRUE(b.error.empty()) << b.error;
  EXPECT_EQ(b.call.command->name, "list");
  EXPECT_TRUE(b.call.options.serial_port.empty());
  EXPECT_EQ(Parse({"--serial", "ttyACM0", "list", "--chip", "4:1"}).call.options.serial_port, "/dev/ttyACM0");
  // The module commands need no chip; their ports and second address.
  const ParsedLine m = Parse({"net-modules", "get", "02-00-5E-20-00-01", "--net", "192.168.1.9", "--remote-port",
                              "4001", "--local-port=4002", "--second-address", "0A:0B:0C:0D:0E:0F"});
  ASSERT_TRUE(m.error.empty()) << m.error;
  // Two-word commands report their full name.
  EXPECT_EQ(m.call.command->name, "net-modules get");
  EXPECT_EQ(m.call.options.module_remote_port, 4001);
  EXPECT_EQ(m.call.options.module_local_port, 4002);
  EXPECT_EQ(m.call.options.second_address, (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  // Without --remote-port the remote port falls back to kDefaultModulePort.
  EXPECT_EQ(Parse({"net-modules", "list"}).call.options.module_remote_port, kDefaultModulePort);
  const ParsedLine c = Parse({"config", "protect-state", "--chip", "t14-32", "--json"});
  ASSERT_TRUE(c.error.empty()) << c.error;
  // --json is accepted by config protect-state.
  EXPECT_EQ(c.call.command->name, "config protect-state");
}

// Each case only checks that its text appears inside the error, so a fragment such as "bad chip"
// or "not both" matches a longer message.
TEST(CommandLine, MistakesAreRefusedWithWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"config", "--chip", "4:1"}, "unknown config command: name one"},
      {{"config", "wipe", "--chip", "4:1"}, "unknown config command \"wipe\""},
      {{"list"}, "list needs --chip CHIP"},
      {{"list", "--chip", "T99-99"}, "unknown chip \"T99-99\""},
      {{"list", "--chip", "17:0x10"}, "chip 17:0x10 is not in the chip table"},
      {{"list", "--chip", "19:1"}, "bad chip \"19:1\""},
      {{"list", "--chip", "4:256"}, "bad chip"},
      {{"flash", "--chip", "4:1"}, "flash takes FILE (got 0 arguments)"},
      {{"flash", "a", "b", "--chip", "4:1"}, "flash takes FILE (got 2 arguments)"},
      {{"chips", "--chip"}, "--chip needs CHIP"},
      {{"chips", "--all"}, "chips does not take --all"},
      {{"list", "--chip", "4:1", "--base", "0"}, "list does not take --base"},
      {{"hex2bin", "a", "b", "--json"}, "hex2bin does not take --json"},
      {{"list", "--chip", "4:1", "--index", "32"}, "--index takes a device index 0-31"},
      {{"list", "--chip", "4:1", "--index", "1", "--uid", "0102030405060708"}, "not both"},
      {{"flash", "f", "--all", "--index", "1", "--chip", "4:1"}, "--all flashes every device"},
      {{"list", "--chip", "4:1", "--uid", "0102"}, "--uid takes 8 bytes"},
      {{"list", "--chip", "4:1", "--lang", "fr"}, "--lang takes en or zh"},
      {{"list", "--chip", "4:1", "--simulate=0"}, "--simulate takes a number of devices 1-8"},
      {{"list", "--chip", "4:1", "--wait=soon"}, "--wait takes a number of seconds"},
      {{"list", "--chip", "4:1", "--quiet=yes"}, "--quiet takes no value"},
      {{"list", "--chip", "4:1", "--net", "10.0.0"}, "--net takes a dotted IPv4 address"},
      {{"flash", "f", "--chip", "4:1", "--fill", "256"}, "--fill takes a byte"},
      {{"flash", "f", "--chip", "4:1", "--format", "srec"}, "--format takes raw, hex, elf or auto"},
      {{"flash", "f", "--chip", "4:1", "--set", "Nonsense=1"}, "--set takes FIELD=VALUE with FIELD one of"},
      {{"flash", "f", "--chip", "4:1", "--set", "CfgMode=256"}, "--set CfgMode takes a number 0-255"},
      {{"flash", "f", "--chip", "4:1", "--set", "UserData=00FF"}, "--set UserData takes 4 bytes"},
      {{"list", "--frob"}, "unknown option \"--frob\""},
      {{"flash", "f", "--chip", "4:1", "--worker", "1"}, "flash does not take --worker"},
      {{"eeprom", "read", "0", "--chip", "4:1"}, "eeprom read takes ADDR LEN [FILE] (got 1 argument)"},
      {{"eeprom", "write", "0", "f"}, "eeprom write needs --chip CHIP"},
      {{"eeprom", "dump", "--chip", "4:1"}, "unknown eeprom command \"dump\""},
      {{"otp", "write", "1", "--chip", "4:1"}, "otp write takes SEL FILE (got 1 argument)"},
      {{"simulate-run", "--chip", "4:1", "--base", "0"}, "simulate-run does not take --base"},
      {{"net-modules", "get", "--net", "10.0.0.1"}, "net-modules get takes MODULE [FILE] (got 0 arguments)"},
      {{"net-modules", "list", "--remote-port", "0"}, "--remote-port takes a port 1-65535"},
      {{"net-modules", "list", "--local-port", "65536"}, "--local-port takes a port 0-65535"},
      {{"net-modules", "list", "--second-address", "02:00"}, "--second-address takes 6 bytes"},
      {{"net-modules", "list", "--chip", "4:1"}, "net-modules list does not take --chip"},
      {{"list", "--chip", "4:1", "--remote-port", "9"}, "list does not take --remote-port"},
      {{"flash", "f", "--all", "--net", "127.0.0.1", "--chip", "4:1"}, "flash --all works over USB and serial"},
      {{"config", "unprotect", "--net", "127.0.0.1", "--chip", "4:1"}, "config unprotect works over USB and serial"},
      {{"simulate-run", "--net", "127.0.0.1", "--chip", "4:1"}, "simulate-run works over USB and serial"},
  };
  for (const Case& c : cases) {
    const ParsedLine line = Parse(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // On a miss, the message shows the arguments joined by spaces and the error actually returned.
    EXPECT_NE(line.error.find(c.error), std::string::npos) << joined << "-> \"" << line.error << "\"";
  }
}

// Checks the help text's fixed shape: the usage line first, four section headings, a line for each
// command, a usage text for each command, and the listed exit codes.
TEST(CommandLine, HelpHasTheShapeTheManualPageIsMadeFrom) {
  const std::string help = HelpText();
  // rfind with position 0 only looks at offset 0, so a result of 0 means the text starts with the
  // prefix.
  EXPECT_EQ(help.rfind("Usage: trelvi ", 0), 0u);
  for (const char* section : {"\nCommands:\n", "\nExit status:\n", "\nEnvironment:\n", "\nOptions (files):\n"}) {
    EXPECT_NE(help.find(section), std::string::npos) << section;
  }
  for (const CommandRow& c : AllCommands()) {
    // Each command appears at the start of a line, indented two spaces; a command with argument
    // names is followed by one space, one without by two.
    EXPECT_NE(help.find("\n  " + std::string(c.name) + (c.arg_names.empty() ? "  " : " ")), std::string::npos)
        << c.name;
    const std::string own = CommandHelpText(c);
    EXPECT_EQ(own.rfind("Usage: trelvi " + std::string(c.name), 0), 0u) << own;
  }
  // Codes are searched with two spaces on each side, so a short code such as 1 cannot match inside
  // a longer one like 130.
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  64  ", "  65  ", "  130  "}) {
    EXPECT_NE(help.find(code), std::string::npos) << code;
  }
  // --help after a command marks the line as a help request and still resolves the command, whose
  // own help mentions --all.
  const ParsedLine asked = Parse({"flash", "--help"});
  EXPECT_TRUE(asked.help);
  ASSERT_NE(asked.call.command, nullptr);
  EXPECT_NE(CommandHelpText(*asked.call.command).find("--all"), std::string::npos);
}

TEST(OptionRecord, CommandLineSettingsLandInTheirFields) {
  const ParsedLine line = Parse({"flash", "f", "--chip", "1:0x63", "--read-protect", "--erase-all", "--stay",
                                 "--boot-lines", "--download-baud", "460800", "--set", "CfgSwitchK=1", "--set",
                                 "WriteProtect=FF00FF00", "--set", "CfgSelectHigh=3", "--set",
                                 "NetMcuParamA=255.255.255.0", "--lang", "en"});
  ASSERT_TRUE(line.error.empty()) << line.error;
  // kEndRunProgram is the end action passed in; --stay replaces it with kEndStay in the record.
  const IspOptions o = MakeIspOptions(line.call.options, kEndRunProgram);
  // The packed fields are copied out: a reference to one may be misaligned.
  struct Field {
    const char* name;
    std::uint32_t got, want;
  };
  // Language 0 is what --lang en gives here.
  const Field fields[] = {
      {"ChipSeries", o.ChipSeries, 1},       {"ChipType", o.ChipType, 0x63},
      {"ReadProtect", o.ReadProtect, 1},     {"EraseWholeFlash", o.EraseWholeFlash, 1},
      {"RunAfterEnd", o.RunAfterEnd, kEndStay}, {"SerialBootLines", o.SerialBootLines, 1},
      {"SerialDownloadBaud", o.SerialDownloadBaud, 460800}, {"CfgSwitchK", o.CfgSwitchK, 1},
      {"CfgSelectHigh", o.CfgSelectHigh, 3}, {"Language", o.Language, 0},
      {"InterfaceType", o.InterfaceType, TRELVI_INTERFACE_USB},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
  const std::uint8_t protect[4] = {0xFF, 0x00, 0xFF, 0x00};
  // WriteProtect holds the four bytes in the order the hex text gives them.
  EXPECT_EQ(std::memcmp(o.WriteProtect, protect, sizeof protect), 0);
  const std::uint8_t mask[4] = {255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(&o.NetMcuParamA, mask, sizeof mask), 0) << "first octet first";
  // No write protection unless asked for.
  const ParsedLine plain = Parse({"flash", "f", "--chip", "4:1"});
  const std::uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(MakeIspOptions(plain.call.options, kEndRunProgram).WriteProtect, none, sizeof none), 0);
  // --set comes last, so it may override what an option set.
  const ParsedLine over = Parse({"flash", "f", "--chip", "4:1", "--stay", "--set", "RunAfterEnd=2"});
  // Without the --set the field would be kEndStay; the later --set value 2 wins.
  EXPECT_EQ(std::uint32_t{MakeIspOptions(over.call.options, kEndRunProgram).RunAfterEnd}, 2u);
}

// OperationLog receives each (kind, text) pair in order, and FailureStatus picks the exit status
// from what it saw, with English and Chinese texts mapping alike.
TEST(FailureClasses, ReadFromTheLibrarysMessagesInEitherLanguage) {
  struct Message {
    int kind;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Message> messages;
    ExitStatus status;
  };
  const Case cases[] = {
      {"read protection", {{2, "BTVER:02.50"}, {1, "Read-Protect is enabled,Please disable code-protect first!"}},
       kExitProtected},
      {"write protection (zh)", {{1, "写保护已使能,请先解除代码保护!"}}, kExitProtected},
      {"verify chunk", {{2, "Programing..."}, {0, " complete"}, {2, "Verifying..."}, {1, "Failure"}},
       kExitVerifyMismatch},
      {"verify chunk (zh)", {{2, "校验中..."}, {1, "失败"}}, kExitVerifyMismatch},
      {"program chunk", {{2, "Programing..."}, {1, "Failure"}}, kExitRefused},
      {"restoring first bytes after the verify",
       {{2, "Verifying..."}, {0, "complete"}, {1, "Failure"}}, kExitRefused},
      {"configuration compare", {{1, "The verify bit is error#1! (a5,f8:a5,ff)"}}, kExitVerifyMismatch},
      {"configuration compare (zh)", {{1, "配置位出错! (01:03)"}}, kExitVerifyMismatch},
      {"image too large", {{1, "The User File is over-size!"}}, kExitFile},
      {"USB open", {{1, "Faile to Open USBDevice!"}, {1, "LoadChipCfg failure."}}, kExitNoDevice},
      {"serial open (zh)", {{1, "打开串口失败(Err:2 Dev:/dev/ttyUSB9)!"}}, kExitNoDevice},
      {"identify", {{1, "Device not recognized by virtual-usb-1[1]"}}, kExitRefused},
      {"no message at all", {}, kExitRefused},
      {"network verify", {{2, "Verifying..."}, {1, " failure"}}, kExitVerifyMismatch},
      {"network verify (zh)", {{2, "校验中#2..."}, {1, "失败"}}, kExitVerifyMismatch},
      {"network program", {{2, "Programing..."}, {1, " failure"}}, kExitRefused},
      {"data flash address", {{1, "Invalid data flash address(0x800)@WriteDataFlash"}}, kExitUsage},
      {"data flash length (zh)", {{1, "无效DataFlash长度(64513)@WriteDataFlash"}}, kExitUsage},
      {"data flash erase", {{1, "Erase dataflash failure."}}, kExitRefused},
  };
  // A Failure after Verifying... means a mismatch, but once the verify reported complete, a later
  // Failure counts as refused, like one after Programing...; an empty log is refused too.
  for (const Case& c : cases) {
    OperationLog log;
    for (const Message& m : c.messages) log.Add(m.kind, m.text);
    // Each case starts from a fresh log, so no message carries over to the next case.
    EXPECT_EQ(log.FailureStatus(), c.status) << c.name;
  }
}

// What the console writes for a run of messages and progress, not on a terminal.
std::string Console(const std::function<void(ConsoleReporter&)>& run, bool quiet = false) {
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream gives a stream writing into a buffer it allocates; text and size are only
  // settled by fclose, and the buffer is then the caller's to free.
  std::FILE* out = open_memstream(&text, &size);
  {
    ConsoleReporter console(out, false, quiet);
    run(console);
    console.Finish();
  }
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(Console, SuffixesJoinTheirLineAndProgressComesInTenPercentSteps) {
  const std::string out = Console([](ConsoleReporter& c) {
    c.Message(2, "Erasing...");
    c.Message(2, "Erasing Len: 8K");
    c.Message(0, " complete");
    c.Message(2, "Programing...");
    // 0 prints; 3 and 9 are less than 10 above it and are dropped; 10, 25 and 49 are each at least
    // 10 above the last printed value, so they print.
    for (int p : {0, 3, 9, 10, 25, 49}) c.Progress(p);
    c.Message(0, " complete");
    c.Message(1, "Failure");
    c.Note("done");
  });
  // A kind 0 suffix joins the line before it, giving "Erasing Len: 8K complete"; after progress
  // lines the heading is written again with its suffix, and Note lines get the "trelvi: " prefix.
  EXPECT_EQ(out,
            "Erasing...\nErasing Len: 8K complete\nPrograming...\n  0%\n  10%\n  25%\n  49%\n"
            "Programing... complete\nFailure\ntrelvi: done\n");
  const std::string quiet = Console(
      [](ConsoleReporter& c) {
        c.Message(2, "Programing...");
        c.Progress(40);
        c.Message(0, " complete");
        c.Message(1, "Failure");
      },
      true);
  // Quiet output keeps only the kind 1 message: the heading, the progress and the suffix are
  // dropped.
  EXPECT_EQ(quiet, "Failure\n");
}

}  // namespace
}  // namespace trelvi::cli
