#pragma once
// The icon every window of the app shows (title bar, task switcher, dock).
namespace lumora {

// The theme's icon named after the app when the theme has one (an installed app); otherwise,
// as when running from the build folder, the same picture drawn in process.
void useAppIcon(const char* iconName);

}  // namespace lumora
