/*
 * Answers a host's commands on an editor and a librarian channel from device state held in memory.
 * handle() either builds a refusal it was told to give or passes the payload to the channel's
 * command function, which checks it, changes the state and returns a reply with echoes and events.
 * Symbol indices in payloads are resolved through the symbol-table image, while assets and
 * parameters are stored by name. Other methods act as the device's own controls and return the
 * event to send, or read and set state directly. Public methods take lock_, which is not
 * recursive; those ending in Locked expect it held.
 */
#include "QorCommandDevice.h"

#include "QorSimFixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Bytes = QorCommandDevice::Bytes;
using DeviceValue = QorSimulator::DeviceValue;
using SymbolTableCheck = QorSimulator::Faults::SymbolTableCheck;

// Has three uses: the device level in place of a block, the current object in place of a slot, and
// the result of looking up a name that the symbol table lacks.
constexpr uint32_t kNoIndex = QorSimulator::kNoIndex;
// The status of a refusal decided here; on the wire it is FF FF FF FF. A refusal passed into
// handle() brings its own status instead.
constexpr int32_t kRefused = -1;
// The packed version of the default firmware 1.3.2.0.a.
constexpr uint32_t kDefaultVersionWord = 0x01320061;
constexpr std::size_t kDescriptorLength = 68;
// An impulse response's samples as commands 16 and 17 carry them, and its name in the descriptor.
constexpr std::size_t kImpulseResponseDataLength = 8192;
// What precedes the samples in command 17: slot 4, length 4, descriptor 68 and one more word 4,
// together 80.
constexpr std::size_t kImpulseRecordLength = 80;
constexpr std::size_t kDescriptorNameOffset = 8;
constexpr std::size_t kDescriptorNameLength = 32;
// The three words 0, 1, 0 ahead of an object's bytes, in replies to reads and in writes alike.
constexpr std::size_t kObjectPrefixLength = 12;
// Index and length, 8 bytes, plus the 12-byte object prefix.
constexpr std::size_t kWriteRecordLength = 20;
// Zero bytes that follow the status in the kGetObjectInfo reply, whether granted or refused.
constexpr std::size_t kObjectInfoUnused = 16;

// Editor commands.
enum : uint32_t {
    // Commands 1 to 4 have the same numbers on both channels, which lets symbolTableReply() serve
    // both.
    kGetVersion = 1,
    kGetSymbolTableSize = 2,
    kReadSymbolTable = 3,
    kVerifySymbolTable = 4,
    kReadWord = 5,
    kReadWordArray = 6,
    kGetBlockAsset = 7,
    kSetBlockAsset = 8,
    kGetParam = 9,
    kSetParam = 10,
    kGetGlobalParam = 11,
    kSetGlobalParam = 12,
    kGetSystemSetting = 13,
    kSetSystemSetting = 14,
    kGetModifiedState = 15,
};

// Librarian commands (1 to 4 as on the editor).
enum : uint32_t {
    // From 5 on a number means something only together with its channel: 5 reads a word on the
    // editor but counts presets here.
    kGetPresetCount = 5,
    kGetObjectName = 6,
    kGetToneId = 7,
    kGetChangeStamp = 8,
    kMoveObject = 10,
    kGetObjectSize = 11,
    kReadObject = 12,
    kWriteObject = 13,
    kSelectPreset = 14,
    kGetObjectInfo = 15,
    kReadImpulseResponse = 16,
    kWriteImpulseResponse = 17,
    kGetImpulseResponseInfo = 18,
    kGetImpulseResponseName = 23,
    kRenameImpulseResponse = 24,
};

// Event types.
enum : uint32_t {
    // Payloads by type: kPresetChanged has two values, kAssetChanged two symbol indices,
    // kParamChanged two symbol indices and a value, the last two an index and a value.
    kPresetChanged = 2,
    kAssetChanged = 3,
    kParamChanged = 4,
    kGlobalChanged = 5,
    kSettingChanged = 6,
};

// System settings that the device derives from its state.
constexpr uint32_t kPresetIndexSetting = 0;
// Lives in modified_, so settingLocked() and each setter treat it apart from the settings_ array.
constexpr uint32_t kDirtyStateSetting = 1;
// Kept in settings_ like an ordinary setting: the constructor puts 100 there and a write replaces
// it.
constexpr uint32_t kBatteryLevelSetting = 12;

// A symbol counts as a block only if its name is listed here; the order has no effect. The device
// level, an empty name, is not listed, so callers must handle it before asking isBlock().
const char* const kBlocks[] = {"GuitarProc", "Amp", "FX1", "FX2", "FX3", "FX4", "StereoImager"};

