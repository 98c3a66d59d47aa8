// Where the dialog's three links point: sections of the README.md that is
// shipped beside the program, opened as file addresses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelmar::host {

enum class ProjectPage { kHome, kWiring, kReportRates };

// The section anchor of a page (the heading's text in lower case, spaces as '-').
std::string_view PageAnchor(ProjectPage page);

// README.md beside the program, else in ../share/doc/pelmar/ from it; an empty
// path when neither exists.
std::filesystem::path FindReadme(const std::filesystem::path& program_dir);

// The folder of the running program (from /proc/self/exe).
std::filesystem::path ProgramDir();

// "file://" + the absolute path, percent-encoded, + "#" + the anchor.
std::string PageAddress(const std::filesystem::path& readme, ProjectPage page);

// The project's home page as messages name it: the home link's address, or
// the README's bare name when none was found.
std::string ProjectHomeAddress(const std::filesystem::path& readme);

}  // namespace pelmar::host
