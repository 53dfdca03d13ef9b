#pragma once

namespace lumora {

// Keeps the GL drivers out of the UI process. The pages are drawn in software in the web process,
// and nothing in this process draws with GL, yet GDK (checking GLX visuals) and WebKit (probing
// EGL) would each load Mesa, which with llvmpipe maps all of LLVM: about 20 MiB for nothing.
// Without an EGL display here, WebKit hands the web process's drawing over as plain images.
//
// Call keepGlOutOfUiProcess() before gtk_init and restoreGlEnvironment() after it: the web
// processes and the browser `open_site` starts inherit the user's environment unchanged.
void keepGlOutOfUiProcess();
void restoreGlEnvironment();

}  // namespace lumora
