#pragma once
// The program's few options: --help and --version print and end; --hidden (used by the start
// at log-in) starts with the main window hidden when a tray holds the app.
#include <string>
#include <vector>

namespace lumora {

struct CommandLine {
    enum class Action { Run, Print, Fail };
    Action action = Action::Run;
    bool hidden = false;
    std::string text;  // what Print writes to standard output, or Fail to standard error
};

CommandLine readCommandLine(const std::vector<std::string>& args, const std::string& version);

}  // namespace lumora