bool isBlock(const std::string& name) {
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// Least significant byte first: 0x01320061 goes out as 61 00 32 01.
void putU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Low word first, so that the eight bytes together are little-endian too.
void putU64(Bytes& out, uint64_t value) {
    putU32(out, static_cast<uint32_t>(value));
    putU32(out, static_cast<uint32_t>(value >> 32));
}

// Eight bytes: the type word, then the raw bits, whatever the type.
void putValue(Bytes& out, DeviceValue value) {
    putU32(out, value.type);
    putU32(out, value.bits);
}

// Does no bounds check: the caller must know that offset + 4 bytes are there. Each byte is widened
// to unsigned before its shift, because a byte of 0x80 or more shifted by 24 as an int would run
// into the sign bit.
uint32_t getU32(const Bytes& in, std::size_t offset) {
    return static_cast<uint32_t>(in[offset]) | static_cast<uint32_t>(in[offset + 1]) << 8 |
           static_cast<uint32_t>(in[offset + 2]) << 16 | static_cast<uint32_t>(in[offset + 3]) << 24;
}

// Needs eight bytes from offset. The type is returned as received, so callers compare it with
// DeviceValue::Float before storing the value.
DeviceValue getValue(const Bytes& in, std::size_t offset) {
    return {getU32(in, offset), getU32(in, offset + 4)};
}

Bytes statusOnly(int32_t status) {
    Bytes out;
    putU32(out, static_cast<uint32_t>(status));
    return out;
}

// The reply of a refused command: the status and zeros for the rest of the command's form.
std::size_t refusedFormLength(unsigned channel, uint32_t command) {
    // The lengths leave out the status word. The channel has to be tested first, since command 7
    // is kGetBlockAsset with 4 bytes on the editor and kGetToneId with 8 on the librarian.
    if (channel == QorSimulator::kEditorChannel) {
        switch (command) {
            case kGetBlockAsset:
                return 4;
            case kGetParam:
            case kGetGlobalParam:
            case kGetSystemSetting:
                return 8;
            default:
                return 0;
        }
    }
    switch (command) {
        case kGetObjectName:
        case kGetChangeStamp:
        case kGetObjectSize:
            // For a name this word is its length with the NUL, so a refusal shows 0 where a
            // granted empty name shows 1.
            return 4;
        case kGetToneId:
            return 8;
        case kGetObjectInfo:
            // Unused bytes, tone id, change stamp, object size and name length: 16 + 8 + 4 + 4 + 4
            // = 36, or 40 with the status.
            return kObjectInfoUnused + 8 + 4 + 4 + 4;
        case kGetImpulseResponseInfo:
            return kDescriptorLength;
        default:
            return 0;
    }
}

// resize() supplies the zeros. A refused kGetParam with status -1 is thus 12 bytes: FF FF FF FF
// and eight zeros.
Bytes refused(unsigned channel, uint32_t command, int32_t status) {
    Bytes out = statusOnly(status);
    out.resize(out.size() + refusedFormLength(channel, command), 0);
    return out;
}

// The names of a symbol-table image: count, a word, 12-byte entries {pool offset, CRC, word},
// then the pool of NUL-terminated names. A malformed image gives no names; an entry whose
// name lies outside the pool gives an empty one.
std::vector<std::string> namesOfImage(const Bytes& image) {
    std::vector<std::string> names;
    if (image.size() < 8) {
        return names;
    }
    // Held in 64 bits so that 12 * count can't wrap: a count of 0xFFFFFFFF gives a pool offset far
    // beyond the image and fails the test below, where 32-bit arithmetic could pass it.
    const uint64_t count = getU32(image, 0);
    const uint64_t pool = 8 + 12 * count;
    // With two entries the pool starts at 8 + 24 = 32, so an image shorter than 32 bytes has no
    // room for its entries. This test also keeps the reads of entries in the loop within the
    // image.
    if (pool > image.size()) {
        return names;
    }
    for (uint64_t i = 0; i < count; ++i) {
        // Name offsets count from the start of the pool, not of the image.
        const uint64_t offset = pool + getU32(image, static_cast<std::size_t>(8 + 12 * i));
        std::string name;
        if (offset < image.size()) {
            const auto* start = image.data() + offset;
            // The search is limited to the rest of the image, so a last name without its NUL is
            // left empty instead of being read past the end.
            const auto* end = static_cast<const uint8_t*>(
                std::memchr(start, 0, image.size() - static_cast<std::size_t>(offset)));
            if (end != nullptr) {
                name.assign(reinterpret_cast<const char*>(start),
                            static_cast<std::size_t>(end - start));
            }
        }
        // Pushed even when empty, because a name's position in this vector is its symbol index.
        names.push_back(std::move(name));
    }
    return names;
}

// One row of a preset's starting state; an empty block means the device level. The type in value
// matters as well as the number, since kGetParam reports both as stored.
struct DefaultParam {
    const char* block;
    const char* param;
    DeviceValue value;
};

// The values of the default presets of the fixture resources, as the device reports them.
const DefaultParam kElectricParams[] = {
    {"FX1", "Threshold", DeviceValue::ofFloat(-20.0f)},
    {"FX1", "Ratio", DeviceValue::ofFloat(4.0f)},
    {"FX1", "Attack", DeviceValue::ofInt(10)},
    {"FX2", "Rate", DeviceValue::ofFloat(2.0f)},
    {"FX2", "Depth", DeviceValue::ofFloat(3.0f)},
    {"FX2", "Stages", DeviceValue::ofInt(4)},
    {"FX3", "Time", DeviceValue::ofInt(350)},
    {"FX3", "Feedback", DeviceValue::ofFloat(0.4f)},
    {"FX3", "Sync", DeviceValue::ofBool(false)},
    {"FX4", "Decay", DeviceValue::ofFloat(2.5f)},
    {"FX4", "PreDelay", DeviceValue::ofInt(20)},
    {"Amp", "Gain", DeviceValue::ofFloat(6.0f)},
    {"Amp", "Bass", DeviceValue::ofFloat(5.0f)},
    {"Amp", "Mid", DeviceValue::ofFloat(5.0f)},
    {"Amp", "Treble", DeviceValue::ofFloat(5.0f)},
    {"Amp", "Bright", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX1Enable", DeviceValue::ofBool(true)},
    {"GuitarProc", "FX2Enable", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX2Mix", DeviceValue::ofFloat(0.5f)},
    {"GuitarProc", "FX3Enable", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX3Mix", DeviceValue::ofFloat(0.3f)},
    {"GuitarProc", "FX4Enable", DeviceValue::ofBool(true)},
    {"GuitarProc", "FX4WetSend", DeviceValue::ofFloat(0.25f)},
    {"GuitarProc", "GateEnable", DeviceValue::ofBool(false)},
    {"GuitarProc", "Thresh", DeviceValue::ofFloat(-60.0f)},
    {"GuitarProc", "Decay", DeviceValue::ofInt(100)},
    {"GuitarProc", "SpkSimType", DeviceValue::ofInt(0)},
    {"", "GuitarVolume", DeviceValue::ofFloat(0.8f)},
    {"", "AudioVolume", DeviceValue::ofFloat(0.8f)},
    {"", "TunerEnable", DeviceValue::ofFloat(0.0f)},
};

// Block and parameter are needed together as the key: Gain occurs under both FX2 and Amp. FX2 has
// other parameters than in the electric table because the constructor loads another asset there.
// Changing an asset later leaves the parameter values as they are.
const DefaultParam kAcousticParams[] = {
    {"FX1", "Threshold", DeviceValue::ofFloat(-24.0f)},
    {"FX1", "Ratio", DeviceValue::ofFloat(2.0f)},
    {"FX1", "Attack", DeviceValue::ofInt(20)},
    {"FX2", "Gain", DeviceValue::ofFloat(2.0f)},
    {"FX2", "Tone", DeviceValue::ofFloat(6.0f)},
    {"FX3", "Time", DeviceValue::ofInt(420)},
    {"FX3", "Feedback", DeviceValue::ofFloat(0.3f)},
    {"FX3", "Sync", DeviceValue::ofBool(true)},
    {"FX4", "Decay", DeviceValue::ofFloat(1.5f)},
    {"FX4", "PreDelay", DeviceValue::ofInt(10)},
    {"Amp", "Body", DeviceValue::ofFloat(5.0f)},
    {"GuitarProc", "FX1Enable", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX2Enable", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX2Mix", DeviceValue::ofFloat(1.0f)},
    {"GuitarProc", "FX3Enable", DeviceValue::ofBool(false)},
    {"GuitarProc", "FX3Mix", DeviceValue::ofFloat(0.2f)},
    {"GuitarProc", "FX4Enable", DeviceValue::ofBool(true)},
    {"GuitarProc", "FX4WetSend", DeviceValue::ofFloat(0.3f)},
    {"GuitarProc", "MicRevMix", DeviceValue::ofFloat(0.2f)},
    {"GuitarProc", "MicHPFEnable", DeviceValue::ofBool(true)},
    {"GuitarProc", "MicLowGain", DeviceValue::ofFloat(-2.0f)},
    {"GuitarProc", "MicMidGain", DeviceValue::ofFloat(0.0f)},
    {"GuitarProc", "MicHiGain", DeviceValue::ofFloat(1.5f)},
    {"GuitarProc", "StereoImagerType", DeviceValue::ofInt(1)},
    {"", "MicVolume", DeviceValue::ofFloat(0.8f)},
    {"", "GuitarVolume", DeviceValue::ofFloat(0.8f)},
    {"", "TunerEnable", DeviceValue::ofFloat(0.0f)},
};

}  // namespace

// Keeps the two's complement pattern: -1 becomes 0xFFFFFFFF.
DeviceValue QorSimulator::DeviceValue::ofInt(int32_t value) {
    return {Int, static_cast<uint32_t>(value)};
}

// Stores exactly 1 or 0 in the bits.
DeviceValue QorSimulator::DeviceValue::ofBool(bool value) {
    return {Bool, value ? 1u : 0u};
}

DeviceValue QorSimulator::DeviceValue::ofFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return {Float, bits};
}

// The index refers to the symbol table and is not checked against it here.
DeviceValue QorSimulator::DeviceValue::ofSymbol(uint32_t index) {
    return {Symbol, index};
}

// The reverse of ofFloat(). It doesn't look at the type, so the caller must know the bits are a
// float's.
float QorSimulator::DeviceValue::asFloat() const {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Starts both channels at the same version, then loads the model's symbol table and fills the
// state from its default preset. Order matters at the start: names_ comes from image_ and indices_
// from names_.
QorCommandDevice::QorCommandDevice(QorSimulator::Model model)
    : editorVersion_(kDefaultVersionWord), librarianVersion_(kDefaultVersionWord) {
    const bool acoustic = model == QorSimulator::Model::Qor30ZrAcoustic;
    image_ = qorSimFixtureBytes(acoustic ? "XjAMainSymTab.dat" : "XjMainSymTab.dat");
    names_ = namesOfImage(image_);
    for (uint32_t i = 0; i < names_.size(); ++i) {
        // emplace() keeps the first entry, so if a name occurs twice, looking it up gives the
        // lower index, while both indices still resolve to the name.
        indices_.emplace(names_[i], i);
    }
    // Assets are held by name; kGetBlockAsset looks up the index at each request, so it depends on
    // the image loaded at that time.
    assets_ = {{"GuitarProc", acoustic ? "XjAGuitarFlow" : "XjGuitarFlow"},
               {"FX1", "ZqCompSqueeze"},
               {"FX2", acoustic ? "ZqDriveFuzzbox" : "ZqModPhaseRing"},
               {"FX3", "ZqEchoTape"},
               {"FX4", "ZqVerbHall"},
               {"Amp", acoustic ? "ZqAmpAcousticBody" : "ZqAmpCrunchBox"},
               {"StereoImager", "TrevaneStereoWide"}};
    if (acoustic) {
        for (const DefaultParam& p : kAcousticParams) {
            params_[{p.block, p.param}] = p.value;
        }
    } else {
        for (const DefaultParam& p : kElectricParams) {
            params_[{p.block, p.param}] = p.value;
        }
    }
    // Name, the tone identity's halves and the tempo of the default preset.
    globals_[1] = DeviceValue::ofInt(static_cast<int32_t>(acoustic ? 0x9ABCDEF0u : 0x89ABCDEFu));
    // These words fit an int32_t as written; those of entry 1 are above 0x7FFFFFFF and need the
    // cast.
    globals_[2] = DeviceValue::ofInt(acoustic ? 0x12345678 : 0x01234567);
    // Milliseconds per beat: 500 is 120 beats a minute, 625 is 96. Set directly, it doesn't move
    // the echo's time, which stays as the parameter table gave it.
    globals_[kTempoGlobal] = DeviceValue::ofFloat(acoustic ? 625.0f : 500.0f);
    // The entries for preset index and dirty state are filled as well, but settingLocked() answers
    // those from currentIndex_ and modified_.
    for (DeviceValue& setting : settings_) {
        setting = DeviceValue::ofInt(0);
    }
    settings_[kBatteryLevelSetting] = DeviceValue::ofInt(100);
    slots_.resize(QorSimulator::kDefaultSlotCount);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Names and tone ids count from 1, indices from 0: slot 0 is "Preset 1" with tone id 1.
        slots_[i].slot.name = "Preset " + std::to_string(i + 1);
        slots_[i].slot.toneId = i + 1;
    }
    // A copy, not a reference: later changes to slots_[0] reach current_ only where a method
    // copies them.
    current_ = slots_[0];
}

// Tells whether a reply starts with a status word. Replies without one are bare data and have no
// place for a refusal, so handle() ignores a requested refusal for them. The cases use the
// editor's names but stand for the numbers on both channels.
bool QorCommandDevice::repliesWithStatus(unsigned channel, uint32_t command) {
    switch (command) {
        case kGetVersion:
        case kGetSymbolTableSize:
        case kReadSymbolTable:
        case kReadWord:  // the librarian's getPresetCount
            return false;
        // Numbers 6 and 15 are bare data on the editor, but on the librarian they are
        // kGetObjectName and kGetObjectInfo, which do start with a status.
        case kReadWordArray:
        case kGetModifiedState:
            return channel != QorSimulator::kEditorChannel;
        // Unknown commands belong here too, matching the command functions, which refuse them with
        // a status.
        default:
            return true;
    }
}

QorCommandDevice::Outcome QorCommandDevice::handle(unsigned channel, uint32_t command,
                                                   const Bytes& payload,
                                                   std::optional<int32_t> refusal,
                                                   SymbolTableCheck check, uint32_t sizeExcess) {
    // Decided before the command functions run, so a requested refusal changes no state and
    // ignores the payload.
    if (refusal && repliesWithStatus(channel, command)) {
        return {refused(channel, command, *refusal), {}, {}};
    }
    // Every channel other than the editor's is handled as the librarian.
    return channel == QorSimulator::kEditorChannel
               ? editorCommand(command, payload, check, sizeExcess)
               : librarianCommand(command, payload, check, sizeExcess);
}

// Serves commands 1 to 4 for both channels and reads image_ without locking, so the caller must
// hold lock_. The version is a parameter because each channel has its own.
Bytes QorCommandDevice::symbolTableReply(uint32_t command, const Bytes& payload,
                                         SymbolTableCheck check, uint32_t sizeExcess,
                                         uint32_t version) const {
    Bytes out;
    switch (command) {
        case kGetVersion:
            putU32(out, version);
            break;
        case kGetSymbolTableSize:
            // The excess makes the reported size differ from what kReadSymbolTable sends: an image
            // of 1000 bytes with an excess of 4 reports 1004, yet 1000 bytes follow.
            putU32(out, static_cast<uint32_t>(image_.size()) + sizeExcess);
            break;
        case kReadSymbolTable:
            // The bare image, with neither status nor length before it.
            out = image_;
            break;
        case kVerifySymbolTable: {
            bool accepted = false;
            // A payload that isn't one word is refused even under AcceptAll.
            if (payload.size() == 4) {
                // The inner call returns zlib's starting value; the outer one runs over the whole
                // image, header and pool included.
                const uint32_t crc = static_cast<uint32_t>(
                    crc32(crc32(0L, Z_NULL, 0), image_.data(), static_cast<uInt>(image_.size())));
                // Any mode other than AcceptAll and Exact refuses, whatever the CRC.
                accepted = check == SymbolTableCheck::AcceptAll ||
                           (check == SymbolTableCheck::Exact && getU32(payload, 0) == crc);
            }
            out = statusOnly(accepted ? 0 : kRefused);
            break;
        }
        default:
            break;
    }
    return out;
}

// Holds lock_ for the whole command. Each case checks the payload completely before it changes
// anything, so a refused command leaves the state as it was.
QorCommandDevice::Outcome QorCommandDevice::editorCommand(uint32_t command, const Bytes& payload,
                                                          SymbolTableCheck check,
                                                          uint32_t sizeExcess) {
    std::lock_guard<std::mutex> guard(lock_);
    const unsigned channel = QorSimulator::kEditorChannel;
    Outcome out;
    // Replaces the reply and returns a copy of out, so it has to be called before a case adds an
    // echo or event.
    auto refuse = [&] {
        out.reply = refused(channel, command, kRefused);
        return out;
    };
    // A set command's payload has the layout of the matching event, so the request's bytes are
    // sent back unchanged. Call it only once the change is made.
    auto echo = [&](uint32_t type, Bytes eventPayload) {
        if (echo_) {
            out.echoes.push_back({type, std::move(eventPayload)});
        }
    };
    switch (command) {
        case kGetVersion:
        case kGetSymbolTableSize:
        case kReadSymbolTable:
        case kVerifySymbolTable:
            out.reply = symbolTableReply(command, payload, check, sizeExcess, editorVersion_);
            return out;
        case kReadWord:
            // Sends the first of the words, or 0 when there are none.
            putU32(out.reply, editorWords_.empty() ? 0 : editorWords_[0]);
            return out;
        case kReadWordArray:
            // With no words the reply is empty, unlike kReadWord, which still sends a zero.
            for (uint32_t word : editorWords_) {
                putU32(out.reply, word);
            }
            return out;
        case kGetBlockAsset: {
            if (payload.size() != 4) {
                return refuse();
            }
            const auto block = blockOfLocked(getU32(payload, 0));
            // kNoIndex resolves to the empty device-level name, and the device level has no asset.
            if (!block || block->empty()) {
                return refuse();
            }
            auto found = assets_.find(*block);
            const uint32_t assetIndex =
                found == assets_.end() ? kNoIndex : indexOfLocked(found->second);
            // The stored name may be missing from the table, since setAsset() accepts any text and
            // a new image leaves assets_ alone. There is then no index to send.
            if (assetIndex == kNoIndex) {
                return refuse();
            }
            out.reply = statusOnly(0);
            putU32(out.reply, assetIndex);
            return out;
        }
        case kSetBlockAsset: {
            if (payload.size() != 8) {
                return refuse();
            }
            const auto block = blockOfLocked(getU32(payload, 0));
            // Any name in the table is accepted as an asset; only the block is checked against a
            // list.
            const auto assetName = nameOfLocked(getU32(payload, 4));
            if (!block || block->empty() || !assetName) {
                return refuse();
            }
            assets_[*block] = *assetName;
            modified_ = true;
            out.reply = statusOnly(0);
            echo(kAssetChanged, payload);
            return out;
        }
        case kGetParam:
        case kSetParam: {
            // Both carry block and parameter, 8 bytes; a set adds a value of 8 more.
            if (payload.size() != (command == kGetParam ? 8u : 16u)) {
                return refuse();
            }
            const auto block = blockOfLocked(getU32(payload, 0));
            const auto paramName = nameOfLocked(getU32(payload, 4));
            if (!block || !paramName) {
                return refuse();
            }
            if (command == kGetParam) {
                // Reading a parameter without a stored value is refused, whereas the write below
                // creates the entry.
                auto found = params_.find({*block, *paramName});
                if (found == params_.end()) {
                    return refuse();
                }
                out.reply = statusOnly(0);
                putValue(out.reply, found->second);
                return out;
            }
            const DeviceValue value = getValue(payload, 8);
            // Tests only the upper end of the types; turnKnob() also turns away those below Int.
            if (value.type > DeviceValue::Float) {
                return refuse();
            }
            params_[{*block, *paramName}] = value;
            // Device-level parameters, such as the volumes, are stored without marking the preset
            // as modified.
            if (!block->empty()) {
                modified_ = true;
            }
            out.reply = statusOnly(0);
            echo(kParamChanged, payload);
            return out;
        }
        case kGetGlobalParam:
        case kGetSystemSetting: {
            const uint32_t count = command == kGetGlobalParam ? kGlobalCount : kSystemSettingCount;
            // The size test must come first, as getU32() relies on four bytes being there.
            if (payload.size() != 4 || getU32(payload, 0) >= count) {
                return refuse();
            }
            const uint32_t index = getU32(payload, 0);
            out.reply = statusOnly(0);
            // Settings go through settingLocked() because the preset index and dirty state are not
            // kept in settings_.
            putValue(out.reply,
                     command == kGetGlobalParam ? globals_[index] : settingLocked(index));
            return out;
        }
        case kSetGlobalParam:
        case kSetSystemSetting: {
            const bool global = command == kSetGlobalParam;
            const uint32_t count = global ? kGlobalCount : kSystemSettingCount;
            // An index of 4 bytes and a value of 8.
            if (payload.size() != 12 || getU32(payload, 0) >= count) {
                return refuse();
            }
            const uint32_t index = getU32(payload, 0);
            const DeviceValue value = getValue(payload, 4);
            if (value.type > DeviceValue::Float) {
                return refuse();
            }
            if (global) {
                globals_[index] = value;
                modified_ = true;
                // A tempo (a beat's length in milliseconds) sets the echo's time, as the tap
                // button of a vezurozer does; the host hears of it like of a knob turned here.
                if (index == kTempoGlobal) {
                    // Goes to events, not echoes, so it is reported even with echo_ off. If
                    // nothing comes back, the tempo itself is still stored.
                    if (auto follow = echoTimeFollowsTempoLocked(value)) {
                        out.events.push_back(std::move(*follow));
                    }
                }
            } else if (index == kPresetIndexSetting) {
                // Compares the raw bits whatever the type: an Int of -1 is 4294967295 and is
                // refused. The test precedes selectLocked(), which doesn't check its slot.
                if (value.bits >= slots_.size()) {
                    return refuse();
                }
                // Also clears modified_, as any selection does.
                selectLocked(value.bits);
            } else if (index == kDirtyStateSetting) {
                modified_ = value.bits != 0;
            } else {
                settings_[index] = value;
            }
            out.reply = statusOnly(0);
            // A preset chosen through the setting is echoed as a setting change; kSelectPreset
            // echoes kPresetChanged.
            echo(global ? kGlobalChanged : kSettingChanged, payload);
            return out;
        }
        case kGetModifiedState:
            // A bare word without a status, which is why repliesWithStatus() names this command
            // for the editor.
            putU32(out.reply, modified_ ? 1 : 0);
            return out;
        default:
            return refuse();
    }
}

// Works like editorCommand(), under one lock and checking before changing, but on slots, the
// current object and impulse responses.
QorCommandDevice::Outcome QorCommandDevice::librarianCommand(uint32_t command,
                                                             const Bytes& payload,
                                                             SymbolTableCheck check,
                                                             uint32_t sizeExcess) {
    std::lock_guard<std::mutex> guard(lock_);
    const unsigned channel = QorSimulator::kLibrarianChannel;
    Outcome out;
    auto refuse = [&] {
        out.reply = refused(channel, command, kRefused);
        return out;
    };
    // The slot a one-word request names: a stored slot, or the current object for kNoIndex
    // where the command allows it.
    auto addressed = [&](bool currentAllowed) -> StoredSlot* {
        // Guarantees only that the index can be read; the callers check that the payload is
        // exactly one word.
        if (payload.size() < 4) {
            return nullptr;
        }
        const uint32_t index = getU32(payload, 0);
        if (index == kNoIndex) {
            return currentAllowed ? &current_ : nullptr;
        }
        // The pointer leads into slots_ or to current_, so it holds only while lock_ is held and
        // slots_ keeps its size.
        return index < slots_.size() ? &slots_[index] : nullptr;
    };
    switch (command) {
        case kGetVersion:
        case kGetSymbolTableSize:
        case kReadSymbolTable:
        case kVerifySymbolTable:
            out.reply = symbolTableReply(command, payload, check, sizeExcess, librarianVersion_);
            return out;
        case kGetPresetCount:
            // A bare count with no status.
            putU32(out.reply, static_cast<uint32_t>(slots_.size()));
            return out;
        case kGetObjectName: {
            const StoredSlot* s = addressed(true);
            if (s == nullptr || payload.size() != 4) {
                return refuse();
            }
            out.reply = statusOnly(0);
            // The length includes the NUL: "Preset 1" sends 9 and then nine bytes, 17 in all with
            // the status.
            putU32(out.reply, static_cast<uint32_t>(s->slot.name.size() + 1));
            out.reply.insert(out.reply.end(), s->slot.name.begin(), s->slot.name.end());
            out.reply.push_back(0);
            return out;
        }
        case kGetToneId:
        case kGetChangeStamp:
        case kGetObjectSize: {
            const StoredSlot* s = addressed(true);
            if (s == nullptr || payload.size() != 4) {
                return refuse();
            }
            out.reply = statusOnly(0);
            // The tone id takes eight bytes, the other two four each, as refusedFormLength()
            // mirrors.
            if (command == kGetToneId) {
                putU64(out.reply, s->slot.toneId);
            } else {
                putU32(out.reply, command == kGetChangeStamp
                                      ? s->changeStamp
                                      : static_cast<uint32_t>(s->slot.object.size()));
            }
            return out;
        }
        case kGetObjectInfo: {
            const StoredSlot* s = addressed(true);
            if (s == nullptr || payload.size() != 4) {
                return refuse();
            }
            out.reply = statusOnly(0);
            // These zeros put the tone id at byte 20. For a slot named "Preset 1" the reply has 4
            // + 16 + 8 + 4 + 4 + 4 + 9 = 49 bytes.
            out.reply.resize(out.reply.size() + kObjectInfoUnused, 0);
            putU64(out.reply, s->slot.toneId);
            putU32(out.reply, s->changeStamp);
            putU32(out.reply, static_cast<uint32_t>(s->slot.object.size()));
            putU32(out.reply, static_cast<uint32_t>(s->slot.name.size() + 1));
            out.reply.insert(out.reply.end(), s->slot.name.begin(), s->slot.name.end());
            out.reply.push_back(0);
            return out;
        }
        case kReadObject: {
            const StoredSlot* s = addressed(true);
            if (s == nullptr || payload.size() != 4) {
                return refuse();
            }
            out.reply = statusOnly(0);
            // The same prefix 0, 1, 0 that kWriteObject demands. No length is sent, so an empty
            // object gives a reply of 16 bytes.
            putU32(out.reply, 0);
            putU32(out.reply, 1);
            putU32(out.reply, 0);
            out.reply.insert(out.reply.end(), s->slot.object.begin(), s->slot.object.end());
            return out;
        }
        case kWriteObject: {
            // {index; size + 12; 0; 1; 0}, then the object; the header counts size + 20.
            if (payload.size() < kWriteRecordLength) {
                return refuse();
            }
            const uint32_t index = getU32(payload, 0);
            // Held in 64 bits so that counted + 8 can't wrap. For an object of 100 bytes this word
            // is 112 and the payload 120 bytes.
            const uint64_t counted = getU32(payload, 4);
            if (counted < kObjectPrefixLength || getU32(payload, 8) != 0 ||
                getU32(payload, 12) != 1 || getU32(payload, 16) != 0 ||
                counted + 8 != payload.size() ||
                (index != kNoIndex && index >= slots_.size())) {
                return refuse();
            }
            // The index was checked above, as storeObjectLocked() requires. A payload of exactly
            // 20 bytes stores an empty object.
            storeObjectLocked(index, Bytes(payload.begin() + kWriteRecordLength, payload.end()));
            out.reply = statusOnly(0);
            return out;
        }
        case kMoveObject: {
            if (payload.size() != 8) {
                return refuse();
            }
            // The destination comes first in the payload, then the source.
            const uint32_t destination = getU32(payload, 0);
            const uint32_t source = getU32(payload, 4);
            if (destination >= slots_.size() || source >= slots_.size()) {
                return refuse();
            }
            // Taken out before the erase, so the destination is the preset's final position:
            // moving 1 to 3 turns A B C D into A C D B.
            StoredSlot moved = std::move(slots_[source]);
            slots_.erase(slots_.begin() + source);
            slots_.insert(slots_.begin() + destination, std::move(moved));
            // The current index follows the preset it names.
            if (currentIndex_ == source) {
                currentIndex_ = destination;
            } else if (source < currentIndex_ && currentIndex_ <= destination) {
                // The presets between move down one place to close the gap: after moving 1 to 3, a
                // current index of 2 becomes 1 and 3 becomes 2.
                --currentIndex_;
            } else if (destination <= currentIndex_ && currentIndex_ < source) {
                // The other direction: moving 3 to 1 pushes the presets between up, so a current
                // index of 1 becomes 2.
                ++currentIndex_;
            }
            out.reply = statusOnly(0);
            return out;
        }
        case kSelectPreset: {
            if (payload.size() != 4 || getU32(payload, 0) >= slots_.size()) {
                return refuse();
            }
            selectLocked(getU32(payload, 0));
            out.reply = statusOnly(0);
            if (echo_) {
                Bytes event;
                putValue(event, DeviceValue::ofInt(static_cast<int32_t>(currentIndex_)));
                // The second value is 0 for a selection; storePreset() sends 1 there.
                putValue(event, DeviceValue::ofInt(0));
                out.echoes.push_back({kPresetChanged, std::move(event)});
            }
            return out;
        }
        case kReadImpulseResponse: {
            // The descriptor, then the samples filled or cut to one response's length.
            auto found = payload.size() == 4 ? irDescriptors_.find(getU32(payload, 0))
                                             : irDescriptors_.end();
            // A payload of the wrong size was turned into end() above, so this one test covers
            // both that and an unknown slot.
            if (found == irDescriptors_.end()) {
                return refuse();
            }
            // A descriptor may exist without samples; operator[] then adds an empty entry, which
            // goes out as 8192 zeros. Working on a copy keeps the stored samples at their own
            // length.
            Bytes samples = irData_[found->first];
            samples.resize(kImpulseResponseDataLength, 0);
            out.reply = statusOnly(0);
            out.reply.insert(out.reply.end(), found->second.begin(), found->second.end());
            out.reply.insert(out.reply.end(), samples.begin(), samples.end());
            return out;
        }
        case kWriteImpulseResponse: {
            // {slot; size + 72; descriptor (its first word 68); 2048}, then the samples.
            if (payload.size() < kImpulseRecordLength ||
                getU32(payload, 4) + 8 != payload.size() ||
                getU32(payload, 8) != kDescriptorLength ||
                getU32(payload, 8 + kDescriptorLength) != 2048 ||
                payload.size() - kImpulseRecordLength > kImpulseResponseDataLength) {
                // The length word leaves out the first 8 bytes: a full record of 80 + 8192 = 8272
                // bytes carries 8264. One without samples, 80 bytes carrying 72, is accepted.
                return refuse();
            }
            const uint32_t index = getU32(payload, 0);
            // Takes bytes 8 to 75. The word at 76 was checked above and is not stored.
            irDescriptors_[index] = Bytes(payload.begin() + 8, payload.begin() + 8 + kDescriptorLength);
            irData_[index] = Bytes(payload.begin() + kImpulseRecordLength, payload.end());
            out.reply = statusOnly(0);
            return out;
        }
        case kGetImpulseResponseName: {
            auto found = payload.size() == 4 ? irDescriptors_.find(getU32(payload, 0))
                                             : irDescriptors_.end();
            if (found == irDescriptors_.end()) {
                return refuse();
            }
            const Bytes& descriptor = found->second;
            // The name may fill all 32 bytes without a NUL, so it is copied by length first;
            // c_str() then supplies a terminator and strlen() finds the first NUL. A full field is
            // sent with length 33.
            std::string name(reinterpret_cast<const char*>(descriptor.data()) + kDescriptorNameOffset,
                             kDescriptorNameLength);
            name.resize(std::strlen(name.c_str()));
            out.reply = statusOnly(0);
            putU32(out.reply, static_cast<uint32_t>(name.size() + 1));
            out.reply.insert(out.reply.end(), name.begin(), name.end());
            out.reply.push_back(0);
            return out;
        }
        case kRenameImpulseResponse: {
            // {slot; length + 1}, then the name and its NUL.
            if (payload.size() < 9 || getU32(payload, 4) + 8 != payload.size() ||
                getU32(payload, 4) > kDescriptorNameLength || payload.back() != 0) {
                // The length word counts the NUL and may be at most 32, leaving 31 characters for
                // the name. "Room" has length 5 and a payload of 13 bytes; the shortest payload, 9
                // bytes, sets an empty name.
                return refuse();
            }
            auto found = irDescriptors_.find(getU32(payload, 0));
            if (found == irDescriptors_.end()) {
                return refuse();
            }
            // Clears the whole field first, so that a shorter name leaves no tail of the old one
            // in the descriptor that other commands send whole.
            std::fill(found->second.begin() + kDescriptorNameOffset,
                      found->second.begin() + kDescriptorNameOffset + kDescriptorNameLength, 0);
            std::copy(payload.begin() + 8, payload.end(),
                      found->second.begin() + kDescriptorNameOffset);
            out.reply = statusOnly(0);
            return out;
        }
        case kGetImpulseResponseInfo: {
            if (payload.size() != 4) {
                return refuse();
            }
            auto found = irDescriptors_.find(getU32(payload, 0));
            if (found == irDescriptors_.end()) {
                return refuse();
            }
            out.reply = statusOnly(0);
            out.reply.insert(out.reply.end(), found->second.begin(), found->second.end());
            return out;
        }
        default:
            return refuse();
    }
}

// Returns nothing only for an index past the table. An entry with an empty name is a valid result,
// distinct from that.
std::optional<std::string> QorCommandDevice::nameOfLocked(uint32_t index) const {
    if (index >= names_.size()) {
        return std::nullopt;
    }
    return names_[index];
}

// The block a block index names: "" for kNoIndex (the device level), nothing for an index that
// is not a block's symbol.
std::optional<std::string> QorCommandDevice::blockOfLocked(uint32_t index) const {
    if (index == kNoIndex) {
        return std::string();
    }
    auto name = nameOfLocked(index);
    // An empty symbol name fails isBlock(), so it can't be mistaken for the device level, which
    // only kNoIndex selects.
    if (!name || !isBlock(*name)) {
        return std::nullopt;
    }
    return name;
}

uint32_t QorCommandDevice::indexOfLocked(const std::string& name) const {
    auto found = indices_.find(name);
    return found == indices_.end() ? kNoIndex : found->second;
}

// The one place that combines settings_ with the two settings kept in other fields. The index must
// already be below kSystemSettingCount.
DeviceValue QorCommandDevice::settingLocked(uint32_t index) const {
    if (index == kPresetIndexSetting) {
        return DeviceValue::ofInt(static_cast<int32_t>(currentIndex_));
    }
    if (index == kDirtyStateSetting) {
        return DeviceValue::ofBool(modified_);
    }
    return settings_[index];
}

// The slot must exist; callers check. Only the slot's content is copied, so current_ keeps its own
// change stamp, and parameters, assets and globals stay as they are.
void QorCommandDevice::selectLocked(uint32_t slot) {
    current_.slot = slots_[slot].slot;
    currentIndex_ = slot;
    modified_ = false;
}

// The index must be kNoIndex or an existing slot. Replaces object and name and leaves the tone id
// alone.
void QorCommandDevice::storeObjectLocked(uint32_t index, const Bytes& object) {
    StoredSlot& target = index == kNoIndex ? current_ : slots_[index];
    target.slot.name = nameForObjectLocked(object, target.slot.name);
    target.slot.object = object;
    // Counts each store to this target; current_ has a count apart from the slots.
    ++target.changeStamp;
    if (index == kNoIndex) {
        // The host's edit buffer now stands in the device's current preset, unsaved.
        modified_ = true;
    } else if (index == currentIndex_) {
        // Writing the current preset's slot saves the current preset.
        current_.slot = target.slot;
        modified_ = false;
    }
}

std::string QorCommandDevice::nameForObjectLocked(const Bytes& object,
                                                  const std::string& old) const {
    // Without a reader a stored object can't be asked for its name, so the target keeps its old
    // one.
    if (!nameReader_) {
        return old;
    }
    // Runs with lock_ held, so the reader must not call back into this device.
    std::optional<std::string> name = nameReader_(object);
    // No name keeps the old one, but an empty name that was read does replace it.
    if (!name) {
        return old;
    }
    return name->substr(0, QorSimulator::kMaxNameLength);
}

// A selection made on the device itself. The event is returned whatever echo_ says, and an unknown
// slot returns nothing and changes nothing.
std::optional<QorCommandDevice::Event> QorCommandDevice::selectPreset(uint32_t slot) {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot >= slots_.size()) {
        return std::nullopt;
    }
    selectLocked(slot);
    Event event{kPresetChanged, {}};
    putValue(event.payload, DeviceValue::ofInt(static_cast<int32_t>(slot)));
    putValue(event.payload, DeviceValue::ofInt(0));
    return event;
}

// Saves the current object and name into a slot, which then becomes the current one with no
// unsaved changes. The slot keeps its tone id.
std::optional<QorCommandDevice::Event> QorCommandDevice::storePreset(uint32_t slot) {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot >= slots_.size()) {
        return std::nullopt;
    }
    slots_[slot].slot.object = current_.slot.object;
    slots_[slot].slot.name = current_.slot.name;
    ++slots_[slot].changeStamp;
    currentIndex_ = slot;
    modified_ = false;
    Event event{kPresetChanged, {}};
    putValue(event.payload, DeviceValue::ofInt(static_cast<int32_t>(slot)));
    // The 1 tells a store from a selection, which sends 0.
    putValue(event.payload, DeviceValue::ofInt(1));
    return event;
}

