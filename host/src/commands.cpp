#include "commands.hpp"

#include <array>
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

enum class Kind { Text, TextOrNull, Bool, Unsigned, Bytes };

struct ArgSpec {
    std::string_view name;
    Kind kind;
    bool optional = false;
};

struct CommandShape {
    std::string_view name;
    std::vector<ArgSpec> args;
};

const std::vector<CommandShape>& commandShapes() {
    static const std::vector<CommandShape> shapes{
        {"notify",
         {{"title", Kind::Text},
          {"body", Kind::Text},
          {"tag", Kind::Text, true},
          {"urgent", Kind::Bool, true},
          {"actions", Kind::Text, true}}},
        {"notify_close", {{"tag", Kind::Text}}},
        {"ask",
         {{"text", Kind::Text},
          {"ok", Kind::Text, true},
          {"cancel", Kind::Text, true},
          {"cancel_default", Kind::Bool, true}}},
        {"save_file", {{"name", Kind::Text}, {"data", Kind::Bytes}}},
        {"orb_show", {{"show", Kind::Bool}}},
        {"orb_expand", {{"expanded", Kind::Bool}}},
        {"tray_state",
         {{"colour", Kind::TextOrNull},
          {"count", Kind::Unsigned},
          {"tip", Kind::Text},
          {"key", Kind::Text, true},
          {"offline", Kind::Bool, true}}},
        {"open_site", {{"path", Kind::Text}}},
        {"show_main", {}},
        {"relay_allow", {{"origin", Kind::Text}}},
        {"use_site", {{"site", Kind::Text}}},
        {"midi_open", {}},
        {"midi_send", {{"port", Kind::Text}, {"data", Kind::Bytes}}},
        {"autostart_get", {}},
        {"autostart_set", {{"on", Kind::Bool}}},
        {"quit", {}},
    };
    return shapes;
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

bool isUnsigned(const Json& v) {
    if (v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d;
    }
    return false;
}

std::uint64_t unsignedOf(const Json& v) {
    if (v.is_number_float()) return static_cast<std::uint64_t>(v.get<double>());
    return v.get<std::uint64_t>();
}

bool isBytes(const Json& v) {
    if (v.is_binary()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v) {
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
        if (b.has_subtype() && b.subtype() == kOversizeBytes) return kMaxSaveBytes + 1;
        return b.size();
    }
    return v.size();
}

std::vector<std::uint8_t> bytesOf(const Json& v) {
    if (v.is_binary()) return v.get_binary();
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(static_cast<std::uint8_t>(unsignedOf(e)));
    return out;
}

std::string str(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

// The page's words for the question's buttons, where it gave any.
AskButtons askButtons(const Json& args) {
    AskButtons b;
    const auto label = [&](const char* name, std::string& into) {
        if (!args.contains(name)) return;
        std::string text = cleanText(str(args, name), kMaxButtonLabel);
        if (text.find_first_not_of(' ') != std::string::npos) into = std::move(text);
    };
    label("ok", b.ok);
    label("cancel", b.cancel);
    b.cancelDefault = args.contains("cancel_default") && args.at("cancel_default").get<bool>();
    return b;
}

// A tag is the page's own short name for a notification ("sig:call"): nothing else is taken.
bool validTag(const std::string& tag) {
    if (tag.empty() || tag.size() > 64) return false;
    for (unsigned char c : tag) {
        if (!(std::isalnum(c) || c == ':' || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

}  // namespace

void runCommand(Facilities& f, std::string_view siteOrigin, std::string_view window,
                std::string_view command, const Json& args, const Reply& reply) {
    const CommandShape* shape = nullptr;
    for (const auto& s : commandShapes()) {
        if (s.name == command) shape = &s;
    }
    const std::string cmd(command);
    if (!shape) return reply(Outcome::failure("Unknown command " + cmd + "."));
    if (!commandAllowed(window, command)) {
        return reply(Outcome::failure("The command " + cmd + " is not allowed in this window."));
    }
    if (!args.is_object() && !(args.is_null() && shape->args.empty())) {
        return reply(Outcome::failure("The arguments of " + cmd + " must be an object."));
    }
    for (const auto& a : shape->args) {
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

    if (command == "notify") {
        NoticeOptions o;
        if (args.contains("tag")) {
            o.tag = str(args, "tag");
            if (!validTag(o.tag)) return reply(Outcome::failure("The notification tag is not valid."));
        }
        o.urgent = args.contains("urgent") && args.at("urgent").get<bool>();
        if (args.contains("actions")) o.actions = str(args, "actions");
        if (o.actions != "" && o.actions != "answer" && o.actions != "show") {
            return reply(Outcome::failure("Unknown notification actions " + o.actions + "."));
        }
        if ((o.actions == "answer" || o.actions == "show") && o.tag.empty()) {
            return reply(Outcome::failure("A notification with actions needs a tag."));
        }
        f.notifyWith(cleanText(str(args, "title"), 120), cleanText(str(args, "body"), 300), o,
                     reply);
    } else if (command == "notify_close") {
        const std::string tag = str(args, "tag");
        if (!validTag(tag)) return reply(Outcome::failure("The notification tag is not valid."));
        f.closeNotice(tag);
        reply(Outcome::success());
    } else if (command == "ask") {
        f.ask(firstCodePoints(str(args, "text"), 2000), askButtons(args),
              [reply](bool ok) { reply(Outcome::success(ok)); });
    } else if (command == "save_file") {
        const Json& data = args.at("data");
        if (byteCount(data) > kMaxSaveBytes) {
            return reply(Outcome::failure("The file is too large to save."));
        }
        f.saveFile(cleanSaveName(str(args, "name")), bytesOf(data), reply);
    } else if (command == "orb_show") {
        reply(f.orbShow(args.at("show").get<bool>()));
    } else if (command == "orb_expand") {
        reply(f.orbExpand(args.at("expanded").get<bool>()));
    } else if (command == "tray_state") {
        const Json& c = args.at("colour");
        const auto colour = parseColour(
            c.is_string() ? std::optional<std::string_view>(c.get_ref<const std::string&>())
                          : std::nullopt);
        const auto digit = args.contains("key") ? trayDigit(str(args, "key")) : std::nullopt;
        f.trayLinkLost(args.contains("offline") && args.at("offline").get<bool>());
        reply(f.trayState(colour, trayTooltip(str(args, "tip")),
                          trayTitle(unsignedOf(args.at("count"))), colour ? digit : std::nullopt));
    } else if (command == "open_site") {
        const auto url = siteUrl(siteOrigin, str(args, "path"));
        if (!url) return reply(Outcome::failure(kNotSitePage));
        f.openUrl(*url, reply);
    } else if (command == "show_main") {
        f.showMain();
        reply(Outcome::success());
    } else if (command == "relay_allow") {
        f.allowRelay(str(args, "origin"), reply);
    } else if (command == "use_site") {
        reply(f.useSite(str(args, "site")));
    } else if (command == "midi_open") {
        f.midiOpen(reply);
    } else if (command == "midi_send") {
        const Json& data = args.at("data");
        // Longer ones are refused unread.
        if (byteCount(data) > 3) return reply(Outcome::failure(kMidiLengthError));
        std::vector<std::uint8_t> bytes = bytesOf(data);
        const std::string error = midiMessageError(bytes);
        if (!error.empty()) return reply(Outcome::failure(error));
        f.midiSend(str(args, "port"), std::move(bytes), reply);
    } else if (command == "autostart_get") {
        reply(Outcome::success(f.autostartOn()));
    } else if (command == "autostart_set") {
        const bool on = args.at("on").get<bool>();
        const std::string error = f.setAutostart(on);
        reply(error.empty() ? Outcome::success(f.autostartOn()) : Outcome::failure(error));
    } else if (command == "quit") {
        // Answered first: the page's call must not be left waiting on a process that ends.
        reply(Outcome::success());
        f.quitApp();
    }
}

}  // namespace lumora
