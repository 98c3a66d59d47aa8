/*
 * Runs a program from the build's bin folder as a child process and returns its exit status
 * together with its stdout and stderr. StartCli forks, points the child's three standard streams
 * at files, and execs the program. RunUntilDone polls the child every 20 ms, optionally signals it
 * once a given text appears on stderr, and kills it at its deadline. Collect then reads both files
 * into a CliRun and deletes them. The four public runners differ only in the program name, the
 * signal text and standard input.
 */
#include "tests/cli/run_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmar::test {

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string TempPath(const std::string& stem) {
  // The pid plus a per-process counter keeps names distinct across calls and across test processes
  // running at once, e.g. "x-out-4242-0", then "x-out-4242-1".
  static std::atomic<int> counter{0};
  auto path = std::filesystem::temp_directory_path() /
              (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Clears any leftover from an earlier process that had the same pid, so the name starts out
  // unused.
  std::filesystem::remove(path);
  return path.string();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

constexpr const char* kPelmarCli = "pelmar-cli";

// Starts the program with stdout and stderr into the two files.
pid_t StartCli(const std::string& program_name, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const std::string& out_path,
               const std::string& err_path, const std::string& input) {
  const char* build = std::getenv("PELMAR_BUILD_DIR");
  // Without PELMAR_BUILD_DIR the program is looked up as ./bin/<name>, relative to the current
  // folder.
  const std::string program = std::string(build != nullptr ? build : ".") + "/bin/" + program_name;
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without an input file the child reads /dev/null, so a program reading stdin sees end of file
    // instead of waiting.
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        dup2(in, STDIN_FILENO) < 0) {
      // A failed open, redirect or exec ends the child with 127, which the caller sees as
      // run.status 127.
      _exit(127);
    }
    // The extra variables are set only in the child after fork, so the test process's environment
    // is untouched.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

CliRun Collect(int status, const std::string& out_path, const std::string& err_path) {
  CliRun run;
  // A child ended by a signal, including one sent here, reports -1; a program that catches SIGINT
  // and exits with 130 reports 130.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

// Runs the program until it ends, sending `signal_number` once stderr holds
// `err_text` (when not empty), and kills it when `limit` passes first: a
// program that hangs fails its test instead of outliving it.
CliRun RunUntilDone(const std::string& name, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_text,
                    std::chrono::milliseconds limit, int signal_number, const std::string& input) {
  // With a 1500 ms limit the loop checks about 75 times before killing.
  constexpr std::chrono::milliseconds kPoll{20};
  const std::string out_path = TempPath(name + "-out");
  const std::string err_path = TempPath(name + "-err");
  const pid_t child = StartCli(name, args, env, out_path, err_path, input);
  // A failed fork yields a default CliRun: status -1, empty out and err.
  if (child < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool interrupted = false;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      // Reaps the killed child so its output files are complete before they are read.
      waitpid(child, &status, 0);
      // The status is forced to -1, so a timeout reads the same as any abnormal end.
      CliRun run = Collect(0, out_path, err_path);
      run.status = -1;
      return run;
    }
    // Stderr is reread in full on each poll; the interrupted flag makes the signal go out only
    // once, even if the text keeps appearing.
    if (!interrupted && !err_text.empty() && Slurp(err_path).find(err_text) != std::string::npos) {
      kill(child, signal_number);
      interrupted = true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return Collect(status, out_path, err_path);
}

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              std::chrono::milliseconds limit, const std::string& input) {
  // An empty err_text means no signal is ever sent, so SIGINT here is never used.
  return RunUntilDone(kPelmarCli, args, env, "", limit, SIGINT, input);
}

CliRun RunCliInterrupted(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_text,
                         std::chrono::milliseconds limit, int signal_number) {
  return RunUntilDone(kPelmarCli, args, env, err_text, limit, signal_number, {});
}

CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit,
                  const std::string& input) {
  return RunUntilDone(program, args, env, "", limit, SIGINT, input);
}

CliRun RunProgramInterrupted(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::string& err_text, std::chrono::milliseconds limit, int signal_number) {
  return RunUntilDone(program, args, env, err_text, limit, signal_number, {});
}

}  // namespace pelmar::test
