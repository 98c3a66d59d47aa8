// CpelmarApp and start-up: reads the command line, puts the virtual box in
// place for --simulate, and runs the main dialog; closing it ends the program.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "boxlink/box_session.h"
#include "host/gtk_style.h"
#include "host/main_dialog.h"
#include "host/project_links.h"
#include "host/virtual_box_window.h"
#include "sim/simulated_upgrade/simulated_upgrade.h"
#include "sim/virtual_box/simulated_box.h"

namespace pelmar::host {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 64;

// Names a file that receives every control's rectangle once the dialog is up.
constexpr char kLayoutLogVariable[] = "PELMAR_LAYOUT_LOG";
// Names a file that receives every message box's caption and text.
constexpr char kMessageLogVariable[] = "PELMAR_MESSAGE_LOG";
// Names a file that receives what the virtual box's window shows.
constexpr char kBoxWindowLogVariable[] = "PELMAR_BOX_WINDOW_LOG";

constexpr char kUsage[] =
    "Usage: pelmar [--simulate] [--help] [--version]\n"
    "\n"
    "The dialog for the keyboard-and-mouse box.\n"
    "  --simulate   use a virtual box instead of a real one, shown in a window beside\n"
    "               the dialog (PELMAR_SIM_LOG names a file that receives every\n"
    "               report it gets, one line of hex each);\n"
    "               the firmware upgrade finds a virtual bootloader after a few polls\n"
    "               and a firmware file in a private temporary folder\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

struct StartOptions {
  bool simulate = false;
  bool help = false;
  bool version = false;
  std::string error;
};

StartOptions ReadCommandLine(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else if (options.error.empty()) {
      options.error = "unknown option '" + std::string(arg) + "'";
    }
  }
  return options;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class CpelmarApp : public wxApp {
 public:
  // `firmware_dir`: where the upgrade looks for its file; empty for the
  // current directory. `simulated_box`: the virtual box of --simulate, shown
  // in a window beside the dialog; nothing for a real box.
  CpelmarApp(std::filesystem::path firmware_dir, const sim::VirtualBox* simulated_box)
      : firmware_dir_(std::move(firmware_dir)), simulated_box_(simulated_box) {}

  bool OnInit() override { return true; }

  int OnRun() override {
    UseCompactControls();
    CpelmarDlg dialog(FindReadme(ProgramDir()), Environment(kLayoutLogVariable), Environment(kMessageLogVariable));
    dialog.logic().SetFirmwareDirectory(firmware_dir_);
    if (simulated_box_ != nullptr) OpenBoxWindowOnceShown(dialog);
    SetTopWindow(&dialog);
    dialog.ShowModal();
    SetTopWindow(nullptr);
    return kExitOk;
  }

 private:
  // The virtual box's window comes up at the first idle time after the
  // dialog is on the screen and has finished its start-up (after its first
  // paint), so neither the first paint nor the lists wait for it.
  void OpenBoxWindowOnceShown(CpelmarDlg& dialog) {
    auto open = [this, &dialog](wxIdleEvent& event) {
      event.Skip();
      if (opened_ || !dialog.IsShownOnScreen() || !dialog.StartUpFinished()) return;
      opened_ = true;
      new VirtualBoxWindow(&dialog, *simulated_box_, Environment(kBoxWindowLogVariable));
    };
    dialog.Bind(wxEVT_IDLE, open);
  }

  std::filesystem::path firmware_dir_;
  const sim::VirtualBox* simulated_box_;
  bool opened_ = false;
};

int Main(int argc, char** argv) {
  const StartOptions options = ReadCommandLine(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::puts("pelmar " PELMAR_VERSION);
    return kExitOk;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "pelmar: %s\ntry 'pelmar --help'\n", options.error.c_str());
    return kExitUsage;
  }
  sim::SimulatedBoxOptions sim_options;
  sim::SimulatedBox simulated;
  if (options.simulate) {
    std::string error;
    sim_options = sim::SimulatedBoxOptionsFromEnvironment(&error);
    if (!error.empty()) {
      std::fprintf(stderr, "pelmar: %s\n", error.c_str());
      return kExitUsage;
    }
    simulated = sim::MakeSimulatedBox(sim_options);
    SetHidBackend(simulated.backend);
  }
  if (!HasDisplay()) {
    std::fputs(
        "pelmar: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "Start it from a desktop session; pelmar-cli sends the same box commands without one.\n",
        stderr);
    return kExitNoDisplay;
  }
  // The simulated upgrade changes the environment: before any thread starts
  // and before the ISP library's first call.
  std::unique_ptr<sim::SimulatedUpgrade> simulated_upgrade;
  if (options.simulate) {
    simulated_upgrade = std::make_unique<sim::SimulatedUpgrade>(ProgramDir(), sim_options.faults.not_allowed);
    if (!simulated_upgrade->error().empty()) std::fprintf(stderr, "pelmar: %s\n", simulated_upgrade->error().c_str());
    if (!simulated_upgrade->folder().empty()) {
      std::fprintf(stderr, "pelmar: simulated upgrade: firmware file in %s (removed at exit)\n",
                   simulated_upgrade->folder().c_str());
    }
  }

  wxApp::SetInstance(
      new CpelmarApp(simulated_upgrade ? simulated_upgrade->folder() : std::filesystem::path(), simulated.box));
  if (!wxEntryStart(argc, argv)) {
    std::fputs("pelmar: cannot open the display; is DISPLAY set to a running X server?\n", stderr);
    return kExitNoDisplay;
  }
  int status = kExitOk;
  if (wxTheApp->CallOnInit()) status = wxTheApp->OnRun();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}

}  // namespace pelmar::host

int main(int argc, char** argv) { return pelmar::host::Main(argc, argv); }
