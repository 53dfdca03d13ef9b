// The command channel's own checks and cleaning, run against a recording stand-in for the
// platform: what reaches the platform, and what the page gets back.
#include "commands.hpp"

#include <gtest/gtest.h>

#include "save_name.hpp"

namespace lumora {
namespace {

constexpr const char* kSite = "http://127.0.0.1:8787";

// Records what reaches the platform. Overrides that act push a name on calls, so an empty calls
// means the command was refused before it had any effect; autostartOn and trayLinkLost leave it
// alone. Replies are given at once, inside the call, which lets a test read the outcome on its
// next line.
struct Recorder : Facilities {
    std::vector<std::string> calls;
    std::string title, body, text, name, url;
    std::size_t bytes = 0;
    std::vector<std::uint8_t> firstBytes;
    std::optional<Rgb> colour;
    std::string tooltip;
    std::optional<std::string> trayTitle;
    bool flag = false;

    void notify(const std::string& t, const std::string& b, Reply done) override {
        calls.push_back("notify"), title = t, body = b;
        done(Outcome::success());
    }
    AskButtons buttons;
    void ask(const std::string& t, const AskButtons& b, std::function<void(bool)> done) override {
        calls.push_back("ask"), text = t, buttons = b;
        done(true);
    }
    void saveFile(const std::string& n, std::vector<std::uint8_t> b, Reply done) override {
        calls.push_back("saveFile"), name = n, bytes = b.size();
        // Four bytes are enough to compare, as files here go up to kMaxSaveBytes; the min stops
        // the copy at the end of a shorter file.
        firstBytes.assign(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 4));
        done(Outcome::success(true));
    }
    Outcome orbShow(bool show) override {
        calls.push_back("orbShow"), flag = show;
        return Outcome::success(show);
    }
    Outcome orbExpand(bool e) override {
        calls.push_back("orbExpand"), flag = e;
        return Outcome::success();
    }
    std::optional<char> digit;
    Outcome trayState(std::optional<Rgb> c, const std::string& tip, const std::optional<std::string>& t,
                      std::optional<char> d) override {
        calls.push_back("trayState"), colour = c, tooltip = tip, trayTitle = t, digit = d;
        return Outcome::success();
    }
    void openUrl(const std::string& u, Reply done) override {
        calls.push_back("openUrl"), url = u;
        done(Outcome::success());
    }
    void showMain() override { calls.push_back("showMain"); }
    std::string port;
    std::vector<std::uint8_t> midi;
    void midiOpen(Reply done) override {
        calls.push_back("midiOpen");
        done(Outcome::success(nullptr));
    }
    void midiSend(const std::string& p, std::vector<std::uint8_t> b, Reply done) override {
        calls.push_back("midiSend"), port = p, midi = std::move(b);
        done(Outcome::success());
    }
    // Empty until trayLinkLost is called, so a test can tell a reported false from no report at
    // all.
    std::optional<bool> linkLost;
    void trayLinkLost(bool lost) override { linkLost = lost; }
    bool autostart = false;
    // Set by a test before the run to make setAutostart fail; while it is empty the switch
    // succeeds.
    std::string autostartError;
    // Reads the flag and records nothing. The entry autostartOn in calls comes from
    // setAutostart(true), not from here.
    bool autostartOn() override { return autostart; }
    std::string setAutostart(bool on) override {
        calls.push_back(on ? "autostartOn" : "autostartOff");
        if (autostartError.empty()) autostart = on;
        return autostartError;
    }
    void quitApp() override { calls.push_back("quit"); }
};

// One run of a command with its own fresh Recorder. out holds the last reply and answers counts
// them, which shows a command that replies twice or not at all. The reply handler keeps a pointer
// to this object, so a Call must stay in place until the reply has come.
struct Call {
    Recorder f;
    Outcome out;
    int answers = 0;

