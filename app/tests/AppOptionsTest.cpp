/*
 * Checks the parsing of the program's command line from a table: each row pairs an argument vector
 * with the options it must give or with a part of the error it must raise. A row goes through
 * AppOptions::parse once and takes one of two paths, chosen by whether its error is null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppOptions.h"

namespace {

using Demo = AppOptions::DemoModel;
using Midi = AppOptions::Midi;

TEST(AppOptionsTest, argumentVectorsGiveTheirOptionsOrTheUsageError) {
    struct Row {
        std::vector<std::string> arguments;
        std::optional<Demo> demo;
        Midi midi;
        bool quitWhenReady;
        const char* error;  // a part of the error text; null when the arguments are taken
    };
    // A demonstration brings the virtual MIDI system with it: "--demo" alone expects
    // virtualSystem, while an empty command line expects automatic. Naming "--midi=virtual" beside
    // it is accepted, "--midi=alsa" is refused. In rows with an error the demo, midi and
    // quitWhenReady columns are only fillers, since the loop never compares them.
    const Row rows[] = {
        {{}, std::nullopt, Midi::automatic, false, nullptr},
        {{"--demo"}, Demo::qor30Wireless, Midi::virtualSystem, false, nullptr},
        {{"--demo=qor10"}, Demo::qor10, Midi::virtualSystem, false, nullptr},
        {{"--demo=qor10-wireless"}, Demo::qor10Wireless, Midi::virtualSystem, false, nullptr},
        {{"--demo=qor30-wireless", "--quit-when-ready"}, Demo::qor30Wireless, Midi::virtualSystem, true, nullptr},
        {{"--demo=acoustic"}, Demo::acoustic, Midi::virtualSystem, false, nullptr},
        {{"--demo", "--midi=virtual"}, Demo::qor30Wireless, Midi::virtualSystem, false, nullptr},
        {{"--midi=auto"}, std::nullopt, Midi::automatic, false, nullptr},
        {{"--midi=alsa"}, std::nullopt, Midi::alsa, false, nullptr},
        {{"--midi=virtual"}, std::nullopt, Midi::virtualSystem, false, nullptr},
        {{"--demo=qor20"}, std::nullopt, Midi::automatic, false, "unknown demo model \"qor20\""},
        {{"--demo="}, std::nullopt, Midi::automatic, false, "unknown demo model"},
        {{"--midi=jack"}, std::nullopt, Midi::automatic, false, "--midi takes one of auto|alsa|virtual"},
        {{"--midi"}, std::nullopt, Midi::automatic, false, "--midi takes one of"},
        {{"--demo", "--midi=alsa"}, std::nullopt, Midi::automatic, false, "only on the virtual MIDI system"},
        {{"--demo", "--demo=acoustic"}, std::nullopt, Midi::automatic, false, "--demo is given twice"},
        {{"--midi=alsa", "--midi=alsa"}, std::nullopt, Midi::automatic, false, "--midi is given twice"},
        {{"--quit-when-ready=yes"}, std::nullopt, Midi::automatic, false, "takes no value"},
        {{"--fullscreen"}, std::nullopt, Midi::automatic, false, "unknown option \"--fullscreen\""},
        {{"demo"}, std::nullopt, Midi::automatic, false, "unknown option \"demo\""},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const auto& argument : row.arguments) line += argument + " ";
        // Names the row's arguments in each failure below, which would otherwise point at the same
        // line for every row.
        SCOPED_TRACE(line);
        const ParsedAppOptions parsed = AppOptions::parse(row.arguments);
        if (row.error != nullptr) {
            // A refusal must leave the options empty as well as give the text, so no half-parsed
            // result comes back.
            EXPECT_FALSE(parsed.options);
            EXPECT_NE(parsed.error.find(row.error), std::string::npos) << parsed.error;
            continue;
        }
        // Asserted rather than expected, because the lines below dereference the optional; a
        // refused row therefore ends the whole test.
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->demo, row.demo);
        EXPECT_EQ(parsed.options->midi, row.midi);
        EXPECT_EQ(parsed.options->quitWhenReady, row.quitWhenReady);
    }
}

}  // namespace