std::optional<QorCommandDevice::Event> QorCommandDevice::changeAsset(const std::string& block,
                                                                     const std::string& asset) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t blockIndex = indexOfLocked(block);
    const uint32_t assetIndex = indexOfLocked(asset);
    // Both names need an index because the event carries indices, not text.
    if (!isBlock(block) || blockIndex == kNoIndex || assetIndex == kNoIndex) {
        return std::nullopt;
    }
    assets_[block] = asset;
    modified_ = true;
    Event event{kAssetChanged, {}};
    putU32(event.payload, blockIndex);
    putU32(event.payload, assetIndex);
    return event;
}

// Follows the rules of kSetParam with names in place of indices. An empty block means the device
// level and puts kNoIndex into the event.
std::optional<QorCommandDevice::Event> QorCommandDevice::turnKnob(const std::string& block,
                                                                  const std::string& param,
                                                                  DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t blockIndex = block.empty() ? kNoIndex : indexOfLocked(block);
    const uint32_t paramIndex = indexOfLocked(param);
    if ((!block.empty() && (!isBlock(block) || blockIndex == kNoIndex)) ||
        paramIndex == kNoIndex || value.type < DeviceValue::Int ||
        value.type > DeviceValue::Float) {
        return std::nullopt;
    }
    params_[{block, param}] = value;
    if (!block.empty()) {
        modified_ = true;
    }
    Event event{kParamChanged, {}};
    putU32(event.payload, blockIndex);
    putU32(event.payload, paramIndex);
    putValue(event.payload, value);
    return event;
}