    Call& operator()(const char* window, const char* cmd, const Json& args) {
        runCommand(f, kSite, window, cmd, args, [this](Outcome o) {
            out = std::move(o);
            ++answers;
        });
        return *this;
    }
};

// The arguments are well formed, so only the window can be the cause of the refusal. show_main
// works from both main and orb, as a later test shows, yet an unknown window is refused even that.
TEST(Commands, RefusedByWindowBeforeAnythingRuns) {
    const struct {
        const char* window;
        const char* cmd;
        Json args;
    } cases[] = {
        {"orb", "save_file", {{"name", "x"}, {"data", Json::array()}}},
        {"orb", "notify", {{"title", "t"}, {"body", "b"}}},
        {"orb", "tray_state", {{"colour", nullptr}, {"count", 0}, {"tip", ""}}},
        {"main", "orb_expand", {{"expanded", true}}},
        {"nobody", "show_main", Json::object()},
        {"orb", "midi_open", Json::object()},
        {"orb", "midi_send", {{"port", "Box"}, {"data", {0x90, 36, 127}}}},
    };
    for (const auto& c : cases) {
        Call run;
        run(c.window, c.cmd, c.args);
        EXPECT_EQ(run.answers, 1);
        EXPECT_FALSE(run.out.ok) << c.window << " " << c.cmd;
        EXPECT_EQ(run.out.error,
                  std::string("The command ") + c.cmd + " is not allowed in this window.");
        EXPECT_TRUE(run.f.calls.empty());
    }
}

// Run from main, and the error names the command that was asked for.
TEST(Commands, UnknownCommand) {
    Call run;
    run("main", "shell_exec", Json::object());
    EXPECT_EQ(run.out.error, "Unknown command shell_exec.");
}

// An absent argument and one of the wrong type give different errors, and null counts as present:
// ask with a null text is told that it must be text, not that it is missing. For colour in
// tray_state, null is a proper value. One number out of range, such as 300 or -1, refuses the
// whole list.
TEST(Commands, MissingOrMistypedArgumentsFailInTheChannel) {
    const struct {
        const char* cmd;
        Json args;
        const char* error;
    } cases[] = {
        {"notify", {{"title", "t"}}, "Missing argument body for notify."},
        {"notify", {{"title", 5}, {"body", "b"}}, "The argument title of notify must be text."},
        {"ask", Json::object(), "Missing argument text for ask."},
        {"ask", {{"text", nullptr}}, "The argument text of ask must be text."},
        {"save_file",
         {{"name", "a"}, {"data", "abc"}},
         "The argument data of save_file must be a list of byte values 0-255."},
        {"save_file",
         {{"name", "a"}, {"data", {1, 300}}},
         "The argument data of save_file must be a list of byte values 0-255."},
        {"save_file",
         {{"name", "a"}, {"data", {1, -1}}},
         "The argument data of save_file must be a list of byte values 0-255."},
        {"orb_show", {{"show", "yes"}}, "The argument show of orb_show must be a boolean."},
        {"tray_state",
         {{"colour", 5}, {"count", 0}, {"tip", ""}},
         "The argument colour of tray_state must be text or null."},
        {"tray_state",
         {{"colour", nullptr}, {"count", -1}, {"tip", ""}},
         "The argument count of tray_state must be an unsigned integer."},
        {"tray_state",
         {{"colour", nullptr}, {"count", 1.5}, {"tip", ""}},
         "The argument count of tray_state must be an unsigned integer."},
        {"tray_state",
         {{"colour", nullptr}, {"count", "3"}, {"tip", ""}},
         "The argument count of tray_state must be an unsigned integer."},
        {"open_site", {{"path", Json::array()}}, "The argument path of open_site must be text."},
        {"notify", Json::array(), "The arguments of notify must be an object."},
    };
    for (const auto& c : cases) {
        Call run;
        run("main", c.cmd, c.args);
        EXPECT_FALSE(run.out.ok) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(run.out.error, c.error) << c.args.dump();
        EXPECT_TRUE(run.f.calls.empty());
    }
}

TEST(Commands, NotifyCleansTitleAndBody) {
    Call run;
    const std::string longTitle(200, 't');
    run("main", "notify",
        {{"title", longTitle}, {"body", "line\none\x01" + std::string(400, 'b')}});
    ASSERT_TRUE(run.out.ok);
    EXPECT_TRUE(run.out.value.is_null());
    EXPECT_EQ(run.f.title, std::string(120, 't'));
    // The newline and the control byte are removed before the cut to 300, so the seven letters of
    // lineone leave room for 293 of the 400.
    EXPECT_EQ(run.f.body, "lineone" + std::string(293, 'b'));
}

// A question keeps its line break, unlike a notification's body, and is only cut at 2000
// characters.
TEST(Commands, AskKeepsTwoThousandCharactersUncleaned) {
    Call run;
    std::string text = "Take Ana off the desk?\nShe keeps nothing.";
    run("main", "ask", {{"text", text + std::string(3000, 'x')}});
    EXPECT_EQ(run.out.value, Json(true));
    EXPECT_EQ(run.f.text, (text + std::string(3000, 'x')).substr(0, 2000));
}

// Without words from the page the buttons read OK and Cancel, and cancelDefault is false. A word
// of blanks alone counts as empty too, so three spaces give Cancel again.
TEST(Commands, AskTakesButtonWordsFromThePageCleaned) {
    struct Case {
        Json args;
        std::string ok, cancel;
        bool cancelDefault;
    };
    const std::vector<Case> cases{
        {{{"text", "?"}}, "OK", "Cancel", false},
        {{{"text", "?"}, {"ok", "Take Ana off"}, {"cancel", "Keep Ana"}, {"cancel_default", true}},
         "Take Ana off",
         "Keep Ana",
         true},
        // control characters go, the length is bounded, and words with nothing left keep the
        // button's own
        {{{"text", "?"}, {"ok", "Take\nAna\x01 off"}, {"cancel", std::string(60, 'k')}},
         "TakeAna off",
         std::string(kMaxButtonLabel, 'k'),
         false},
        {{{"text", "?"}, {"ok", "\x02\x03"}, {"cancel", "   "}, {"cancel_default", false}},
         "OK",
         "Cancel",
         false},
    };
    for (const auto& c : cases) {
        Call run;
        run("main", "ask", c.args);
        ASSERT_TRUE(run.out.ok) << c.args.dump();
        EXPECT_EQ(run.f.buttons.ok, c.ok) << c.args.dump();
        EXPECT_EQ(run.f.buttons.cancel, c.cancel) << c.args.dump();
        EXPECT_EQ(run.f.buttons.cancelDefault, c.cancelDefault) << c.args.dump();
    }
    // An optional argument that is present must still have its type, and null is not the same as
    // leaving it out. The question is then not asked.
    for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
             {{{"text", "?"}, {"ok", 1}}, "The argument ok of ask must be text."},
             {{{"text", "?"}, {"cancel", nullptr}}, "The argument cancel of ask must be text."},
             {{{"text", "?"}, {"cancel_default", "yes"}},
              "The argument cancel_default of ask must be a boolean."},
         }) {
        Call run;
        run("main", "ask", args);
        EXPECT_FALSE(run.out.ok);
        EXPECT_EQ(run.out.error, error);
        EXPECT_TRUE(run.f.calls.empty());
    }
}

