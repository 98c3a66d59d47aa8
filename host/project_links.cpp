/*
 * Turns the README's location into file addresses for the dialog's links. FindReadme tries two
 * candidate files in order, and ProgramDir reads the executable's link. PageAddress makes the path
 * absolute, percent-encodes it and appends the page's anchor.
 */
#include "host/project_links.h"

#include <system_error>

namespace pelmar::host {

namespace {

constexpr std::string_view kReadmeName = "README.md";
constexpr std::string_view kInstalledDocDir = "../share/doc/pelmar";

// These are the unreserved URI characters plus '/', which must stay literal because it separates
// the path's segments.
bool KeptInAddress(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Every other byte becomes '%' and two upper-case hex digits, so a space (0x20) becomes "%20".
// Each byte of a multi-byte UTF-8 character is encoded separately.
std::string PercentEncode(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInAddress(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string_view PageAnchor(ProjectPage page) {
  switch (page) {
    case ProjectPage::kHome:
      return "what-this-is";
    case ProjectPage::kWiring:
      return "wiring";
    case ProjectPage::kReportRates:
      return "report-rates";
  }
  // This is reached only for a value outside the enum; the empty anchor leaves the address ending
  // in "#".
  return {};
}

std::filesystem::path FindReadme(const std::filesystem::path& program_dir) {
  std::error_code error;
  // The first existing candidate wins. The error_code overloads keep a missing or unreadable
  // folder from throwing.
  for (const auto& candidate : {program_dir / kReadmeName, program_dir / kInstalledDocDir / kReadmeName}) {
    // If weakly_canonical fails it returns an empty path, the same result as finding nothing.
    if (std::filesystem::is_regular_file(candidate, error)) return std::filesystem::weakly_canonical(candidate, error);
  }
  return {};
}

std::filesystem::path ProgramDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // An empty path results when the link cannot be read.
  return error ? std::filesystem::path() : exe.parent_path();
}

std::string PageAddress(const std::filesystem::path& readme, ProjectPage page) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(readme, error);
  // If absolute fails, the path is encoded as given.
  return "file://" + PercentEncode((error ? readme : absolute).string()) + "#" + std::string(PageAnchor(page));
}

std::string ProjectHomeAddress(const std::filesystem::path& readme) {
  return readme.empty() ? std::string(kReadmeName) : PageAddress(readme, ProjectPage::kHome);
}

}  // namespace pelmar::host