// Called when the host writes the tempo; the caller has already set modified_. Returns nothing,
// and leaves the echo's time alone, when the tempo can't be used.
std::optional<QorCommandDevice::Event> QorCommandDevice::echoTimeFollowsTempoLocked(
    DeviceValue tempo) {
    const auto time = params_.find({kEchoBlock, kEchoTime});
    const uint32_t blockIndex = indexOfLocked(kEchoBlock);
    const uint32_t paramIndex = indexOfLocked(kEchoTime);
    // The parameter must already have a value, since its type decides how the time is stored, and
    // both names must be in the table for the event.
    if (time == params_.end() || blockIndex == kNoIndex || paramIndex == kNoIndex ||
        (tempo.type != DeviceValue::Int && tempo.type != DeviceValue::Float)) {
        return std::nullopt;
    }
    // Both types become a double so that one range test serves for either.
    const double milliseconds =
        tempo.type == DeviceValue::Int ? tempo.asInt() : static_cast<double>(tempo.asFloat());
    // Accepts more than 0 and up to 60000 ms, one beat a minute. The bound also keeps the rounded
    // result within an int32_t.
    if (!std::isfinite(milliseconds) || milliseconds <= 0.0 || milliseconds > 60000.0) {
        return std::nullopt;
    }
    // The parameter keeps its type: a tempo of 333.4 is stored as 333 in an Int and as 333.4 in a
    // Float.
    time->second = time->second.type == DeviceValue::Float
                       ? DeviceValue::ofFloat(static_cast<float>(milliseconds))
                       : DeviceValue::ofInt(static_cast<int32_t>(std::lround(milliseconds)));
    Event event{kParamChanged, {}};
    putU32(event.payload, blockIndex);
    putU32(event.payload, paramIndex);
    putValue(event.payload, time->second);
    return event;
}