TEST(Commands, SaveFileBoundAndName) {
    {
        Call run;
        run("main", "save_file", {{"name", "../../etc/passwd"}, {"data", {104, 105}}});
        EXPECT_EQ(run.out.value, Json(true));
        // The three slashes go and the dots stay; the rest would start with a dot and gets lumora
        // in front.
        EXPECT_EQ(run.f.name, "lumora....etcpasswd");
        EXPECT_EQ(run.f.firstBytes, (std::vector<std::uint8_t>{104, 105}));
    }
    {
        Call run;
        run("main", "save_file",
            {{"name", "d\xC3\xA9sk log.csv"},
             {"data", Json::binary(std::vector<std::uint8_t>(kMaxSaveBytes, 7))}});
        EXPECT_TRUE(run.out.ok);
        // The two bytes of the accented letter and the space are dropped, not replaced. The data
        // is exactly kMaxSaveBytes long and passes, so the bound is inclusive.
        EXPECT_EQ(run.f.name, "dsklog.csv");
        EXPECT_EQ(run.f.bytes, kMaxSaveBytes);
    }
    // The first is one byte over the bound. The second carries no bytes: its binary subtype
    // kOversizeBytes alone marks it as too large, and it must get the same answer rather than be
    // saved as an empty file.
    for (const Json& tooBig : {Json::binary(std::vector<std::uint8_t>(kMaxSaveBytes + 1)),
                               Json::binary({}, kOversizeBytes)}) {
        Call run;
        run("main", "save_file", {{"name", "log.csv"}, {"data", tooBig}});
        EXPECT_FALSE(run.out.ok);
        EXPECT_EQ(run.out.error, "The file is too large to save.");
        EXPECT_TRUE(run.f.calls.empty()) << "no dialog for a file that is too large";
    }
}

