#pragma once

#include <optional>
#include <string>
#include <vector>

struct ParsedAppOptions;

// The command line of the application: the MIDI system it runs on, the demonstration mode on a
// simulated vezurozer, the quit once ready (for scripted runs), help and version. Any thread.
struct AppOptions {
    // The simulated vezurozer of the demonstration mode, by model.
    enum class DemoModel { qor10, qor10Wireless, qor30Wireless, acoustic };
    // Which MIDI system runs: the desktop's sequencer when it opens (else the in-process one,
    // saying why), the sequencer or nothing, or the in-process one with no device.
    enum class Midi { automatic, alsa, virtualSystem };

    std::optional<DemoModel> demo;
    Midi midi = Midi::automatic;
    bool quitWhenReady = false;
    bool help = false;
    bool version = false;

    // The options of the arguments after the program name, or the reason they are refused (an
    // unknown or repeated option, a value an option does not take, a demo mixed with a MIDI
    // system other than the in-process one).
    static ParsedAppOptions parse(const std::vector<std::string>& arguments);

    // The help text, every option with what it does.
    static std::string usage(const std::string& program);
    // The option's value text of a model ("qor30-wireless").
    static const char* demoModelName(DemoModel model);
};

// The options, or why the arguments were refused.
struct ParsedAppOptions {
    std::optional<AppOptions> options;
    std::string error;
};
