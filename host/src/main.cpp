// Lumora desktop host: the program the user starts.
#include <gtk/gtk.h>

#include <exception>
#include <iostream>

#include "app.hpp"
#include "shell/gl_free_ui.hpp"

int main(int argc, char** argv) {
    try {
        lumora::keepGlOutOfUiProcess();
        const bool opened = gtk_init_check(&argc, &argv);
        lumora::restoreGlEnvironment();
        if (!opened) {
            std::cerr << "Lumora could not start: no display could be opened" << std::endl;
            return 1;
        }
        lumora::App app;
        return app.run(argv[0], lumora::linkArguments(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "Lumora could not start: " << e.what() << std::endl;
        return 1;
    }
}
