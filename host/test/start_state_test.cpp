// What the host keeps between runs and reads at start: the page address to reopen, the entry
// that starts it at log-in, and its options.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "autostart.hpp"
#include "command_line.hpp"
#include "last_view.hpp"

namespace lumora {
namespace {

// Returns the file byte for byte, line ends included, so it can be compared with a built entry. A
// file that doesn't open gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One folder for one test: made in the constructor and removed with all it holds when the test
// leaves its scope, also when an ASSERT returns early.
struct TempDir {
    std::string path;
    TempDir() {
        // GLib replaces the six X with characters that make the name unique and hands over a
        // string the caller must free, so it is copied into path first.
        gchar* p = g_dir_make_tmp("lumora-start-XXXXXX", nullptr);
        path = p;
        g_free(p);
    }
    ~TempDir() {
        const std::string cmd = "rm -rf '" + path + "'";
        // The status is read and dropped: a folder left behind does not fail the test.
        if (std::system(cmd.c_str()) != 0) {
        }
    }
};

// Scheme, host and path must match exactly, and a query is refused. What is kept starts at the
// path; a bare # is dropped, and %XX escapes stay as written instead of being decoded. The three
// broken escapes have one digit, two that are not hex, and none.
TEST(LastView, KeepsOnlyTheDeskPageWithAPlainFragment) {
    const std::string invite = "join=LMR1" + std::string(64, 'a') + ".BExy-_09";
    const struct {
        std::string uri;
        std::optional<std::string> page;
    } cases[] = {
        {"lumora://app/index.html", "/index.html"},
        {"lumora://app/index.html#", "/index.html"},
        {"lumora://app/index.html#head=0123456789abcdef0123456789abcdef",
         "/index.html#head=0123456789abcdef0123456789abcdef"},
        {"lumora://app/index.html#" + invite, "/index.html#" + invite},
        {"lumora://app/orb.html", std::nullopt},
        {"lumora://app/index.html?x=1", std::nullopt},
        {"lumora://app/index.htmlx", std::nullopt},
        {"https://app/index.html#head=ab", std::nullopt},
        {"lumora://app/index.html#head=a b", std::nullopt},
        {"lumora://app/index.html#head=<script>", std::nullopt},
        // a desk's relay rides in the fragment as %XX escapes; a broken escape is refused
        {"lumora://app/index.html#" + invite + "&relay=https%3A%2F%2Frelay.example.com%2Fapi%2Fdesk",
         "/index.html#" + invite + "&relay=https%3A%2F%2Frelay.example.com%2Fapi%2Fdesk"},
        {"lumora://app/index.html#head=%2", std::nullopt},
        {"lumora://app/index.html#head=%zz", std::nullopt},
        {"lumora://app/index.html#head=ab%", std::nullopt},
        {"lumora://app/index.html#" + std::string(1001, 'a'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keptPage(c.uri), c.page) << c.uri;
}

// The steps build on each other: each read sees the file as the step before left it.
TEST(LastView, WrittenOwnerOnlyAndReadBack) {
    TempDir dir;
    EXPECT_EQ(pageToReopen(dir.path), "/index.html");  // nothing kept yet
    ASSERT_TRUE(keepPage(dir.path, "lumora://app/index.html#head=00ff"));
    EXPECT_EQ(pageToReopen(dir.path), "/index.html#head=00ff");
    GStatBuf st;
    ASSERT_EQ(g_stat((dir.path + "/last-view").c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves the permission bits: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // an address not to keep leaves the last one in place
    EXPECT_FALSE(keepPage(dir.path, "https://example.com/"));
    EXPECT_EQ(pageToReopen(dir.path), "/index.html#head=00ff");
    // a file damaged by hand opens the start view
    std::ofstream(dir.path + "/last-view") << "/index.html#head=\"><img>";
    // The reader checks the page again and does not rely on keepPage having checked it before
    // writing.
    EXPECT_EQ(pageToReopen(dir.path), "/index.html");
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next read. One line feed at the end is accepted and not returned.
    std::ofstream(dir.path + "/last-view") << "/index.html#head=00ff\n";
    EXPECT_EQ(pageToReopen(dir.path), "/index.html#head=00ff");
}

TEST(Autostart, EntryStartsHiddenAndQuotesThePath) {
    const std::string entry = autostartEntry("/usr/bin/lumora", "com.tarvel.lumora");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Lumora\n"), std::string::npos);
    // The line feeds on both sides make this match the whole line: a plain path stands without
    // quotes, and nothing follows the option.
    EXPECT_NE(entry.find("\nExec=/usr/bin/lumora --hidden\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=com.tarvel.lumora\n"), std::string::npos);
    // A space, $, backtick, % or line feed brings double quotes. In the result $ and the backtick
    // have two backslashes in front, since the entry file and its Exec line each take one level of
    // escaping. A % is doubled, as a single one starts a field code, and the line feed is dropped.
    const struct {
        const char* arg;
        const char* exec;
    } cases[] = {
        {"/opt/lumora/bin/lumora", "/opt/lumora/bin/lumora"},
        {"/home/a b/lumora", "\"/home/a b/lumora\""},
        {"/home/$x/`y`", "\"/home/\\\\$x/\\\\`y\\\\`\""},
        {"/home/100%/lumora", "\"/home/100%%/lumora\""},
        {"/a\nb", "\"/ab\""},
    };
    for (const auto& c : cases) EXPECT_EQ(execArgument(c.arg), c.exec) << c.arg;
}

TEST(Autostart, WrittenAndRemoved) {
    TempDir dir;
    const std::string path = autostartPath(dir.path + "/config", "com.tarvel.lumora");
    EXPECT_EQ(path, dir.path + "/config/autostart/com.tarvel.lumora.desktop");
    EXPECT_FALSE(autostartOn(path));
    // An empty string means success, and switching off what was never on is a success too.
    EXPECT_EQ(setAutostart(path, false, "/usr/bin/lumora", "com.tarvel.lumora"), "");
    // The config folder does not exist yet, so this call also has to make the folders above the
    // file.
    EXPECT_EQ(setAutostart(path, true, "/usr/bin/lumora", "com.tarvel.lumora"), "");
    EXPECT_TRUE(autostartOn(path));
    EXPECT_EQ(readAll(path), autostartEntry("/usr/bin/lumora", "com.tarvel.lumora"));
    EXPECT_EQ(setAutostart(path, false, "/usr/bin/lumora", "com.tarvel.lumora"), "");
    EXPECT_FALSE(autostartOn(path));
    // a folder that cannot be made is an error, not a crash
    std::ofstream(dir.path + "/file") << "x";
    // The parent here is a regular file, so no folder can be made below it.
    const std::string blocked = autostartPath(dir.path + "/file", "com.tarvel.lumora");
    EXPECT_NE(setAutostart(blocked, true, "/usr/bin/lumora", "com.tarvel.lumora"), "");
}

// The arguments come without the program name. Print wins over an earlier --hidden: that row
// expects hidden to be false.
TEST(CommandLine, OptionsPrintOrFail) {
    using A = CommandLine::Action;
    const struct {
        std::vector<std::string> args;
        A action;
        bool hidden;
        const char* starts;
    } cases[] = {
        {{}, A::Run, false, ""},
        {{"--hidden"}, A::Run, true, ""},
        {{"lumora:x"}, A::Run, false, ""},
        {{"--help"}, A::Print, false, "Usage: lumora"},
        {{"-h"}, A::Print, false, "Usage: lumora"},
        {{"--hidden", "--version"}, A::Print, false, "Lumora 0.1.0\n"},
        {{"--frobnicate"}, A::Fail, false, "lumora: unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        const CommandLine line = readCommandLine(c.args, "0.1.0");
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.hidden, c.hidden);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The empty prefix of the Run rows matches whatever the text is.
        EXPECT_EQ(line.text.rfind(c.starts, 0), 0u) << line.text;
    }
}

}  // namespace
}  // namespace lumora