// Stores the value and reports only that; a tempo set here doesn't move the echo's time.
std::optional<QorCommandDevice::Event> QorCommandDevice::changeGlobal(uint32_t index,
                                                                      DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= kGlobalCount || value.type < DeviceValue::Symbol ||
        value.type > DeviceValue::Float) {
        return std::nullopt;
    }
    globals_[index] = value;
    Event event{kGlobalChanged, {}};
    putU32(event.payload, index);
    putValue(event.payload, value);
    return event;
}

// Splits the settings as kSetSystemSetting does, but returns the event whatever echo_ says. A
// preset index out of range changes nothing.
std::optional<QorCommandDevice::Event> QorCommandDevice::changeSystemSetting(uint32_t index,
                                                                             DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= kSystemSettingCount || value.type > DeviceValue::Float) {
        return std::nullopt;
    }
    if (index == kPresetIndexSetting) {
        if (value.bits >= slots_.size()) {
            return std::nullopt;
        }
        selectLocked(value.bits);
    } else if (index == kDirtyStateSetting) {
        modified_ = value.bits != 0;
    } else {
        settings_[index] = value;
    }
    Event event{kSettingChanged, {}};
    putU32(event.payload, index);
    putValue(event.payload, value);
    return event;
}

// Governs only the echoes of host commands; events returned by the control methods, and the one
// for the echo's time, go out regardless.
void QorCommandDevice::setEcho(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    echo_ = on;
}

