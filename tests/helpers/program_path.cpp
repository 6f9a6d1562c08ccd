// Stands for the window program across an upgrade: started, it waits until a line can be read
// from the file named on its command line (a FIFO the test writes once it has replaced this
// program's file), then prints the kernel's name for its program and the path it would write into
// a desktop entry, and switches "Run at startup" on as the tray menu does.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/DesktopEntries.h"
#include "platform/ProgramPath.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: program_path <fifo>\n");
        return 2;
    }
    std::string line;
    std::ifstream go(argv[1]);
    std::getline(go, line);
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", error);
    std::printf("%s\n%s\n", link.c_str(), CurrentProgramPath().c_str());
    return SetRunAtStartup(true, CurrentProgramPath()) ? 0 : 1;
}