// A colour that cannot be read does not fail the command: #ef444 has five digits, so the tray gets
// no colour while tip and count still apply. A count of 1 gives no title and 3 gives "3". A tip of
// control characters alone becomes Lumora.
TEST(Commands, TrayStateReadsColourTipAndCount) {
    const struct {
        Json colour;
        unsigned count;
        const char* tip;
        std::optional<Rgb> wantColour;
        const char* wantTip;
        std::optional<std::string> wantTitle;
    } cases[] = {
        {nullptr, 0, "No open signals", std::nullopt, "No open signals", std::nullopt},
        {"#ef4444", 1, "Cut risk now", Rgb{0xef, 0x44, 0x44}, "Cut risk now", std::nullopt},
        {"#EF4444", 3, "Call me", Rgb{0xef, 0x44, 0x44}, "Call me", "3"},
        {"#ef444", 2, "Call me", std::nullopt, "Call me", "2"},
        {"#ef4444", 1, "\n\x02", Rgb{0xef, 0x44, 0x44}, "Lumora", std::nullopt},
    };
    for (const auto& c : cases) {
        Call run;
        run("main", "tray_state", {{"colour", c.colour}, {"count", c.count}, {"tip", c.tip}});
        ASSERT_TRUE(run.out.ok) << run.out.error;
        EXPECT_EQ(run.f.colour, c.wantColour) << c.colour.dump();
        EXPECT_EQ(run.f.tooltip, c.wantTip);
        EXPECT_EQ(run.f.trayTitle, c.wantTitle);
    }
}

// The key becomes a digit only together with a colour that parses: 3 passes with #ef4444 but is
// dropped with null or with the five-digit #ef444. 0, a letter and the two-character 12 are
// dropped as well, and none of these is an error.
TEST(Commands, TrayStateTakesTheBoardNumberForALitDotOnly) {
    const struct {
        Json colour;
        Json key;  // null: not given
        std::optional<char> want;
    } cases[] = {
        {"#ef4444", "3", '3'},   {"#ef4444", "9", '9'},     {"#ef4444", "0", std::nullopt},
        {"#ef4444", "L", std::nullopt}, {"#ef4444", "12", std::nullopt}, {"#ef4444", nullptr, std::nullopt},
        {nullptr, "3", std::nullopt},  {"#ef444", "3", std::nullopt},
    };
    for (const auto& c : cases) {
        Call run;
        Json args = {{"colour", c.colour}, {"count", 1}, {"tip", "Go"}};
        // A null in the table leaves the argument out; it is not sent as null.
        if (!c.key.is_null()) args["key"] = c.key;
        run("main", "tray_state", args);
        ASSERT_TRUE(run.out.ok) << run.out.error;
        EXPECT_EQ(run.f.digit, c.want) << args.dump();
    }
    // The number 3 is not the text "3": a key of the wrong type is an error, unlike text that is
    // no board number.
    Call run;
    run("main", "tray_state", {{"colour", "#ef4444"}, {"count", 1}, {"tip", "Go"}, {"key", 3}});
    EXPECT_EQ(run.out.error, "The argument key of tray_state must be text.");
}

// offline reaches the platform through trayLinkLost, beside the normal trayState call, and the tip
// stays as sent. Leaving it out still reports false.
TEST(Commands, TrayStateCarriesALostLinkWhenTold) {
    const Json base = {{"colour", nullptr}, {"count", 0}, {"tip", "Not connected since 14:02"}};
    Call plain;
    plain("main", "tray_state", base);
    EXPECT_EQ(plain.f.linkLost, false) << "absent: the link works";
    for (bool lost : {true, false}) {
        Json args = base;
        args["offline"] = lost;
        Call run;
        run("main", "tray_state", args);
        ASSERT_TRUE(run.out.ok) << run.out.error;
        EXPECT_EQ(run.f.linkLost, lost);
        EXPECT_EQ(run.f.tooltip, "Not connected since 14:02");
    }
    // A mistyped offline refuses the whole command, so trayState is not reached either.
    Json bad = base;
    bad["offline"] = "yes";
    Call refused;
    refused("main", "tray_state", bad);
    EXPECT_FALSE(refused.out.ok);
    EXPECT_TRUE(refused.f.calls.empty());
}

TEST(Commands, OpenSiteChecksThePath) {
    {
        Call run;
        run("main", "open_site", {{"path", "/halvik"}});
        EXPECT_TRUE(run.out.ok);
        EXPECT_EQ(run.f.url, "http://127.0.0.1:8787/halvik");
    }
    // A step up with .., a query, an empty path, one of 201 characters and a full address in place
    // of a path all get the same answer, and nothing is opened.
    for (const std::string& bad : std::vector<std::string>{
             "/a/../b", "/x?y=1", "", "/" + std::string(200, 'a'), "https://evil.example/"}) {
        Call run;
        run("main", "open_site", {{"path", bad}});
        EXPECT_EQ(run.out.error, "Not a Tarvel page.") << bad;
        EXPECT_TRUE(run.f.calls.empty());
    }
}

