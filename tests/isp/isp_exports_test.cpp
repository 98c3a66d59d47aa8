// What the library shows to the outside: its dynamic symbols, the functions
// its header declares, and the header as a C program uses it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

extern "C" int32_t TrelviCRoundTrip(void);

namespace {

std::set<std::string> ExportList() {
  std::ifstream in(TRELVIISP_EXPORT_LIST);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    names.insert(line);
  }
  return names;
}

// Every symbol the library defines in its dynamic symbol table.
std::set<std::string> DynamicSymbols() {
  const std::string command = std::string(TRELVIISP_NM) + " -D --defined-only " + TRELVIISP_LIBRARY_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  if (!pipe) return names;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
    std::istringstream fields(line.data());
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  return names;
}

std::string HeaderText() {
  std::ifstream in(TRELVIISP_API_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> DeclaredExports() {
  const std::string header = HeaderText();
  // A declaration reads "TRELVI_ISP_API <result type> <name>(".
  const std::string marker = "TRELVI_ISP_API ";
  std::set<std::string> names;
  for (std::size_t at = header.find(marker); at != std::string::npos; at = header.find(marker, at + 1)) {
    std::istringstream words(header.substr(at + marker.size(), header.find('(', at) - at - marker.size()));
    std::string result_type, name;
    if (words >> result_type >> name) names.insert(name);
  }
  return names;
}

// The names the header's comment gives as not exported yet.
std::set<std::string> NamedAsNotExported() {
  const std::string header = HeaderText();
  const std::string marker = "Not exported yet:";
  const std::size_t at = header.find(marker);
  std::set<std::string> names;
  if (at == std::string::npos) return names;
  std::istringstream words(header.substr(at + marker.size(), header.find('.', at) - at - marker.size()));
  std::string word;
  while (words >> word) {
    while (!word.empty() && (word.back() == ',' || word.back() == ':')) word.pop_back();
    if (word.rfind("Trelvi", 0) == 0) names.insert(word);
  }
  return names;
}

// Every symbol of the library's own symbol table, demangled (a stripped
// library has none, and nothing to show).
std::string AllSymbols() {
  const std::string command = std::string(TRELVIISP_NM) + " -C " + TRELVIISP_LIBRARY_PATH + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string symbols;
  if (!pipe) return symbols;
  std::array<char, 1024> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) symbols += line.data();
  return symbols;
}

// The interface's names as they stand, misspellings included.
const std::set<std::string> kInterfaceNames = {
    "Trelvi_SetIspOption",      "Trelvi_GetIspOption",       "Trelvi_EnumDevices",
    "Trelvi_FlashProgramB",     "Trelvi_FlashVerifyB",       "Trelvi_IspEnd",
    "Trelvi_GetIspDeviceInfor", "Trelvi_WriteDataFlash",     "Trelvi_ReadDataFlash",
    "Trelvi_StopOp",            "Trelvi_ReadOTP",            "Trelvi_WriteOTP",
    "Trelvi_IspSumilat",        "TrelviIsp_ReadConfig",      "Trelvi_IspRemoveProtect",
    "Trelvi_GetIspCodeProtect", "Trelvi_IspGetOptPrograss",  "Trelvi_CloseDevice",
    "Trelvi_GetSeiralPortIndex", "Trelvi_SetPortLEDIO",      "Trelvi_EnumQN7306",
    "Trelvi_GetQN7306NetInfo",  "Trelvi_SetQN7306BootMode", "Trelvi_SetQN7306NetInfo",
};

// The library is complete: every function of the interface is exported.
constexpr std::size_t kExportCount = 24;

TEST(IspExports, LibraryExportsExactlyTheBuiltFunctions) {
  const std::set<std::string> listed = ExportList();
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> exported = DynamicSymbols();
  EXPECT_EQ(exported, listed);
  EXPECT_EQ(exported.size(), kExportCount);
}

TEST(IspExports, HeaderDeclaresTheInterfaceAndTheListStaysWithinIt) {
  EXPECT_EQ(DeclaredExports(), kInterfaceNames);
  for (const std::string& name : ExportList()) EXPECT_TRUE(kInterfaceNames.count(name) == 1) << name;
}

// A header whose library lacks some of its declarations says which ones in
// a "Not exported yet" comment, naming exactly those; the complete library's
// header has none.
TEST(IspExports, HeaderNamesTheDeclarationsNotExportedYet) {
  std::set<std::string> missing;
  for (const std::string& name : kInterfaceNames) {
    if (ExportList().count(name) == 0) missing.insert(name);
  }
  EXPECT_EQ(NamedAsNotExported(), missing);
}

// The test doubles of the device seams live with the tests, never in the
// shipped library.
TEST(IspExports, LibraryHoldsNoTestDouble) {
  const std::string symbols = AllSymbols();
  ASSERT_NE(symbols.find("Trelvi_SetIspOption"), std::string::npos) << "nm read no symbols";
  for (const char* name : {"RecordingSerialLines", "RecordingAdapterGpio", "ResetIspStateForTests"}) {
    EXPECT_EQ(symbols.find(name), std::string::npos) << name;
  }
}

TEST(IspExports, CProgramSetsAndReadsOptions) { EXPECT_EQ(TrelviCRoundTrip(), 1); }

}  // namespace
