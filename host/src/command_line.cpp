/*
 * Reduces the arguments to one CommandLine, reading them in order. Help, version or an unknown
 * option returns at once and later arguments are not looked at; otherwise the result keeps the
 * default action, Run.
 */
#include "command_line.hpp"

#include "autostart.hpp"

namespace lumora {
namespace {

std::string usage() {
    return "Usage: lumora [OPTION]\n"
           "Lumora: signals for a trading desk, from the head of desk to every trader.\n"
           "\n"
           "  --hidden     start with the main window hidden in the tray (when there is one)\n"
           "  --help       print this help and exit\n"
           "  --version    print the version and exit\n";
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args, const std::string& version) {
    CommandLine out;
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            return {CommandLine::Action::Print, false, usage()};
        }
        if (a == "--version" || a == "-V") {
            return {CommandLine::Action::Print, false, "Lumora " + version + "\n"};
        }
        if (a == kHiddenOption) {
            // No return here, so a later argument can still decide: "--hidden --help" prints the
            // help, with hidden false in the result.
            out.hidden = true;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" fails here too, while an empty argument is passed over.
            return {CommandLine::Action::Fail, false,
                    "lumora: unknown option " + a + "\nTry lumora --help.\n"};
        }
        // Anything else (a file or link handed over by a launcher) is not ours to read.
    }
    return out;
}

}  // namespace lumora