// Returns a copy, so the caller can read it after the lock is released.
Bytes QorCommandDevice::symbolTableImage() const {
    std::lock_guard<std::mutex> guard(lock_);
    return image_;
}

// Assets and parameters survive a new table because they are stored by name; only the indices that
// stand for them change.
void QorCommandDevice::setSymbolTableImage(const Bytes& image) {
    std::lock_guard<std::mutex> guard(lock_);
    image_ = image;
    names_ = namesOfImage(image_);
    // Must be emptied first, since emplace() would leave the old index of a name found in both
    // tables.
    indices_.clear();
    for (uint32_t i = 0; i < names_.size(); ++i) {
        indices_.emplace(names_[i], i);
    }
}

uint32_t QorCommandDevice::symbolIndex(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    return indexOfLocked(name);
}

uint32_t QorCommandDevice::editorVersion() const {
    std::lock_guard<std::mutex> guard(lock_);
    return editorVersion_;
}

void QorCommandDevice::setEditorVersion(uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    editorVersion_ = word;
}

// kReadWord sends the first of these and kReadWordArray all of them.
void QorCommandDevice::setEditorWords(const std::vector<uint32_t>& words) {
    std::lock_guard<std::mutex> guard(lock_);
    editorWords_ = words;
}

std::string QorCommandDevice::asset(const std::string& block) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = assets_.find(block);
    return found == assets_.end() ? std::string() : found->second;
}

