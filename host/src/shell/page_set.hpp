#pragma once
// The page set compiled into the program, served under lumora://app with the app's policy.
#include <webkit2/webkit2.h>

#include <map>
#include <string>

namespace lumora {

class PageSet {
  public:
    explicit PageSet(std::string csp) : csp_(std::move(csp)) {}

    // Checks that the pages the windows open are in the program; an error text otherwise.
    std::string check() const;

    // Answers one request of the app scheme. Unknown paths get a 404 that carries the policy too.
    void serve(WebKitURISchemeRequest* request) const;

    const std::string& csp() const { return csp_; }

    // For the test build only (the product never calls it): the page talks to the relay at
    // `relayUrl`, an http URL on a loopback address, instead of the build's. desktop/config.js is
    // served with that URL set last, and the policy's connect-src allows its origin as well.
    // An error text when the URL is not such a URL.
    std::string useRelay(const std::string& relayUrl);

    // Lets pages loaded from now on connect to `origin` (an origin the caller has checked), and
    // whether they may already.
    void allowConnect(const std::string& origin);
    bool connects(const std::string& origin) const;

  private:
    std::string csp_;
    std::map<std::string, std::string> replaced_;  // page-set path -> text served in its place
};

// Text of a resource that ships with the host itself (not part of the page set), or empty.
std::string hostResource(const char* name);

}  // namespace lumora
