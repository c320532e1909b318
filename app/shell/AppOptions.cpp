/*
 * Turns the command line into a set of options or a reason for refusing it, and writes the help
 * text. Two tables pair the words a user types with enum values, and the parser's lookups and its
 * refusal messages read the same tables. Parsing takes the arguments once from left to right and
 * stops at the first one it refuses. The demo and the MIDI system are compared only after the last
 * argument, so their order on the command line makes no difference.
 */
#include "AppOptions.h"

#include <array>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, AppOptions::DemoModel>, 4> demoModels = {{
    {"qor10", AppOptions::DemoModel::qor10},
    {"qor10-wireless", AppOptions::DemoModel::qor10Wireless},
    {"qor30-wireless", AppOptions::DemoModel::qor30Wireless},
    {"acoustic", AppOptions::DemoModel::acoustic},
}};

constexpr std::array<std::pair<const char*, AppOptions::Midi>, 3> midiSystems = {{
    {"auto", AppOptions::Midi::automatic},
    {"alsa", AppOptions::Midi::alsa},
    {"virtual", AppOptions::Midi::virtualSystem},
}};

// Compares the whole text, case included, so "ALSA" or an empty text finds nothing and gives
// nullopt. The value is returned by copy, so the text may be a temporary.
template <typename Table>
std::optional<typename Table::value_type::second_type> lookUp(const Table& table, std::string_view text) {
    for (const auto& [name, value] : table) {
        if (text == name) return value;
    }
    return std::nullopt;
}

// Joins the names in table order with a bar between them: midiSystems gives "auto|alsa|virtual".
template <typename Table>
std::string choices(const Table& table) {
    std::string text;
    for (const auto& [name, value] : table) {
        text += text.empty() ? name : std::string("|") + name;
    }
    return text;
}

ParsedAppOptions refused(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

}  // namespace

// The result points at a string literal of the table, so the caller never frees it; a value the
// table lacks gives an empty string rather than null.
const char* AppOptions::demoModelName(DemoModel model) {
    for (const auto& [name, value] : demoModels) {
        if (value == model) return name;
    }
    return "";
}

ParsedAppOptions AppOptions::parse(const std::vector<std::string>& arguments) {
    AppOptions options;
    std::set<std::string> seen;
    // options.midi starts as automatic, so its value alone cannot tell "--midi=auto" from no
    // --midi at all.
    bool midiGiven = false;
    for (const std::string& argument : arguments) {
        const std::size_t equals = argument.find('=');
        // Without an equals sign, find gives npos and substr takes the whole argument.
        // "--demo=acoustic" splits into "--demo" and "acoustic", while "--demo=" has a value that
        // is present but empty, which is not the same as none.
        const std::string name = argument.substr(0, equals);
        const std::optional<std::string> value =
            equals == std::string::npos ? std::nullopt : std::optional<std::string>(argument.substr(equals + 1));
        // The prefix test lets a repeated "-h" through; "-h" and "--help" also count as two
        // different names.
        if (!seen.insert(name).second && name.rfind("--", 0) == 0) {
            return refused("the option " + name + " is given twice");
        }
        if (name == "--demo") {
            // A bare "--demo" takes the default model, but "--demo=" looks up the empty text and
            // is refused.
            const auto model = lookUp(demoModels, value.value_or("qor30-wireless"));
            if (!model) {
                // Reading *value is sound only because the default word is in demoModels: a failed
                // lookup means that a value was given. Renaming that model in the table means
                // changing the default too.
                return refused("unknown demo model \"" + *value + "\" (choose " + choices(demoModels) + ")");
            }
            options.demo = *model;
        } else if (name == "--midi") {
            const auto midi = value ? lookUp(midiSystems, *value) : std::nullopt;
            if (!midi) {
                return refused("--midi takes one of " + choices(midiSystems));
            }
            options.midi = *midi;
            midiGiven = true;
        } else if (name == "--quit-when-ready" || name == "--help" || name == "-h" || name == "--version") {
            if (value) {
                return refused("the option " + name + " takes no value");
            }
            if (name == "--quit-when-ready") options.quitWhenReady = true;
            if (name == "--help" || name == "-h") options.help = true;
            if (name == "--version") options.version = true;
        } else {
            return refused("unknown option \"" + argument + "\"");
        }
    }
    // The demonstration never meets a real vezurozer: it runs only on the in-process system.
    if (options.demo && midiGiven && options.midi != Midi::virtualSystem) {
        // Only alsa and automatic can reach this message, so two words cover it. An explicit
        // "--midi=auto" is refused with --demo, though leaving --midi out is accepted.
        return refused("--demo runs only on the virtual MIDI system, not with --midi=" +
                       std::string(options.midi == Midi::alsa ? "alsa" : "auto"));
    }
    if (options.demo) options.midi = Midi::virtualSystem;
    return {options, {}};
}

// The model list comes from demoModels, but the default model and the MIDI words are written out
// here and have to be kept in step with parse by hand.
std::string AppOptions::usage(const std::string& program) {
    return "Usage: " + program + " [option...]\n"
           "The editor and librarian of the Qor family of guitar vezurozers.\n"
           "\n"
           "  --demo[=MODEL]     run on a simulated vezurozer, no hardware needed; MODEL is one of\n"
           "                     " + choices(demoModels) + " (default qor30-wireless); its cloud is a\n"
           "                     simulated service inside the program: sign in as \"demo\" with the\n"
           "                     password \"qor-demo\"\n"
           "  --midi=SYSTEM      the MIDI system: auto (the ALSA sequencer when it opens, else the\n"
           "                     virtual one), alsa (the sequencer or nothing) or virtual (no devices);\n"
           "                     default auto\n"
           "  --quit-when-ready  quit as usual once the screens are built and the overlays hidden,\n"
           "                     or the licence agreement of a first start waits for its user\n"
           "                     (exit status 1 when that takes more than 60 s); at the agreement\n"
           "                     the engine is started offline beside it, and a refusal ends with 2\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Exit status: 0 after a quit, 1 when --quit-when-ready ran out of time, 2 when it cannot\n"
           "start: a bad option, resources that are missing or damaged or that the engine refuses,\n"
           "no display it can reach, or a MIDI system, demonstration vezurozer, demonstration\n"
           "cloud or demonstration folder that cannot start; 3 when Qor Dozore already runs for\n"
           "this user's settings or data, or when no lock can make sure that it does not.\n";
}
