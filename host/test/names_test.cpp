// Save names and site paths: the two places where page text turns into something outside.
#include <gtest/gtest.h>

#include "save_name.hpp"
#include "site_path.hpp"

namespace lumora {
namespace {

// The rows fix the order of the steps. Unwanted characters go first: 100 spaces and an "x" give
// "x", where cutting first would leave nothing. Then the name is held to 100 characters. An empty
// name, or one starting with a dot, gets "lumora" in front: "../../etc/passwd" loses its slashes
// to become "....etcpasswd", then "lumora....etcpasswd".
TEST(CleanSaveName, Table) {
    const std::string hundredA(100, 'a');
    const struct {
        std::string in, out;
    } cases[] = {
        {"../../etc/passwd", "lumora....etcpasswd"},
        {"d\xC3\xA9sk log.csv", "dsklog.csv"},
        {"", "lumora"},
        {".csv", "lumora.csv"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.xlsx", "lumora.xlsx"},
        {"a/b\\c:d", "abcd"},
        {"signal-log_2024-05-01.xlsx", "signal-log_2024-05-01.xlsx"},
        {std::string(150, 'a'), hundredA},
        {std::string(100, ' ') + "x", "x"},
        {std::string(100, 'b') + "/../c", std::string(100, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanSaveName(c.in), c.out) << c.in;
}

// The mode is 0600 masked by that of the file being replaced, so saving never widens access: 0640
// gives 0600, 0400 stays 0400, and 04755 loses its setuid bit. With no file to replace it is 0600.
TEST(SavedFileMode, PrivateUnlessTheReplacedFileAllowsLess) {
    const struct {
        std::optional<unsigned> replaced;
        unsigned mode;
    } cases[] = {
        {std::nullopt, 0600}, {0644u, 0600}, {0666u, 0600}, {0755u, 0600}, {0600u, 0600},
        {0640u, 0600},        {0400u, 0400}, {0200u, 0200}, {0000u, 0000}, {04755u, 0600},
    };
    for (const auto& c : cases) {
        // 07777 only marks "no file" in a failure message; no row uses it as a mode.
        EXPECT_EQ(savedFileMode(c.replaced), c.mode) << std::oct << c.replaced.value_or(07777);
    }
}

// Two dots in a row are refused even inside a name, as in "/a..b", and so is a percent sign, which
// keeps encoded dots out. The length limit of 200 bytes counts the leading slash.
TEST(SitePath, AcceptsOnlyPlainPagePaths) {
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"/halvik", true},
        {"/lumora", true},
        {"/docs/lumora_guide-2.html", true},
        {"/", true},
        {"/" + std::string(199, 'a'), true},   // 200 bytes
        {"/" + std::string(200, 'a'), false},  // 201 bytes
        {"", false},
        {"halvik", false},
        {"/a/../b", false},
        {"/a..b", false},
        {"/x?y=1", false},
        {"/x#top", false},
        {"/a b", false},
        {"/%2e%2e/x", false},
        {"/caf\xC3\xA9", false},
        {"//evil.example/x", true},  // joined after the origin it stays on the site's host
        {"/a\\b", false},
        {"/a:b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSitePath(c.path), c.ok) << c.path;
}

TEST(SitePath, JoinsTheOriginAndThePath) {
    EXPECT_EQ(siteUrl("http://127.0.0.1:8787", "/halvik").value(), "http://127.0.0.1:8787/halvik");
    // The origin's trailing slash is dropped, so the join has one slash and not two.
    EXPECT_EQ(siteUrl("https://tarvel.example/", "/lumora").value(),
              "https://tarvel.example/lumora");
    EXPECT_FALSE(siteUrl("https://tarvel.example", "/x?y=1").has_value());
}

}  // namespace
}  // namespace lumora
