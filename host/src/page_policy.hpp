#pragma once
// Where the page set lives and what it may do: the content security policy, the navigation
// filter and the per-window command permissions.
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

inline constexpr const char* kAppScheme = "lumora";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "lumora://app";

// The policy sent with every response. `scriptHashes` are the base64 SHA-256 digests of the
// scripts the shell injects itself.
std::string contentSecurityPolicy(std::string_view siteOrigin,
                                  const std::vector<std::string>& scriptHashes);

// Only the app's own pages may be shown in a web view; everything else is dropped silently.
bool navigationAllowed(std::string_view uri);

// The page-set path a URL names on the app origin ("/index.html"), or empty when the URL is not
// on the app origin. Query and fragment are not part of the path.
std::string appPath(std::string_view uri);

// Host commands a window may call.
bool commandAllowed(std::string_view window, std::string_view command);

// Emitting, listening and unlistening are open to both windows.
bool eventsAllowed(std::string_view window);

}  // namespace lumora
