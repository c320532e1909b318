/*
 * Loads preset text into a temporary preset for the given device, then converts that preset to
 * stream bytes against the symbol table. The optional rename falls between the two steps, so that
 * it replaces the name the text brought in.
 */
#include "PresetDeviceData.h"

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "SymbolTable.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

std::vector<uint8_t> presetDeviceData(uint32_t midiDeviceId, uint32_t deviceVersion,
                                      const std::vector<uint8_t>& symbolTable,
                                      const std::string& presetText, const std::string& name) {
    SymbolTable table;
    if (table.attach(symbolTable.data(), symbolTable.size(), true) != 0) {
        return {};
    }
    EditorLibrarianPreset preset(midiDeviceId, deviceVersion);
    // Only a negative import result is a failure, whereas the table and the conversion must return
    // exactly zero.
    if (preset.importFromText(presetText.data(), presetText.size(), 1, 0) < 0) {
        return {};
    }
    if (!name.empty()) {
        preset.setParamValue(ZqVariant(int32_t{2}), ZqVariant("name"), ZqVariant(name.c_str()));
    }
    const DeviceDataContext context{midiDeviceId, deviceVersion, &table};
    ZqBuffer out;
    if (preset.toDeviceData(&context, &out, nullptr) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}
