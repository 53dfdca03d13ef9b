// Lumora desktop host: the program the user starts.
#include <gtk/gtk.h>

#include <exception>
#include <initializer_list>
#include <iostream>

#include "app.hpp"
#include "build_config.hpp"
#include "command_line.hpp"
#include "shell/gl_free_ui.hpp"

int main(int argc, char** argv) {
    // WebKit's remote inspector would list the page, head key included, on a port anyone on this
    // machine can open, and an injected bundle would run inside the page: the app needs neither.
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                             "WEBKIT_INJECTED_BUNDLE_PATH"}) {
        g_unsetenv(name);
    }
    try {
        // Read before GTK, so --help and --version answer without a display.
        const lumora::CommandLine line =
            lumora::readCommandLine({argv + 1, argv + argc}, lumora::kVersion);
        if (line.action == lumora::CommandLine::Action::Print) {
            std::cout << line.text;
            return 0;
        }
        if (line.action == lumora::CommandLine::Action::Fail) {
            std::cerr << line.text;
            return 2;
        }
        lumora::keepGlOutOfUiProcess();
        const bool opened = gtk_init_check(&argc, &argv);
        lumora::restoreGlEnvironment();
        if (!opened) {
            std::cerr << "Lumora could not start: no display could be opened" << std::endl;
            return 1;
        }
        lumora::App app;
        return app.run(argv[0], lumora::linkArguments(argc, argv), line.hidden);
    } catch (const std::exception& e) {
        std::cerr << "Lumora could not start: " << e.what() << std::endl;
        return 1;
    }
}