// Sets state without the checks, modified flag and event of changeAsset(). A name absent from the
// table is kept, but kGetBlockAsset then refuses.
void QorCommandDevice::setAsset(const std::string& block, const std::string& asset) {
    std::lock_guard<std::mutex> guard(lock_);
    assets_[block] = asset;
}

// Returns nothing for a parameter without a value, which keeps it distinct from a stored zero.
std::optional<DeviceValue> QorCommandDevice::param(const std::string& block,
                                                   const std::string& param) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = params_.find({block, param});
    if (found == params_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void QorCommandDevice::setParam(const std::string& block, const std::string& param,
                                DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    params_[{block, param}] = value;
}

DeviceValue QorCommandDevice::globalValue(uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < kGlobalCount ? globals_[index] : DeviceValue{};
}

// Ignores an index out of range. A tempo set here leaves the echo's time alone.
void QorCommandDevice::setGlobalValue(uint32_t index, DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < kGlobalCount) {
        globals_[index] = value;
    }
}

DeviceValue QorCommandDevice::systemSetting(uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < kSystemSettingCount ? settingLocked(index) : DeviceValue{};
}

void QorCommandDevice::setSystemSetting(uint32_t index, DeviceValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index == kPresetIndexSetting) {
        // Moves only the index: current_ and modified_ stay as they are, unlike with
        // selectLocked(). An index out of range is ignored.
        if (value.bits < slots_.size()) {
            currentIndex_ = value.bits;
        }
    } else if (index == kDirtyStateSetting) {
        modified_ = value.bits != 0;
    } else if (index < kSystemSettingCount) {
        settings_[index] = value;
    }
}

