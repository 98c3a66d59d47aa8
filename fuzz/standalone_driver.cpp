// Runs a fuzz target without libFuzzer: every file of the seed folders first,
// then a fixed number of inputs made by mutating those seeds and by random
// bytes, from a fixed seed so a failure repeats. With the sanitizers on this
// is the short fuzz run of the test suite; tools/fuzz.sh runs the real fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Mutate(Bytes& input, std::mt19937& rng, const std::vector<Bytes>& seeds) {
  std::uniform_int_distribution<int> pick(0, 5);
  int steps = 1 + pick(rng) % 4;
  for (int s = 0; s < steps; ++s) {
    std::size_t at = input.empty() ? 0 : rng() % input.size();
    switch (pick(rng)) {
      case 0:  // flip a bit
        if (!input.empty()) input[at] = static_cast<std::uint8_t>(input[at] ^ (1u << (rng() % 8)));
        break;
      case 1:  // replace a byte
        if (!input.empty()) input[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // insert bytes
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 8, static_cast<std::uint8_t>(rng()));
        break;
      case 3:  // erase bytes
        if (!input.empty()) {
          std::size_t n = std::min<std::size_t>(1 + rng() % 8, input.size() - at);
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 4:  // splice a piece of another seed
        if (!seeds.empty()) {
          const Bytes& other = seeds[rng() % seeds.size()];
          if (!other.empty()) {
            std::size_t from = rng() % other.size();
            std::size_t n = std::min<std::size_t>(1 + rng() % 32, other.size() - from);
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + n));
          }
        }
        break;
      default:  // truncate
        input.resize(at);
        break;
    }
  }
}

}  // namespace

// Usage: <target> [--runs N] [seed folder or file]...
int main(int argc, char** argv) {
  long runs = 20000;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    std::filesystem::path p(arg);
    if (std::filesystem::is_directory(p)) {
      for (const auto& entry : std::filesystem::directory_iterator(p))
        if (entry.is_regular_file()) seeds.push_back(ReadFile(entry.path()));
    } else if (std::filesystem::is_regular_file(p)) {
      seeds.push_back(ReadFile(p));
    }
  }
  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());

  std::mt19937 rng(0x5eed);
  for (long r = 0; r < runs; ++r) {
    Bytes input;
    if (!seeds.empty() && r % 4 != 0) {
      input = seeds[rng() % seeds.size()];
      Mutate(input, rng, seeds);
    } else {
      input.resize(rng() % 512);
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %ld generated inputs ran\n", seeds.size(), runs);
  return 0;
}
