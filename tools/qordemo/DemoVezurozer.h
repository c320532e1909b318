#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QorSimulator.h"

class VirtualMidiService;

// A vezurozer for the demonstration mode and the end-to-end tests: a simulated vezurozer of the
// chosen model, plugged into a virtual MIDI service, whose five slots and current preset are
// device state streams that the preset-to-stream builder makes from the family's own model
// definitions (the shipped resource folder), under preset names of our own. Its symbol table
// holds the family's names, so the engine fetches it from the device; its editor state (models
// and values of each block) is that of the current preset. Unplugged when it goes.
//
// Build it before the engine starts: the streams are made with a converting engine of its own,
// gone again when the constructor returns. Made and destroyed on one thread.
class DemoVezurozer {
public:
    // One preset as the demonstration gives it: its name, the model of each preset group and
    // the amplifier's gain.
    struct Preset {
        std::string name;
        std::string amp;
        std::string modulation;
        std::string echo;
        std::string reverb;
        double gain = 0.5;
    };
    // The slot the vezurozer is editing at start.
    static constexpr unsigned currentSlot = 1;

    // Throws std::runtime_error when the resource folder's models do not give the presets, and
    // std::logic_error (leaving the running engine alone) when an engine already runs.
    DemoVezurozer(std::shared_ptr<VirtualMidiService> service, QorSimulator::Model model,
                  const std::string& resourceFolder);
    ~DemoVezurozer();
    DemoVezurozer(const DemoVezurozer&) = delete;
    DemoVezurozer& operator=(const DemoVezurozer&) = delete;

    // The five presets of a model family (the acoustic one or the others), slot by slot.
    static const std::vector<Preset>& presets(QorSimulator::Model model);

    // Reads the name a preset object carries (the text record 0 of its preset section), as a
    // vezurozer does when the host writes the object into a slot or into its edit buffer.
    static QorSimulator::ObjectNameReader presetNameReader();

    QorSimulator& simulator() { return *simulator_; }
    // The family's symbol table image the streams are written against.
    const std::vector<uint8_t>& symbolTableImage() const { return symbolTable_; }

private:
    std::unique_ptr<QorSimulator> simulator_;
    std::vector<uint8_t> symbolTable_;
};