bool QorCommandDevice::modified() const {
    std::lock_guard<std::mutex> guard(lock_);
    return modified_;
}

void QorCommandDevice::setModified(bool modified) {
    std::lock_guard<std::mutex> guard(lock_);
    modified_ = modified;
}

uint32_t QorCommandDevice::librarianVersion() const {
    std::lock_guard<std::mutex> guard(lock_);
    return librarianVersion_;
}

void QorCommandDevice::setLibrarianVersion(uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    librarianVersion_ = word;
}

unsigned QorCommandDevice::slotCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<unsigned>(slots_.size());
}

// Added slots are default-constructed, without the "Preset n" names of the constructor. If the
// current index falls off the end it returns to 0, but current_ keeps its content.
void QorCommandDevice::setSlotCount(unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.resize(count);
    if (currentIndex_ >= count) {
        currentIndex_ = 0;
    }
}

QorSimulator::Slot QorCommandDevice::slot(unsigned index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < slots_.size() ? slots_[index].slot : Slot{};
}

// Leaves the change stamp alone, and doesn't update current_ even when the index is the current
// one.
void QorCommandDevice::setSlot(unsigned index, const Slot& slot) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < slots_.size()) {
        slots_[index].slot = slot;
        // The minimum makes this only ever shorten; resizing straight to the limit would pad short
        // names with NULs.
        slots_[index].slot.name.resize(std::min(slot.name.size(), QorSimulator::kMaxNameLength));
    }
}

QorSimulator::Slot QorCommandDevice::current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return current_.slot;
}

// Replaces the content but neither the current index nor modified_.
void QorCommandDevice::setCurrent(const Slot& slot) {
    std::lock_guard<std::mutex> guard(lock_);
    current_.slot = slot;
    current_.slot.name.resize(std::min(slot.name.size(), QorSimulator::kMaxNameLength));
}

uint32_t QorCommandDevice::currentIndex() const {
    std::lock_guard<std::mutex> guard(lock_);
    return currentIndex_;
}

// Applies to objects stored from now on. An empty reader makes them keep their target's name.
void QorCommandDevice::setObjectNameReader(QorSimulator::ObjectNameReader reader) {
    std::lock_guard<std::mutex> guard(lock_);
    nameReader_ = std::move(reader);
}

void QorCommandDevice::setImpulseResponseDescriptor(uint32_t index, const Bytes& descriptor) {
    std::lock_guard<std::mutex> guard(lock_);
    Bytes record = descriptor;
    // Brought to 68 bytes because the name commands work at fixed offsets inside the record.
    record.resize(kDescriptorLength, 0);
    irDescriptors_[index] = std::move(record);
}

QorCommandDevice::Bytes QorCommandDevice::impulseResponseDescriptor(uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = irDescriptors_.find(index);
    return found == irDescriptors_.end() ? Bytes() : found->second;
}

// Returns the samples at their stored length, not filled up to 8192 as in the reply to
// kReadImpulseResponse.
QorCommandDevice::Bytes QorCommandDevice::impulseResponseData(uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = irData_.find(index);
    return found == irData_.end() ? Bytes() : found->second;
}

// Accepts any length, as the read command fits it to 8192 bytes. Without a descriptor for the same
// index, that command still refuses.
void QorCommandDevice::setImpulseResponseData(uint32_t index, const Bytes& samples) {
    std::lock_guard<std::mutex> guard(lock_);
    irData_[index] = samples;
}
