/*
 * Dispatches the page's commands through one table that holds each command's name, argument shape,
 * permitted windows and handler. runCommand finds the row, checks the window and then the
 * arguments, and only then calls the handler, which cleans the values and passes them to
 * Facilities. Handlers rely on that order: they read required arguments without testing for them
 * again. The answer goes back through the Reply, either at once or later from the facility that
 * was given it.
 */
#include "commands.hpp"

#include <cctype>
#include <cmath>
#include <utility>

#include "midi_message.hpp"
#include "page_policy.hpp"
#include "save_name.hpp"
#include "site_path.hpp"
#include "text.hpp"
#include "tray_digit.hpp"

namespace lumora {
namespace {

// The shapes an argument can be checked against. A new kind needs a case in both matches and
// kindText, which otherwise fall through to a refusal with an empty description.
enum class Kind { Text, TextOrNull, Bool, Unsigned, Bytes };

// An optional argument may be left out, but one that is present must still match its kind, so an
// explicit null is refused for an optional Text.
struct ArgSpec {
    std::string_view name;
    Kind kind;
    bool optional = false;
};

// What a handler gets: the page's arguments, already checked against its row's shape.
struct Call {
    // These members are references and a view, good only while the handler runs. Whatever answers
    // later must hold its own copy of the reply.
    Facilities& f;
    std::string_view siteOrigin;
    const Json& args;
    const Reply& reply;
};

// One command: its name, the shape of its arguments, the windows that may call it, and what it
// does once the arguments are checked. Adding a command is one row here plus its facility.
struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;
    // A mask of kMainWindow and kOrbWindow; show_main carries both bits.
    unsigned windows;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from the Call.
    void (*run)(const Call&);
};

// Declared ahead because the table below names these handlers before their bodies appear.
void runNotify(const Call& c);
void runNotifyClose(const Call& c);
void runAsk(const Call& c);
void runSaveFile(const Call& c);
void runTrayState(const Call& c);
void runOpenSite(const Call& c);
void runMidiSend(const Call& c);
void runAutostartSet(const Call& c);
void runQuit(const Call& c);

const std::vector<CommandRow>& commandRows() {
    // Built on the first call and never changed afterwards, so the row pointers from findRow stay
    // valid while the program runs.
    static const std::vector<CommandRow> rows{
        {"notify",
         {{"title", Kind::Text},
          {"body", Kind::Text},
          {"tag", Kind::Text, true},
          {"urgent", Kind::Bool, true},
          {"actions", Kind::Text, true}},
         kMainWindow,
         runNotify},
        {"notify_close", {{"tag", Kind::Text}}, kMainWindow, runNotifyClose},
        {"ask",
         {{"text", Kind::Text},
          {"ok", Kind::Text, true},
          {"cancel", Kind::Text, true},
          {"cancel_default", Kind::Bool, true}},
         kMainWindow,
         runAsk},
        {"save_file", {{"name", Kind::Text}, {"data", Kind::Bytes}}, kMainWindow, runSaveFile},
        {"orb_show", {{"show", Kind::Bool}}, kMainWindow,
         [](const Call& c) { c.reply(c.f.orbShow(c.args.at("show").get<bool>())); }},
        {"orb_expand", {{"expanded", Kind::Bool}}, kOrbWindow,
         [](const Call& c) { c.reply(c.f.orbExpand(c.args.at("expanded").get<bool>())); }},
        {"tray_state",
         {{"colour", Kind::TextOrNull},
          {"count", Kind::Unsigned},
          {"tip", Kind::Text},
          {"key", Kind::Text, true},
          {"offline", Kind::Bool, true}},
         kMainWindow,
         runTrayState},
        {"open_site", {{"path", Kind::Text}}, kMainWindow, runOpenSite},
        {"show_main", {}, kMainWindow | kOrbWindow,
         [](const Call& c) {
             c.f.showMain();
             c.reply(Outcome::success());
         }},
        {"relay_allow", {{"origin", Kind::Text}}, kMainWindow,
         [](const Call& c) { c.f.allowRelay(c.args.at("origin").get<std::string>(), c.reply); }},
        {"use_site", {{"site", Kind::Text}}, kMainWindow,
         [](const Call& c) { c.reply(c.f.useSite(c.args.at("site").get<std::string>())); }},
        {"midi_open", {}, kMainWindow, [](const Call& c) { c.f.midiOpen(c.reply); }},
        {"midi_send", {{"port", Kind::Text}, {"data", Kind::Bytes}}, kMainWindow, runMidiSend},
        {"autostart_get", {}, kMainWindow,
         [](const Call& c) { c.reply(Outcome::success(c.f.autostartOn())); }},
        {"autostart_set", {{"on", Kind::Bool}}, kMainWindow, runAutostartSet},
        {"quit", {}, kMainWindow, runQuit},
    };
    return rows;
}

// Compares whole names, case included, and gives null for a name that has no row.
const CommandRow* findRow(std::string_view name) {
    for (const auto& r : commandRows()) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

const char* kindText(Kind k) {
    switch (k) {
        case Kind::Text:
            return "text";
        case Kind::TextOrNull:
            return "text or null";
        case Kind::Bool:
            return "a boolean";
        case Kind::Unsigned:
            return "an unsigned integer";
        case Kind::Bytes:
            return "a list of byte values 0-255";
    }
    return "";
}

// Accepts a whole number however the JSON holds it: 3 and 3.0 both pass, while -1 and 3.5 do not.
bool isUnsigned(const Json& v) {
    if (v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The upper bound is 2 to the power 53, up to which a double holds every whole number
        // exactly. It also keeps the cast in unsignedOf within range, and a NaN fails the first
        // comparison.
        return d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d;
    }
    return false;
}

// Call only on a value that isUnsigned accepted: a negative or fractional number would be
// converted without complaint, and a non-number makes get throw.
std::uint64_t unsignedOf(const Json& v) {
    if (v.is_number_float()) return static_cast<std::uint64_t>(v.get<double>());
    return v.get<std::uint64_t>();
}

// A binary value already consists of bytes and passes at once, while an array is checked element
// by element.
bool isBytes(const Json& v) {
    if (v.is_binary()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        // The kind is tested first, so unsignedOf is not reached for a string or a nested list,
        // where it would throw.
        if (!isUnsigned(e) || unsignedOf(e) > 255) return false;
    }
    return true;
}

bool matches(const Json& v, Kind k) {
    switch (k) {
        case Kind::Text:
            return v.is_string();
        case Kind::TextOrNull:
            return v.is_string() || v.is_null();
        case Kind::Bool:
            return v.is_boolean();
        case Kind::Unsigned:
            return isUnsigned(v);
        case Kind::Bytes:
            return isBytes(v);
    }
    return false;
}

// Size first, without touching the bytes, so an oversized file is refused before any copy.
std::size_t byteCount(const Json& v) {
    if (v.is_binary()) {
        const auto& b = v.get_binary();
        // The marker value is itself empty, so its real size would pass a limit check. Reporting
        // one byte over the save limit makes runSaveFile refuse it.
        if (b.has_subtype() && b.subtype() == kOversizeBytes) return kMaxSaveBytes + 1;
        return b.size();
    }
    return v.size();
}

// Expects a value that isBytes accepted, so each element is at most 255 and the narrowing cast
// loses nothing. The result is a copy in either form.
std::vector<std::uint8_t> bytesOf(const Json& v) {
    if (v.is_binary()) return v.get_binary();
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(static_cast<std::uint8_t>(unsignedOf(e)));
    return out;
}

// Throws when the argument is missing or is not text, so optional arguments need a contains test
// before this call.
std::string str(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

// The page's words for the question's buttons, where it gave any.
AskButtons askButtons(const Json& args) {
    AskButtons b;
    const auto label = [&](const char* name, std::string& into) {
        if (!args.contains(name)) return;
        std::string text = cleanText(str(args, name), kMaxButtonLabel);
        // A label of spaces alone counts as empty too, so it leaves the default from AskButtons in
        // place.
        if (text.find_first_not_of(' ') != std::string::npos) into = std::move(text);
    };
    label("ok", b.ok);
    label("cancel", b.cancel);
    // A missing flag reads as false.
    b.cancelDefault = args.contains("cancel_default") && args.at("cancel_default").get<bool>();
    return b;
}

// A tag is the page's own short name for a notification ("sig:call"): nothing else is taken.
bool validTag(const std::string& tag) {
    // The limit counts bytes, which here equals characters once the loop below has let only
    // single-byte ones through.
    if (tag.empty() || tag.size() > 64) return false;
    // The unsigned type matters: std::isalnum is undefined for the negative values a plain char
    // can hold.
    for (unsigned char c : tag) {
        if (!(std::isalnum(c) || c == ':' || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

// All checks come before notifyWith, so a refused request shows nothing and is answered exactly
// once.
void runNotify(const Call& c) {
    const Json& args = c.args;
    NoticeOptions o;
    if (args.contains("tag")) {
        o.tag = str(args, "tag");
        if (!validTag(o.tag)) return c.reply(Outcome::failure("The notification tag is not valid."));
    }
    o.urgent = args.contains("urgent") && args.at("urgent").get<bool>();
    if (args.contains("actions")) o.actions = str(args, "actions");
    // An absent actions argument leaves the empty string, which is accepted and means no buttons
    // were asked for.
    if (o.actions != "" && o.actions != "answer" && o.actions != "show") {
        return c.reply(Outcome::failure("Unknown notification actions " + o.actions + "."));
    }
    // The tag may be left out only when there are no actions: "show" without a tag is refused, and
    // so is "answer".
    if ((o.actions == "answer" || o.actions == "show") && o.tag.empty()) {
        return c.reply(Outcome::failure("A notification with actions needs a tag."));
    }
    c.f.notifyWith(cleanText(str(args, "title"), 120), cleanText(str(args, "body"), 300), o,
                   c.reply);
}

void runNotifyClose(const Call& c) {
    const std::string tag = str(c.args, "tag");
    if (!validTag(tag)) return c.reply(Outcome::failure("The notification tag is not valid."));
    // closeNotice reports nothing back, so the page gets success whether or not a notification had
    // this tag.
    c.f.closeNotice(tag);
    c.reply(Outcome::success());
}

// Both buttons count as success: the page gets true or false as the value, and a cancelled
// question is not an error.
void runAsk(const Call& c) {
    // The lambda below captures a copy of the reply, since the answer may come after this Call has
    // gone.
    const Reply& reply = c.reply;
    c.f.ask(firstCodePoints(str(c.args, "text"), 2000), askButtons(c.args),
            [reply](bool ok) { reply(Outcome::success(ok)); });
}

void runSaveFile(const Call& c) {
    const Json& data = c.args.at("data");
    // Counted before bytesOf runs, because that call copies the whole file.
    if (byteCount(data) > kMaxSaveBytes) {
        return c.reply(Outcome::failure("The file is too large to save."));
    }
    c.f.saveFile(cleanSaveName(str(c.args, "name")), bytesOf(data), c.reply);
}

void runTrayState(const Call& c) {
    const Json& args = c.args;
    const Json& col = args.at("colour");
    // A null colour is passed on as no value; matches has already limited the argument to text or
    // null.
    const auto colour = parseColour(
        col.is_string() ? std::optional<std::string_view>(col.get_ref<const std::string&>())
                        : std::nullopt);
    const auto digit = args.contains("key") ? trayDigit(str(args, "key")) : std::nullopt;
    // Sent on each call, with a missing flag read as false, so a page that leaves out offline
    // clears an earlier lost state.
    c.f.trayLinkLost(args.contains("offline") && args.at("offline").get<bool>());
    // The digit is dropped when there is no colour, as it is drawn into the coloured dot: key "3"
    // with no colour sends no digit.
    c.reply(c.f.trayState(colour, trayTooltip(str(args, "tip")),
                          trayTitle(unsignedOf(args.at("count"))), colour ? digit : std::nullopt));
}

void runOpenSite(const Call& c) {
    // Only the address siteUrl builds from the site's origin is opened; the page's text is not
    // handed to openUrl directly.
    const auto url = siteUrl(c.siteOrigin, str(c.args, "path"));
    if (!url) return c.reply(Outcome::failure(kNotSitePage));
    c.f.openUrl(*url, c.reply);
}

void runMidiSend(const Call& c) {
    const Json& data = c.args.at("data");
    // Longer ones are refused unread.
    if (byteCount(data) > 3) return c.reply(Outcome::failure(kMidiLengthError));
    // The length check above bounds this copy to three bytes. midiMessageError then judges the
    // content, and an empty text means the message may be sent.
    std::vector<std::uint8_t> bytes = bytesOf(data);
    const std::string error = midiMessageError(bytes);
    if (!error.empty()) return c.reply(Outcome::failure(error));
    c.f.midiSend(str(c.args, "port"), std::move(bytes), c.reply);
}

void runAutostartSet(const Call& c) {
    const std::string error = c.f.setAutostart(c.args.at("on").get<bool>());
    // On success the state is read back from the facility instead of repeating the request, so the
    // page learns what is actually set.
    c.reply(error.empty() ? Outcome::success(c.f.autostartOn()) : Outcome::failure(error));
}

void runQuit(const Call& c) {
    // Answered first: the page's call must not be left waiting on a process that ends.
    c.reply(Outcome::success());
    c.f.quitApp();
}

}  // namespace

// An unknown command gives 0, a mask that no window's bit can match.
unsigned commandWindows(std::string_view command) {
    const CommandRow* row = findRow(command);
    return row ? row->windows : 0;
}

// Each refusal returns after a single reply, so the handler runs only when every check has passed.
// The name is looked up first, which lets an unknown command and a forbidden one get different
// messages.
void runCommand(Facilities& f, std::string_view siteOrigin, std::string_view window,
                std::string_view command, const Json& args, const Reply& reply) {
    const CommandRow* row = findRow(command);
    const std::string cmd(command);
    if (!row) return reply(Outcome::failure("Unknown command " + cmd + "."));
    if (!commandAllowed(window, command)) {
        return reply(Outcome::failure("The command " + cmd + " is not allowed in this window."));
    }
    // Null stands for no arguments, but only where the row lists none: quit accepts null, while
    // autostart_set needs an object.
    if (!args.is_object() && !(args.is_null() && row->args.empty())) {
        return reply(Outcome::failure("The arguments of " + cmd + " must be an object."));
    }
    // Goes through the row's list, not the page's object, so extra arguments are neither refused
    // nor reported.
    for (const auto& a : row->args) {
        const std::string name(a.name);
        if (!args.contains(name)) {
            if (a.optional) continue;
            return reply(Outcome::failure("Missing argument " + name + " for " + cmd + "."));
        }
        if (!matches(args.at(name), a.kind)) {
            return reply(Outcome::failure("The argument " + name + " of " + cmd + " must be " +
                                          kindText(a.kind) + "."));
        }
    }
    // The Call is a temporary that ends when the handler returns, so a handler must not keep a
    // reference to it.
    row->run(Call{f, siteOrigin, args, reply});
}

}  // namespace lumora