TEST(Commands, WindowCommandsReachThePlatform) {
    Call show;
    show("main", "orb_show", {{"show", true}});
    EXPECT_EQ(show.out.value, Json(true));
    Call expand;
    expand("orb", "orb_expand", {{"expanded", true}});
    EXPECT_EQ(expand.f.calls, std::vector<std::string>{"orbExpand"});
    // Both windows may bring up the main one, and null arguments do for a command that needs none.
    for (const char* window : {"main", "orb"}) {
        Call run;
        run(window, "show_main", nullptr);
        EXPECT_TRUE(run.out.ok);
        EXPECT_EQ(run.f.calls, std::vector<std::string>{"showMain"});
    }
}

TEST(Commands, MidiSendPassesOnlyAWholeMessage) {
    Call ok;
    ok("main", "midi_send", {{"port", "Box 2"}, {"data", {0x90, 36, 127}}});
    EXPECT_TRUE(ok.out.ok);
    EXPECT_EQ(ok.f.calls, std::vector<std::string>{"midiSend"});
    EXPECT_EQ(ok.f.port, "Box 2");
    EXPECT_EQ(ok.f.midi, (std::vector<std::uint8_t>{0x90, 36, 127}));

    // Text in place of a list fails as an argument, before the MIDI rules apply. 0xF0, 1, 0xF7 is
    // refused as system-exclusive although 0xF7 is not below 128 either. 0x80 in second place is
    // 128, just over the largest data byte, and 36 in first place is no status byte. Binary data
    // is held to the same length as a list.
    const struct {
        Json data;
        const char* error;
    } cases[] = {
        {Json::array(), "A MIDI message is 1 to 3 bytes."},
        {{0x90, 36, 127, 0}, "A MIDI message is 1 to 3 bytes."},
        {Json::binary(std::vector<std::uint8_t>(2000, 0x90)), "A MIDI message is 1 to 3 bytes."},
        {{0xF0, 1, 0xF7}, "System-exclusive messages are not sent."},
        {{0x90, 0x80, 1}, "A MIDI data byte is below 128."},
        {{36, 127}, "A MIDI message starts with a status byte."},
        {"abc", "The argument data of midi_send must be a list of byte values 0-255."},
    };
    for (const auto& c : cases) {
        Call run;
        run("main", "midi_send", {{"port", "Box"}, {"data", c.data}});
        EXPECT_EQ(run.answers, 1);
        EXPECT_EQ(run.out.error, c.error) << c.data.dump();
        EXPECT_TRUE(run.f.calls.empty());
    }
    // The port has no default, so leaving it out is an error of its own.
    Call noPort;
    noPort("main", "midi_send", {{"data", {0xF8}}});
    EXPECT_EQ(noPort.out.error, "Missing argument port for midi_send.");
}

TEST(Commands, StartAtLogInAndQuit) {
    Call get;
    get("main", "autostart_get", nullptr);
    EXPECT_EQ(get.out.value, Json(false));
    Call on;
    on("main", "autostart_set", {{"on", true}});
    EXPECT_EQ(on.out.value, Json(true));
    EXPECT_EQ(on.f.calls, std::vector<std::string>{"autostartOn"});
    Call refused;
    // Must be set before the run, as setAutostart is called within it. Its text goes to the page
    // unchanged, and the outcome is a failure.
    refused.f.autostartError = "The start at log-in could not be turned on: Permission denied";
    refused("main", "autostart_set", {{"on", true}});
    EXPECT_FALSE(refused.out.ok);
    EXPECT_EQ(refused.out.error, refused.f.autostartError);
    Call bad;
    bad("main", "autostart_set", {{"on", "yes"}});
    EXPECT_FALSE(bad.out.ok);
    EXPECT_TRUE(bad.f.calls.empty());
    Call quit;
    // The page still gets its one reply to quit. The same command from the orb window is refused
    // below.
    quit("main", "quit", nullptr);
    EXPECT_TRUE(quit.out.ok);
    EXPECT_EQ(quit.answers, 1);
    EXPECT_EQ(quit.f.calls, std::vector<std::string>{"quit"});
    Call fromOrb;
    fromOrb("orb", "quit", nullptr);
    EXPECT_FALSE(fromOrb.out.ok);
    EXPECT_TRUE(fromOrb.f.calls.empty());
}

}  // namespace
}  // namespace lumora
