/*
 * Runs pelmar-cli through RunCli, mostly with --simulate, and checks its exit status, stdout,
 * stderr and the reports the virtual box logs to the file named by PELMAR_SIM_LOG, with faults
 * picked by PELMAR_SIM_FAULT. The statuses checked are 0 for success, 64 for usage errors, 66 for
 * unreadable input files, 1 for failures and 2 when the box cannot be opened. Usage errors and
 * missing files must stop the run before any report goes out, commands on one command line share a
 * connection so held keys and buttons carry over, and a run that fails or is signalled sends
 * release reports at the end. Report and ScriptFile build the expected log lines and input files.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/run_cli.h"
#include "tests/support/read_out_text.h"

namespace pelmar::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// An empty part always matches, so cases with an empty err_part place no demand on stderr.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A report line of the virtual box's log: the given leading bytes, zeros after.
std::string Report(const std::string& head) {
  std::string line = head;
  // Bytes in head are two hex digits joined by single spaces, so n bytes take 3n - 1 characters;
  // e.g. "00 BB 02" is 8 characters, (8 + 1) / 3 = 3, and 62 " 00" are added to reach 65 bytes.
  const std::size_t bytes = (head.size() + 1) / 3;
  for (std::size_t i = bytes; i < 65; ++i) line += " 00";
  return line;
}

TEST(Cli, ExitStatusesAndMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    int status;
    // Help and version text is only matched in part; every other case compares stdout whole.
    std::string out;  // all of stdout, or a part of it when out_is_part
    std::string err_part;
    bool out_is_part = false;
  } cases[] = {
      {"help", {"--help"}, {}, 0, "Usage: pelmar-cli [OPTION]...", "", true},
      {"version", {"--version"}, {}, 0, "pelmar-cli ", "", true},
      {"no command", {"--simulate"}, {}, 64, "", "no command given"},
      {"unknown command", {"--simulate", "press", "4", "jump"}, {}, 64, "", "unknown command 'jump'"},
      {"missing argument", {"--simulate", "move", "5"}, {}, 64, "", "move needs X Y"},
      {"unknown option", {"--fast", "press", "4"}, {}, 64, "", "unknown option '--fast'"},
      {"option after the first command", {"press", "4", "--simulate"}, {}, 64, "",
       "'--simulate' must come before the first command"},
      {"bad VID/PID to set", {"--simulate", "set-vidpid", "1234"}, {}, 64, "", "not a VID/PID"},
      {"VID/PID to set with a prefix", {"--simulate", "set-vidpid", "0x123456"}, {}, 64, "", "not a VID/PID"},
      {"unknown simulated fault", {"--simulate", "press", "4"}, {{"PELMAR_SIM_FAULT", "bogus"}}, 64, "", "bogus"},
      {"bad VID/PID text", {"--vidpid", "6688202G", "--simulate", "press", "4"}, {}, 64, "",
       "--vidpid '6688202G' is not 8 hexadecimal digits"},
      {"short VID/PID text", {"--vidpid", "6688202", "--simulate", "press", "4"}, {}, 64, "", "'6688202'"},
      {"VID/PID with prefix", {"--vidpid=0x668820", "--simulate", "press", "4"}, {}, 64, "", "'0x668820'"},
      {"no such box", {"--vidpid", "12345678", "--simulate", "press", "4"}, {}, 2, "",
       "12345678 无法找到此设备，请查看LCD上的VID和PID\n"},
      {"box held by another program", {"--simulate", "press", "4"}, {{"PELMAR_SIM_FAULT", "refuse-open"}}, 2, "",
       "66882021 无法找到"},
      {"box there but not allowed", {"--simulate", "press", "4"}, {{"PELMAR_SIM_FAULT", "not-allowed"}}, 2, "",
       "66882021 找到了此设备，但当前用户无权打开 sim:box0/vendor。\n请安装 udev 规则 70-pelmar.rules"},
      {"adaptation values", {"--simulate", "adapt-read"}, {}, 0, "00010203-00C80064-07\n", ""},
      {"report not written", {"--simulate", "press", "4"}, {{"PELMAR_SIM_FAULT", "short-write"}}, 1, "",
       "press: the report was not written"},
  };
  // SCOPED_TRACE tags each failure with the case name, since every case runs in this one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun run = RunCli(c.args, c.env);
    EXPECT_EQ(run.status, c.status);
    if (c.out_is_part) {
      EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_TRUE(Contains(run.err, c.err_part)) << run.err;
    // A usage error prints just two lines, the message and the help hint, not the whole help.
    if (c.status == 64) {
      // What was wrong and where help is, not the whole help.
      EXPECT_TRUE(run.err.ends_with("\ntry 'pelmar-cli --help'\n")) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
    // A successful run must leave stderr empty, so no warning slips out with a zero status.
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Every number must be a whole number that fits its field; the message names
// the argument, and nothing reaches the box.
TEST(Cli, NumbersOutsideTheirFieldAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err_part;
  } cases[] = {
      {{"press", "256"}, "press: N 256 is outside 0..255"},
      {{"down", "-1"}, "down: N -1 is outside 0..255"},
      {{"up", "4x"}, "up: N '4x' is not a number"},
      {{"press", " 4"}, "press: N ' 4' is not a number"},
      {{"press", ""}, "press: N '' is not a number"},
      {{"move", "32768", "0"}, "move: X 32768 is outside -32768..32767"},
      {{"move", "0", "-32769"}, "move: Y -32769 is outside -32768..32767"},
      {{"move", "0", "12abc"}, "move: Y '12abc' is not a number"},
      {{"wheel", "128"}, "wheel: N 128 is outside -128..127"},
      {{"wheel", "-129"}, "wheel: N -129 is outside -128..127"},
      {{"left", "on"}, "left: S 'on' is not a number"},
      {{"side2", "256"}, "side2: S 256 is outside 0..255"},
      {{"lcd-text", "x", "abc"}, "lcd-text: MODE 'x' is not a number"},
      {{"lcd-text", "-2", "abc"}, "lcd-text: MODE -2 is outside -1..2559"},
      {{"adapt-force", "4294967296"}, "adapt-force: VALUE 4294967296 is outside 0..4294967295"},
      {{"adapt-force", "99999999999999999999"}, "adapt-force: VALUE '99999999999999999999' is not a number"},
      {{"report-rate", "6"}, "report-rate: INDEX 6 is outside 0..5"},
      {{"download", "x.zandor", "--trigger", "32"}, "download: --trigger takes 0 to 31, not '32'"},
      {{"download", "x.zandor", "--pause=-1"}, "download: --pause takes 0 to 31, not '-1'"},
      {{"download", "x.zandor", "--group", "two"}, "download: --group takes 1 to 5, not 'two'"},
      {{"download", "x.zandor", "--after", "2"}, "download: --after takes 0 to 1, not '2'"},
  };
  const std::string log = TempPath("pelmar-cli-log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_part);
    // Each bad argument comes after a valid "down 4", so an empty log proves the whole line is
    // checked before that earlier command is sent.
    std::vector<std::string> args = {"--simulate", "down", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = RunCli(args, {{"PELMAR_SIM_LOG", log}});
    EXPECT_EQ(run.status, 64);
    // The message must carry the program prefix and end its own line.
    EXPECT_TRUE(Contains(run.err, "pelmar-cli: " + c.err_part + "\n")) << run.err;
    EXPECT_TRUE(ReadLines(log).empty()) << "nothing is sent before the whole line is checked";
  }
  std::filesystem::remove(log);
}

TEST(Cli, CommandsRunInOrderOnOneConnectionAndStateCarries) {
  const std::string log = TempPath("pelmar-cli-log");
  // down 225 holds Shift through the later commands; after "up 4" the keyboard report still
  // carries modifier 02.
  const CliRun run = RunCli({"--simulate", "down", "225", "down", "4", "left", "1", "move", "4464", "+12", "left",
                             "0", "up", "4", "lcd-text", "23", "你好", "report-rate", "4", "wheel", "-1", "set-vidpid",
                             "12345678", "lcd-text", "0", "abc"},
                            {{"PELMAR_SIM_LOG", log}});
  EXPECT_EQ(run.status, 0) << run.err;
  // Worked values: move 4464 +12 gives 70 11 0C 00 (0x1170 and 12, low byte first); wheel -1 gives
  // FF; set-vidpid 12345678 gives 34 12 00 00 78 56 00 00.
  const std::vector<std::string> expected = {
      Report("00 BB 02 0C 01 02"),                                  // left Shift
      Report("00 BB 02 0C 01 02 04"),                               // and key 4
      Report("00 BB 03 07 02 01"),                                  // left held
      Report("00 BB 03 07 02 01 70 11 0C 00 00"),                   // a drag
      Report("00 BB 03 07 02 00"),                                  // released
      Report("00 BB 02 0C 01 02"),                                  // Shift still down
      Report("00 BB 07 70 01 02 03 C4 E3 BA C3"),                   // code page 936
      Report("00 BB 0E 00 0B 04"),                                  // 500 Hz
      Report("00 BB 03 07 02 00 00 00 00 00 FF"),                   // wheel back
      Report("00 BB 01 AA 34 12 00 00 78 56 00 00"),                // new VID/PID
      Report("00 BB 07 70 00 00 00 61 62 63"),                      // mode 0
  };
  EXPECT_EQ(ReadLines(log), expected);
  std::filesystem::remove(log);
}

TEST(Cli, NothingIsSentWhenTheCommandLineIsWrong) {
  const std::string log = TempPath("pelmar-cli-log");
  const std::string missing = TempPath("pelmar-cli-missing") + ".zandor";
  // move lacks its Y, so the run stops with 64 and press 4 is never sent.
  CliRun run = RunCli({"--simulate", "press", "4", "move", "1"}, {{"PELMAR_SIM_LOG", log}});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  // A missing script file is found before the first command runs.
  run = RunCli({"--simulate", "press", "4", "download", missing}, {{"PELMAR_SIM_LOG", log}});
  EXPECT_EQ(run.status, 66);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, missing)) << run.err;
  // The log is kept across both runs, so its emptiness covers the usage error and the missing
  // script.
  EXPECT_TRUE(ReadLines(log).empty());
  std::filesystem::remove(log);
}

// The reports that let go of everything still held: no key, no modifier, no button.
const std::string kKeysReleased = Report("00 BB 02 0C 01");
const std::string kButtonsReleased = Report("00 BB 03 07 02");

TEST(Cli, ARunThatFailsReleasesWhatItHolds) {
  const std::string log = TempPath("pelmar-cli-log");
  const CliRun run =
      RunCli({"--simulate", "down", "225", "left", "1", "adapt-read"}, {{"PELMAR_SIM_LOG", log}, {"PELMAR_SIM_FAULT", "silent"}});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = ReadLines(log);
  // Shift down, left down, the unanswered adapt-read request, then the release of keys and of
  // buttons.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], Report("00 BB 02 0C 01 02"));
  EXPECT_EQ(lines[1], Report("00 BB 03 07 02 01"));
  // Keys are released before buttons; lines[2] is the request and is not checked.
  EXPECT_EQ(lines[3], kKeysReleased);
  EXPECT_EQ(lines[4], kButtonsReleased);
  std::filesystem::remove(log);

  // A run that succeeds leaves what it was told to hold; one that held
  // nothing sends nothing more.
  EXPECT_EQ(RunCli({"--simulate", "down", "4"}, {{"PELMAR_SIM_LOG", log}}).status, 0);
  // A run that succeeds sends only the key-down report, with no release after it.
  EXPECT_EQ(ReadLines(log), std::vector<std::string>{Report("00 BB 02 0C 01 00 04")});
  std::filesystem::remove(log);
  EXPECT_EQ(RunCli({"--simulate", "press", "4", "adapt-read"}, {{"PELMAR_SIM_LOG", log}, {"PELMAR_SIM_FAULT", "silent"}})
                .status,
            1);
  // press sends down and up and the request follows, 3 lines; nothing was held, so no release
  // reports are added.
  EXPECT_EQ(ReadLines(log).size(), 3u);
  std::filesystem::remove(log);
}

TEST(Cli, ARunStoppedBySignalReleasesWhatItHolds) {
  // The expected statuses are 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives
  // 143.
  for (const auto& [signal_number, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal_number);
    const std::string log = TempPath("pelmar-cli-log");
    // Long enough to be stopped half-way: each live report takes at least 1 ms.
    std::vector<std::string> args = {"--simulate", "--trace", "down", "224", "right", "1"};
    constexpr int kMoves = 3000;
    for (int i = 0; i < kMoves; ++i) args.insert(args.end(), {"move", "1", "0"});
    const CliRun run = RunCliInterrupted(args, {{"PELMAR_SIM_LOG", log}}, "> 00 BB 03 07 02 04 01",
                                         std::chrono::seconds(30), signal_number);
    EXPECT_EQ(run.status, status);
    const auto lines = ReadLines(log);
    ASSERT_GE(lines.size(), 4u);
    // 2 + kMoves would be the down report, the right-button report and every move; fewer shows the
    // signal cut the run short.
    EXPECT_LT(lines.size(), 2u + kMoves) << "the run stopped early";
    // The last two lines are the same releases, in the same order, as in a run that fails.
    EXPECT_EQ(lines[lines.size() - 2], kKeysReleased);
    EXPECT_EQ(lines.back(), kButtonsReleased);
    std::filesystem::remove(log);
  }
}

TEST(Cli, CompileReadsStandardInput) {
  const std::string script = TempPath("pelmar-cli-stdin");
  std::ofstream(script, std::ios::binary) << "press(4)\r\n\r\n";
  const CliRun run = RunCli({"compile", "-"}, {}, std::chrono::seconds(40), script);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "<stdin>:2: str中存在无法解析的字符。编译不通过\n");
  std::ofstream(script, std::ios::binary) << "press(4)\r\nup(4)";
  const CliRun good = RunCli({"compile", "-"}, {}, std::chrono::seconds(40), script);
  EXPECT_EQ(good.status, 0) << good.err;
  // One word per line: press(4) gives 03 00 04 00 and up(4) gives 02 00 04 00.
  EXPECT_EQ(good.out, "03 00 04 00\n02 00 04 00\n");
  // Standard input is read as a file is: a lone CR ends a line too.
  std::ofstream(script, std::ios::binary) << "press(4)\rup(4)\r";
  const CliRun lone_cr = RunCli({"compile", "-"}, {}, std::chrono::seconds(40), script);
  EXPECT_EQ(lone_cr.status, 0) << lone_cr.err;
  EXPECT_EQ(lone_cr.out, good.out);
  // Standard input can be consumed once per run, so a second "-" is refused with 66.
  const CliRun twice = RunCli({"compile", "-", "compile", "-"}, {}, std::chrono::seconds(40), script);
  EXPECT_EQ(twice.status, 66);
  EXPECT_TRUE(Contains(twice.err, "standard input can be read only once")) << twice.err;
  std::filesystem::remove(script);
}

TEST(Cli, LogoAndForcedAdaptationOnTheWire) {
  const std::string log = TempPath("pelmar-cli-log");
  const CliRun run = RunCli({"--simulate", "lcd-logo", "adapt-force", "9"}, {{"PELMAR_SIM_LOG", log}});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = ReadLines(log);
  // 17 picture reports, then 3 reports for adapt-force.
  ASSERT_EQ(lines.size(), 17u + 3u);
  EXPECT_EQ(lines[0], Report("00 BB 04 40 40 40"));
  EXPECT_EQ(lines[17], Report("00 BB 0D 00 00"));
  // The read request is sent twice before the write, and both copies must be identical.
  EXPECT_EQ(lines[18], lines[17]);
  // The write: flag 1, then the block read back with the third value (block byte 32) replaced.
  EXPECT_EQ(lines[19].substr(0, 15), "00 BB 0D 00 01 ");
  // Each byte takes 3 characters, so block byte 32 (report byte 37) starts at character 111; the
  // value 9 is written as four little-endian bytes.
  EXPECT_EQ(lines[19].substr(3 * (5 + 32), 12), "09 00 00 00 ");
  std::filesystem::remove(log);
}

// A box that never answers: each command fails after one answer wait, prints
// nothing as if the box had answered, and writes nothing it did not read.
TEST(Cli, ASilentBoxFailsWithinOneWaitAndGetsNoWrite) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"adapt-read"}, "盒子没有应答，无法读取外接鼠标参数\n"},
      {{"adapt-force", "9"}, "盒子没有应答，强制适配可能没有完成\n"},
      {{"lcd-logo"}, "pelmar-cli: lcd-logo: the box did not answer within 1000 ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string log = TempPath("pelmar-cli-log");
    std::vector<std::string> args = {"--simulate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    // With the silent fault, every request here goes unanswered.
    const CliRun run = RunCli(args, {{"PELMAR_SIM_FAULT", "silent"}, {"PELMAR_SIM_LOG", log}});
    // One answer wait of 1 s and the program's start.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // Only the first request is logged; nothing is written once no answer comes.
    EXPECT_EQ(ReadLines(log).size(), 1u) << "the first request only";
    std::filesystem::remove(log);
  }
}

TEST(Cli, TraceShowsReportsAndAnswers) {
  const CliRun run = RunCli({"--simulate", "--trace", "press", "4", "report-rate", "1"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Three sent reports (the press down, its release and report-rate) and one answer line.
  ASSERT_EQ(lines.size(), 4u) << run.err;
  EXPECT_EQ(lines[0], "> " + Report("00 BB 02 0C 01 00 04"));
  EXPECT_EQ(lines[1], "> " + Report("00 BB 02 0C 01"));
  EXPECT_EQ(lines[2], "> " + Report("00 BB 0E 00 0B 01"));
  EXPECT_EQ(lines[3].substr(0, 2), "< ");
  // An answer of 64 bytes at 3 characters each, less the final space, after the "< " prefix: 2 +
  // 191 = 193.
  EXPECT_EQ(lines[3].size(), 2 + 64 * 3 - 1);
}


// A script file holding `bytes` (code page 936, CR LF).
std::string ScriptFile(const std::string& bytes) {
  const std::string path = TempPath("pelmar-cli-script") + ".zandor";
  // Binary mode keeps CR LF and any code page 936 bytes exactly as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Cli, ScriptCommands) {
  const std::string words = ScriptFile("press(4)\r\nleft(1)\r\nwheel(-1)\r\nmove(-5,10)\r\ndelay(100,200)\r\ndelay(1000,3000)");
  const std::string bad = ScriptFile("press(4)\r\n\r\nup(4)\r\n");
  const std::string missing = TempPath("pelmar-cli-missing") + ".zandor";
  // Read-out text of a store in which no group holds a script; the erase case expects it.
  const std::string empty_store = ReadOutText(0, FreeGroups(1));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string out;  // all of stdout
    std::string err_part;
  } cases[] = {
      {"compile needs no box", {"compile", words}, {}, 0,
       "03 00 04 00\n11 00 00 01\n16 00 00 FF\n10 FB 0F 0A\nDE 64 00 C8\nDE E8 B3 B8\n", ""},
      {"compile names the line", {"compile", bad}, {}, 1, "", bad + ":2: str中存在无法解析的字符。编译不通过\n"},
      {"compile of a missing file", {"compile", missing}, {}, 66, "", missing},
      {"download of a missing file", {"--simulate", "download", missing}, {}, 66, "", missing},
      {"download names the line", {"--simulate", "download", bad}, {}, 1, "", bad + ":2: str中存在"},
      {"download with the dialog's defaults, then the read-out", {"--simulate", "download", words, "readout"}, {}, 0,
       "脱机脚本烧录成功！\n" +
           ReadOutText(128, "\tindex[1]：[config1] \n\t\tonoff[1] \n\t\tStartAddr[00000000] \n\t\tlength[32 int]\n" +
                            FreeGroups(2)),
       ""},
      {"download with every option",
       {"--simulate", "download", words, "--group", "3", "--name", "测试", "--trigger", "31", "--after", "1",
        "--prev", "0", "--next", "1", "--pause", "2", "readout"},
       {}, 0,
       "脱机脚本烧录成功！\n" +
           ReadOutText(128, FreeGroup(1) + FreeGroup(2) +
                            "\tindex[3]：[测试] \n\t\tonoff[32] \n\t\tStartAddr[00000000] \n\t\tlength[32 int]\n" +
                            FreeGroups(4)),
       ""},
      {"a group in use", {"--simulate", "download", words, "download", words}, {}, 1, "脱机脚本烧录成功！\n",
       "当前组已经存储脚本无法继续存储，请切换其他分区\n"},
      {"erase frees the groups", {"--simulate", "download", words, "erase", "readout", "download", words}, {}, 0,
       "脱机脚本烧录成功！\n" + empty_store + "脱机脚本烧录成功！\n", ""},
      {"silent box: no read-out", {"--simulate", "readout"}, {{"PELMAR_SIM_FAULT", "silent"}}, 1, "",
       "readout: the box did not answer"},
      {"silent box: no download", {"--simulate", "download", words}, {{"PELMAR_SIM_FAULT", "silent"}}, 1, "",
       "盒子没有应答，脚本下载失败"},
      {"group 0", {"--simulate", "download", words, "--group", "0"}, {}, 64, "", "--group takes 1 to 5"},
      {"group 6", {"--simulate", "download", words, "--group", "6"}, {}, 64, "", "--group takes 1 to 5"},
      {"trigger beyond the list", {"--simulate", "download", words, "--trigger", "32"}, {}, 64, "",
       "--trigger takes 0 to 31"},
      {"after-run beyond the list", {"--simulate", "download", words, "--after", "2"}, {}, 64, "",
       "--after takes 0 to 1"},
      {"negative position", {"--simulate", "download", words, "--pause", "-1"}, {}, 64, "", "--pause takes 0 to 31"},
      {"name of 11 bytes", {"--simulate", "download", words, "--name", "config12345"}, {}, 64, "",
       "longer than 10 bytes"},
      {"name of six Chinese characters", {"--simulate", "download", words, "--name", "一二三四五六"}, {}, 64, "",
       "longer than 10 bytes"},
      {"option without its value", {"--simulate", "download", words, "--group"}, {}, 64, "", "--group needs a value"},
  };
  // Unlike the first table, stdout is always compared whole here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun run = RunCli(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(Contains(run.err, c.err_part)) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
  // missing is never created, so only the two written scripts are removed.
  for (const std::string& f : {words, bad}) std::filesystem::remove(f);
}

TEST(Cli, DownloadSendsTheDialogsDefaults) {
  const std::string script = ScriptFile("press(4)\r\n");
  const std::string log = TempPath("pelmar-cli-log");
  const CliRun run = RunCli({"--simulate", "download", script}, {{"PELMAR_SIM_LOG", log}});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = ReadLines(log);
  // 11 logged reports in all; lines[9] is the header write and lines[10] the entry for group 1.
  ASSERT_EQ(lines.size(), 6u + 3u + 2u);
  // The header write: SwitchCombos of positions 7, 15, 3 (each + 1) in bytes 25-28.
  EXPECT_EQ(lines[9].substr(0, 15), "00 BB 0B 00 00 ");
  // Byte 25 starts at character 75; 08 10 04 are positions 7, 15 and 3 each plus 1.
  EXPECT_EQ(lines[9].substr(3 * 25, 12), "08 10 04 00 ");
  // The entry of group 1: trigger position 0 + 1, StartAddr 0, 32 words, after-run 0, in use, "config1".
  EXPECT_EQ(lines[10].substr(0, 3 * 37 - 1),
            "00 BB 0B 00 01 01 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 01 00 00 00 "
            "63 6F 6E 66 69 67 31 00 00 00 00 00");
  std::filesystem::remove(script);
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace pelmar::test
