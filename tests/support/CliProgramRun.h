#pragma once
// One run of the headless front end as built, its output files in `folder`: the command-line
// tests' common way to start it. Only for tests of the cli layer, where VELK_CLI_PROGRAM names it.
#include <filesystem>
#include <string>
#include <vector>

#include "support/CliProcess.h"

class CliRun : public CliProcess {
public:
    CliRun(const std::filesystem::path& folder, const std::vector<std::string>& args,
           const std::string& input = {})
        : CliProcess(Options{VELK_CLI_PROGRAM, args, folder, {}, {}, {}, input}) {}
};
