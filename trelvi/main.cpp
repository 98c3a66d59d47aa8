// trelvi: a command-line flasher over libtrelviisp's public interface.
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"

int main(int argc, char** argv) { return trelvi::cli::RunTrelvi(std::vector<std::string>(argv + 1, argv + argc)); }
