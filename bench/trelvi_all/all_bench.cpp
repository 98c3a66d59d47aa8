// Four virtual USB bootloaders, each answering every request after 1 ms:
// `trelvi flash` of a 64 KB image to one of them, then `trelvi flash --all`
// to all four, each timed from start to exit (processes, listings and all).
// Prints the best, mean and median of each and the ratio of the medians;
// exits 1 above 1.3. TRELVI_BENCH_ROUNDS sets the number of rounds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Times the trelvi program as child processes against virtual USB bootloaders listed in an
// environment variable, flashing one device and then all of them in each round. main writes a
// seeded random image to a per-process file, sets the device list, then calls Timed for both
// commands each round. Children inherit that list through environ. Median, Best and Mean summarise
// each series, and the exit status compares the ratio of the medians with kAllowedRatio.
extern char** environ;

namespace {

constexpr int kDevices = 4;
constexpr int kReplyDelayMs = 1;
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 50;
constexpr double kAllowedRatio = 1.3;

// Each entry gives one chip, the reply delay and a uid ending in the device number, 01 to 04;
// entries after the first start with ';'.
std::string Devices() {
  std::string text;
  for (int i = 1; i <= kDevices; ++i) {
    char device[128];
    std::snprintf(device, sizeof device, "%sseries=0x14,type=0x3F,flash=0x10000,delay=%d,uid=5A3C143F000000%02X",
                  i == 1 ? "" : ";", kReplyDelayMs, i);
    text += device;
  }
  return text;
}

// Seconds from start to exit of trelvi with these arguments; -1 on failure.
double Timed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = TRELVI_PROGRAM;
  argv.push_back(program.data());
  // Copied because argv needs non-const char pointers that stay alive until the spawn.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so process start-up counts in the time.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle value: four sorted times give index 2, the
  // third.
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

int Rounds() {
  const char* text = std::getenv("TRELVI_BENCH_ROUNDS");
  // A value atoi cannot read gives 0, which is outside 1 to kMaxRounds and so selects the default.
  const int rounds = text != nullptr ? std::atoi(text) : kDefaultRounds;
  return rounds >= 1 && rounds <= kMaxRounds ? rounds : kDefaultRounds;
}

}  // namespace

int main() {
  // The process id in the name keeps two benchmarks run at once from writing the same file.
  const std::string image_path = "/tmp/trelvi-bench-" + std::to_string(getpid()) + ".bin";
  {
    // A fixed seed gives the same image bytes in every run.
    std::mt19937 generator(7);
    std::vector<char> image(kImageBytes);
    for (char& c : image) c = static_cast<char>(generator());
    std::ofstream(image_path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  setenv("TRELVIISP_VIRTUAL_USB", Devices().c_str(), 1);
  const std::vector<std::string> common = {"--simulate", "--chip", "T14-32", "--quiet"};
  std::vector<double> alone, all;
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> one = common;
    one.insert(one.end(), {"--index", "0", "flash", image_path});
    std::vector<std::string> every = common;
    every.insert(every.end(), {"flash", "--all", image_path});
    alone.push_back(Timed(one));
    all.push_back(Timed(every));
    if (alone.back() < 0 || all.back() < 0) {
      std::fprintf(stderr, "a trelvi run failed\n");
      std::remove(image_path.c_str());
      return 1;
    }
  }
  std::remove(image_path.c_str());
  // Example: medians of 2.0 s alone and 2.4 s for all give 1.2, which is under 1.3, so the exit
  // status is 0.
  const double one_s = Median(alone), all_s = Median(all), ratio = all_s / one_s;
  std::printf("trelvi flash, 64 KB, %d ms per request, virtual USB, %d rounds (best / mean / median):\n",
              kReplyDelayMs, rounds);
  std::printf("  one device alone:        %.3f / %.3f / %.3f s\n", Best(alone), Mean(alone), one_s);
  std::printf("  %d devices, flash --all:  %.3f / %.3f / %.3f s\n", kDevices, Best(all), Mean(all), all_s);
  std::printf("  ratio of the medians %.2f, of the bests %.2f, of the means %.2f (at most %.1f)\n", ratio,
              Best(all) / Best(alone), Mean(all) / Mean(alone), kAllowedRatio);
  return ratio <= kAllowedRatio ? 0 : 1;
}
