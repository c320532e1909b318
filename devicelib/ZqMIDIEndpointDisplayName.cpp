/*
 * Climbs from an endpoint through its entity to the device, then joins the two names read. A step
 * that fails loses only its own part, so either name can stand alone.
 */
#include "ZqMIDIEndpointDisplayName.h"

#include <string>

#include "MidiPlatform.h"

namespace {

// Names are read into 127-byte fields, so at most 126 bytes of text survive; a cut never
// splits a UTF-8 sequence.
constexpr std::size_t kMaxNameBytes = 126;

bool readName(MIDIObjectRef object, std::string* name) {
    if (MIDIObjectGetStringProperty(object, kMIDIPropertyName, name) != noErr) {
        return false;
    }
    if (name->size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        // Index cut is the first byte dropped. If it continues a character, the cut moves back to
        // that character's lead byte: a three-byte character at 125 to 127 moves it from 126 to
        // 125.
        while (cut > 0 && (static_cast<uint8_t>((*name)[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name->resize(cut);
    }
    return true;
}

}  // namespace

ZqString ZqMIDIEndpointDisplayName(MIDIEndpointRef endpoint) {
    if (endpoint == 0) {
        return ZqString("");
    }
    std::string result;
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    if (MIDIEndpointGetEntity(endpoint, &entity) == noErr &&
        MIDIEntityGetDevice(entity, &device) == noErr) {
        if (!readName(device, &result)) {
            result.clear();
        }
    }
    std::string own;
    if (readName(endpoint, &own) && own != result && !own.empty()) {
        if (!result.empty()) {
            result += ":";
        }
        result += own;
    }
    return ZqString(result.c_str());
}
