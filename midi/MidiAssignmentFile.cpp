// The assignment file of MidiControlManager: one JSON object per vezurozer variant with the
// asset-parameter groups at the top level and the device-specific, slot-asset and preset
// assignments under their own keys.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include "JSONUtils.h"
#include "MidiControlManager.h"
#include "QorDeviceSpecificMidiProcessor.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"

namespace {

const char* const kSlotAssetParam = "graphSlot_AssetEngineID";
constexpr size_t kMaxTextBytes = 256;

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string textOf(const ZqString& text) {
    return text.text() ? std::string(text.text(), text.length()) : std::string();
}

ZqVariant integerValue(int64_t value) { return ZqVariant(static_cast<long long>(value)); }
ZqVariant textValue(const std::string& text) { return ZqVariant(ZqString(text.c_str())); }

// An integer, or a float with a whole value within 64 bits; anything else counts as absent. (The
// file's reader gives a number the float cannot hold as it stands in the text: JSONUtils.)
std::optional<int64_t> asInteger(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
            return value.toInt32();
        case kVarUInt32:
            return value.toUInt32();
        case kVarInt64:
            return value.int64Value();
        case kVarUInt64:
            if (value.uint64Value() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<int64_t>(value.uint64Value());
        case kVarFloat: {
            const double number = value.floatValue();
            if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63)
                return std::nullopt;
            return static_cast<int64_t>(number);
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> asString(const ZqVariant& value) {
    const ZqString* text = value.string();
    if (!text || value.isNull()) return std::nullopt;
    return textOf(*text);
}

// Non-empty, at most 256 bytes of valid UTF-8 without control characters.
bool validText(const std::string& text) {
    if (text.empty() || text.size() > kMaxTextBytes) return false;
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 0;
        if (byte < 0x80) {
            code = byte;
            length = 1;
        } else if ((byte & 0xE0) == 0xC0) {
            code = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            code = byte & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
        i += length;
    }
    return true;
}

bool validChannel(int64_t channel) { return channel >= 0 && channel <= 15; }
bool validNumber(int64_t number) { return number >= 0 && number <= 127; }

// A preset index key: a decimal integer written as the writer writes it, so that no two keys
// ("2" and "02", "0" and "-0") name the same index.
std::optional<int64_t> presetIndexOf(const std::string& key) {
    if (key.empty()) return std::nullopt;
    int64_t index = 0;
    const char* first = key.data();
    const char* last = key.data() + key.size();
    const auto [end, error] = std::from_chars(first, last, index);
    if (error != std::errc() || end != last || std::to_string(index) != key) return std::nullopt;
    return index;
}

template <typename Table, typename Key>
auto* findIn(Table& table, const Key& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

template <typename Table, typename Outer, typename Inner>
auto* findIn(Table& table, const Outer& outer, const Inner& inner) {
    auto* row = findIn(table, outer);
    return row ? findIn(*row, inner) : nullptr;
}

// Whether the object has a member of that name, whatever its value.
bool hasMember(const ZqVariant& object, const std::string& name) {
    const ZqVariant::Dictionary* members = object.dictionary();
    if (!members) return false;
    for (auto it = members->begin(); !it.atEnd(); ++it) {
        const ZqString* key = it.key().string();
        if (key && textOf(*key) == name) return true;
    }
    return false;
}

bool somethingAt(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

// The names tried beside `path` for a copy or a move aside: "<path><suffix>", then with the
// date, then numbered.
constexpr int kAsideNameTries = 100;
std::string asideName(const std::string& path, const std::string& suffix, int attempt) {
    if (attempt == 0) return path + suffix;
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char date[32] = "undated";
    if (localtime_r(&now, &parts) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &parts);
    std::string name = path + suffix + "-" + date;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

// Moves what is at `path` to a free name beside it (never over anything); the name, or none.
std::optional<std::string> moveAside(const std::string& path, const std::string& suffix) {
    return ZqFreeName::move(path, [&](int attempt) {
        return attempt < kAsideNameTries ? asideName(path, suffix, attempt) : std::string();
    });
}

// Writes `bytes` to a free name beside `path` (never over anything, also when another writer
// takes the name meanwhile); the name, or none.
std::optional<std::string> copyAside(const std::string& path, const std::string& suffix, const std::string& bytes) {
    ZqBuffer buffer;
    if (!buffer.append(bytes.data(), bytes.size())) return std::nullopt;
    return ZqFreeName::create(
        [&](int attempt) { return attempt < kAsideNameTries ? asideName(path, suffix, attempt) : std::string(); },
        buffer);
}

// Visits the members of a dictionary variant in its key order.
template <typename Visit>
void forEachMember(const ZqVariant& object, Visit visit) {
    const ZqVariant::Dictionary* members = object.dictionary();
    if (!members) return;
    for (auto it = members->begin(); !it.atEnd(); ++it) {
        const ZqString* key = it.key().string();
        if (!key) continue;
        visit(textOf(*key), it.value());
    }
}

// The members of an entry besides the given names.
std::vector<std::string> otherMembers(const ZqVariant& entry, std::initializer_list<const std::string*> names) {
    std::vector<std::string> others;
    forEachMember(entry, [&](const std::string& name, const ZqVariant&) {
        if (std::none_of(names.begin(), names.end(), [&](const std::string* known) { return *known == name; }))
            others.push_back(name);
    });
    return others;
}

}  // namespace

void MidiControlManager::keepAssetEngineID(const std::string& groupID,
                                           const std::string& assetEngineID) {
    if (assetEngineID.empty()) return;
    std::lock_guard lock(fileLock_);
    keptAssetEngineIDs_[groupID] = assetEngineID;
}

std::optional<std::string> MidiControlManager::keptAssetEngineID(const std::string& groupID) const {
    std::lock_guard lock(fileLock_);
    auto it = keptAssetEngineIDs_.find(groupID);
    if (it == keptAssetEngineIDs_.end()) return std::nullopt;
    return it->second;
}

void MidiControlManager::backUpAssignmentsToDisk() {
    {
        std::lock_guard lock(fileLock_);
        if (!assignmentFileChosen_ || currentFileUntouchable_) return;
    }
    // The document is built from one consistent copy of the tables, without the lock held over
    // the engine queries.
    const MidiAssignmentTables tables = snapshotTables();
    const std::string folder = midiAssignmentFilesDirectory();
    const std::string fileName = currentFileName();
    const auto get = env_.registry->paramValueGetDelegate();

    ZqVariant document(kVarDictionary);
    for (const auto& [groupID, params] : tables.assetParam_byEngineID) {
        std::optional<std::string> asset;
        if (get) asset = get->getStringValueForGroupID(groupID, kSlotAssetParam).value_or("");
        if (asset && !asset->empty()) {
            keepAssetEngineID(groupID, *asset);
        } else if (auto kept = keptAssetEngineID(groupID)) {
            asset = std::move(kept);
        }
        ZqVariant group(kVarDictionary);
        for (const auto& [paramID, address] : params) {
            ZqVariant entry(kVarDictionary);
            entry[controllerNumberKey.c_str()] = integerValue(address.cCNumber);
            entry[channelNumberKey.c_str()] = integerValue(address.channel);
            if (asset) entry[assetEngineIDKey.c_str()] = textValue(*asset);
            group[paramID.c_str()] = entry;
        }
        document[groupID.c_str()] = group;
    }

    ZqVariant deviceSpecific(kVarDictionary);
    for (const auto& [groupID, params] : tables.deviceSpecific_byEngineID) {
        if (params.empty()) continue;
        ZqVariant group(kVarDictionary);
        for (const auto& [paramID, address] : params) {
            ZqVariant entry(kVarDictionary);
            entry[controllerNumberKey.c_str()] = integerValue(address.cCNumber);
            entry[channelNumberKey.c_str()] = integerValue(address.channel);
            group[paramID.c_str()] = entry;
        }
        deviceSpecific[groupID.c_str()] = group;
    }
    if (deviceSpecific.count() > 0) document[deviceSpecificAssignmentsKey.c_str()] = deviceSpecific;

    ZqVariant slots(kVarDictionary);
    for (const auto& [groupID, slot] : tables.slotAsset_byEngineID) {
        ZqVariant entry(kVarDictionary);
        entry[controllerNumberKey.c_str()] = integerValue(slot.cCNumber);
        entry[channelNumberKey.c_str()] = integerValue(slot.channel);
        entry[assetCategoryEngineIDKey.c_str()] = textValue(slot.assetCategoryEngineID);
        entry[paramIDKey.c_str()] = textValue(slot.paramID);
        slots[groupID.c_str()] = entry;
    }
    if (slots.count() > 0) document[slotAssetAssignmentsGroupKey.c_str()] = slots;

    ZqVariant presets(kVarDictionary);
    for (const auto& [index, preset] : tables.devicePresetIndexMidiAssignments) {
        ZqVariant entry(kVarDictionary);
        entry[channelNumberKey.c_str()] = integerValue(preset.channel);
        if (preset.programChangeNumber) {
            entry[programChangeNumberKey.c_str()] = integerValue(*preset.programChangeNumber);
        } else if (preset.continuousControllerNumber) {
            entry[controllerNumberKey.c_str()] = integerValue(*preset.continuousControllerNumber);
        } else {
            report("!!!MidiControlManager.backUpAssignmentsToDisk: error: the dictionary "
                   "associated with device preset index " +
                   std::to_string(index) + " is invalid!!!");
            continue;
        }
        presets[std::to_string(index).c_str()] = entry;
    }
    if (presets.count() > 0) document[presetIndexAssignmentsGroupKey.c_str()] = presets;

    // Without a folder or a file name there is no file: nothing is written or removed, so the
    // folder itself can never be taken for the file.
    if (folder.empty() || fileName.empty()) return;
    const std::string path = folder + "/" + fileName;
    // A file the load understood only in part keeps its original beside it before its first
    // rewrite or removal; without that copy it stays as it is.
    {
        std::lock_guard lock(fileLock_);
        if (partlyReadOriginal_ && fileName == currentFileName_) {
            const auto aside = copyAside(path, ".original", *partlyReadOriginal_);
            if (!aside) {
                report("!!!MidiControlManager.backUpAssignmentsToDisk: " + fileName +
                       " was only partly understood and no copy of it could be kept; it is left as it is!!!");
                return;
            }
            report("The MIDI assignment file " + fileName + " was only partly understood; its original is kept as " +
                   *aside + ".");
            partlyReadOriginal_.reset();
        }
    }
    if (document.count() == 0) {
        ZqFileSystem::deleteFile(ZqString(path.c_str()));  // a missing file is fine
        return;
    }
    // The folder is made with the first file that goes into it; a failure shows as a failed write.
    ZqFileSystem::createFolder(ZqString(folder.c_str()));
    if (!JSONUtils::writeJSON(document, path))
        report("!!!MidiControlManager.backupAssignmentsToDisk failed!!!");
}

void MidiControlManager::loadAssignments(const std::string& fileName,
                                         bool backUpCurrentAssignments) {
    if (backUpCurrentAssignments) backUpAssignmentsToDisk();
    {
        std::lock_guard lock(midiAssignmentLock_);
        tables_ = MidiAssignmentTables{};
    }
    std::string folder;
    {
        std::lock_guard lock(fileLock_);
        currentFileName_ = fileName;
        assignmentFileChosen_ = true;
        partlyReadOriginal_.reset();
        currentFileUntouchable_ = false;
        folder = midiAssignmentFilesDirectory_;
    }
    if (folder.empty() || fileName.empty()) return;
    // Writes of the folder's files that a killed process cut short left their temporaries.
    ZqFile::removeLeftoverTemporaries(ZqString(folder.c_str()));
    const std::string path = folder + "/" + fileName;
    std::string original;
    std::vector<std::string> repeated;
    const auto document = JSONUtils::readJSON(path, &original, &repeated);
    if (!document) {
        // Nothing there is a first start. Anything else that could not be read whole goes aside,
        // so that the next write starts a new file and never costs the user the old one.
        if (!somethingAt(path)) return;
        if (const auto aside = moveAside(path, ".unreadable")) {
            report("The MIDI assignment file " + fileName + " could not be read; it was moved aside to " + *aside +
                   " and a new one will be written.");
            return;
        }
        report("The MIDI assignment file " + fileName +
               " could not be read nor moved aside; it is left as it is and no assignments are saved to it.");
        std::lock_guard lock(fileLock_);
        currentFileUntouchable_ = true;
        return;
    }
    // Anything of the file that is not taken into the tables: the file is then copied aside
    // before the writer first replaces it.
    bool leftOut = false;
    const auto drop = [&leftOut] { leftOut = true; };

    const auto skip = [&](const std::string& entry, const std::string& why) {
        leftOut = true;
        report("!!!MidiControlManager.loadAssignments: " + fileName + ": skipped " + entry + ": " +
               why + "!!!");
    };
    // The checks of numbers and texts that every kind of entry shares; false after the line.
    const auto validAddress = [&](const std::string& entry, int64_t channel, int64_t number) {
        if (!validChannel(channel)) {
            skip(entry, "channel " + std::to_string(channel) + " is not 0 to 15");
            return false;
        }
        if (!validNumber(number)) {
            skip(entry, "number " + std::to_string(number) + " is not 0 to 127");
            return false;
        }
        return true;
    };
    // Parts of the file that are read, but not kept by the next write.
    const auto notKept = [&](const std::string& part, const std::string& why) {
        leftOut = true;
        report("!!!MidiControlManager.loadAssignments: " + fileName + ": not kept: " + part + ": " + why + "!!!");
    };
    // An entry loses at the next write every member besides those it was read from (unknown
    // names, values of the wrong type).
    const auto strayMembers = [&](const std::string& entry, const ZqVariant& value,
                                  std::initializer_list<const std::string*> names) {
        for (const std::string& other : otherMembers(value, names))
            notKept(entry + "/" + other, "no member of its kind of assignment, or a value of the wrong type");
    };
    // A name written twice in one object: only its last value was read.
    for (const std::string& name : repeated)
        notKept(name, "the name stands more than once in its object, and only its last value is read");

    // Each entry taken into the tables, with what it binds (its target) and to which message (its
    // source). An entry that a later one of the same file displaces is missing from the tables
    // once the file is read; it is named then.
    struct Loaded {
        std::string where;
        std::string target;
        std::string source;
        std::function<bool(const MidiAssignmentTables&)> kept;
        // Of an asset-parameter entry: its group and the asset it names.
        std::string group = {};
        std::string asset = {};
    };
    std::vector<Loaded> loaded;
    const auto controller = [](int64_t channel, int64_t number) {
        return "channel " + std::to_string(channel) + " and controller " + std::to_string(number);
    };

    const auto validTexts = [&](const std::string& entry,
                                std::initializer_list<const std::string*> texts) {
        for (const std::string* text : texts) {
            if (!validText(*text)) {
                skip(entry, "an ID is empty, longer than 256 bytes, not UTF-8 or holds control "
                            "characters");
                return false;
            }
        }
        return true;
    };

    forEachMember(*document, [&](const std::string& name, const ZqVariant& member) {
        if (!member.dictionary()) return drop();
        if (name == presetIndexAssignmentsGroupKey) {
            forEachMember(member, [&](const std::string& key, const ZqVariant& entry) {
                if (!entry.dictionary()) return drop();
                const std::string where = name + "/" + key;
                const auto channel = asInteger(entry.get(channelNumberKey.c_str()));
                const auto program = asInteger(entry.get(programChangeNumberKey.c_str()));
                const auto cc = asInteger(entry.get(controllerNumberKey.c_str()));
                if (!channel || (!program && !cc)) return drop();
                const auto index = presetIndexOf(key);
                if (!index || *index < 0 || *index >= kDevicePresetSlotCount) {
                    skip(where, "the preset index is not one of \"0\" to \"" +
                                    std::to_string(kDevicePresetSlotCount - 1) + "\"");
                    return;
                }
                if (!validAddress(where, *channel, program ? *program : *cc)) return;
                // A preset is selected by one message: beside a Program Change number a
                // controller number is not kept.
                if (program) {
                    if (hasMember(entry, controllerNumberKey))
                        notKept(where + "/" + controllerNumberKey,
                                "a preset selected by a program change keeps no controller");
                    strayMembers(where, entry, {&channelNumberKey, &programChangeNumberKey, &controllerNumberKey});
                } else {
                    strayMembers(where, entry, {&channelNumberKey, &controllerNumberKey});
                }
                const DevicePresetAssignment assignment{*channel, program, program ? std::nullopt : cc};
                loaded.push_back({where, "preset index " + std::to_string(*index),
                                  program ? "channel " + std::to_string(*channel) + " and program change " +
                                                std::to_string(*program)
                                          : controller(*channel, *cc),
                                  [index = *index, assignment](const MidiAssignmentTables& tables) {
                                      const auto* found = findIn(tables.devicePresetIndexMidiAssignments, index);
                                      return found && *found == assignment;
                                  }});
                if (program)
                    assignDevicePresetIndex(ProgramChangeNumber{*program}, *channel, *index);
                else
                    assignDevicePresetIndex(ControllerNumber{*cc}, *channel, *index);
            });
        } else if (name == slotAssetAssignmentsGroupKey) {
            forEachMember(member, [&](const std::string& groupID, const ZqVariant& entry) {
                const std::string where = name + "/" + groupID;
                const auto channel = asInteger(entry.get(channelNumberKey.c_str()));
                const auto cc = asInteger(entry.get(controllerNumberKey.c_str()));
                const auto category = asString(entry.get(assetCategoryEngineIDKey.c_str()));
                const auto paramID = asString(entry.get(paramIDKey.c_str()));
                if (!channel || !cc || !category || !paramID) return drop();
                if (!validAddress(where, *channel, *cc) ||
                    !validTexts(where, {&groupID, &*category, &*paramID}))
                    return;
                bool known = false;
                {
                    std::lock_guard lock(midiAssignmentLock_);
                    const AssetCategory* found = findCategory(*category);
                    known = found && found->assets;
                }
                if (!known) {
                    skip(where, "the catalogue has no category " + *category + " with assets");
                    return;
                }
                strayMembers(where, entry, {&channelNumberKey, &controllerNumberKey, &assetCategoryEngineIDKey, &paramIDKey});
                const SlotAssetAssignment assignment{*channel, *cc, *paramID, *category};
                loaded.push_back({where, "slot " + groupID, controller(*channel, *cc),
                                  [groupID, assignment](const MidiAssignmentTables& tables) {
                                      const auto* found = findIn(tables.slotAsset_byEngineID, groupID);
                                      return found && *found == assignment;
                                  }});
                assignSlotAsset(*cc, *channel, groupID, *paramID, *category);
            });
        } else if (name == deviceSpecificAssignmentsKey) {
            forEachMember(member, [&](const std::string& groupID, const ZqVariant& group) {
                if (!group.dictionary()) return drop();
                forEachMember(group, [&](const std::string& paramID, const ZqVariant& entry) {
                    const std::string where = name + "/" + groupID + "/" + paramID;
                    const auto channel = asInteger(entry.get(channelNumberKey.c_str()));
                    const auto cc = asInteger(entry.get(controllerNumberKey.c_str()));
                    if (!channel || !cc) return drop();
                    if (!validAddress(where, *channel, *cc) ||
                        !validTexts(where, {&groupID, &paramID}))
                        return;
                    if (!QorDeviceSpecificMidiProcessor::understands(groupID, paramID)) {
                        skip(where, "no device-specific control of that name");
                        return;
                    }
                    strayMembers(where, entry, {&channelNumberKey, &controllerNumberKey});
                    const MidiControllerAddress address{*channel, *cc};
                    loaded.push_back({where, "control " + groupID + "/" + paramID, controller(*channel, *cc),
                                      [groupID, paramID, address](const MidiAssignmentTables& tables) {
                                          const auto* found = findIn(tables.deviceSpecific_byEngineID, groupID, paramID);
                                          return found && *found == address;
                                      }});
                    assignDeviceSpecific(*cc, *channel, groupID, paramID);
                });
            });
        } else {
            const std::string& groupID = name;
            forEachMember(member, [&](const std::string& paramID, const ZqVariant& entry) {
                const std::string where = groupID + "/" + paramID;
                if (asInteger(entry.get(programChangeNumberKey.c_str()))) return drop();
                const auto asset = asString(entry.get(assetEngineIDKey.c_str()));
                const auto channel = asInteger(entry.get(channelNumberKey.c_str()));
                const auto cc = asInteger(entry.get(controllerNumberKey.c_str()));
                if (!asset || !channel || !cc) return drop();
                if (!validAddress(where, *channel, *cc) ||
                    !validTexts(where, {&groupID, &paramID, &*asset}))
                    return;
                std::shared_ptr<const AssetParam> param;
                if (const auto* params = env_.catalog->assetParamsForAssetEngineID(*asset)) {
                    for (const auto& candidate : *params) {
                        if (candidate && candidate->engineID == paramID) {
                            param = candidate;
                            break;
                        }
                    }
                }
                if (!param) {
                    skip(where, "the catalogue has no parameter " + paramID + " of asset " + *asset);
                    return;
                }
                strayMembers(where, entry, {&assetEngineIDKey, &channelNumberKey, &controllerNumberKey});
                const MidiControllerAddress address{*channel, *cc};
                loaded.push_back({where, "parameter " + groupID + "/" + paramID, controller(*channel, *cc),
                                  [groupID, paramID, address](const MidiAssignmentTables& tables) {
                                      const auto* found = findIn(tables.assetParam_byEngineID, groupID, paramID);
                                      return found && *found == address;
                                  },
                                  groupID, *asset});
                assignAssetParam(*cc, *channel, groupID, param);
            });
        }
    });
    // Entries that a later one of the file displaced, as learning a message or a target anew
    // displaces its earlier binding: the later one is kept, the earlier one named.
    const MidiAssignmentTables tables = snapshotTables();
    // A group's entries are written with one asset, the slot's: without the engine's answer the
    // asset of the group's last entry kept (not that of an entry displaced meanwhile, whose
    // parameter the asset may lack), and an entry kept with another asset loses it there.
    std::map<std::string, std::string> groupAssets;
    for (const Loaded& entry : loaded) {
        if (!entry.group.empty() && entry.kept(tables)) groupAssets[entry.group] = entry.asset;
    }
    const auto get = env_.registry->paramValueGetDelegate();
    for (const auto& [group, asset] : groupAssets) {
        keepAssetEngineID(group, asset);
        if (get) {
            if (const auto live = get->getStringValueForGroupID(group, kSlotAssetParam)) keepAssetEngineID(group, *live);
        }
    }
    for (const Loaded& entry : loaded) {
        if (entry.group.empty() || !entry.kept(tables)) continue;
        const std::string& last = groupAssets[entry.group];
        if (entry.asset != last)
            notKept(entry.where + "/" + assetEngineIDKey, "a group is written with one asset, and its last entry names " +
                                                              last + ", not " + entry.asset);
    }
    for (size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i].kept(tables)) continue;
        std::string why = "another entry of the file takes its place";
        for (size_t later = i + 1; later < loaded.size(); ++later) {
            if (loaded[later].target == loaded[i].target) {
                why = loaded[later].where + " binds " + loaded[i].target + " as well, and is kept";
                break;
            }
            if (loaded[later].source == loaded[i].source) {
                why = loaded[later].where + " takes " + loaded[i].source + " as well, and is kept";
                break;
            }
        }
        notKept(loaded[i].where, why);
    }
    if (leftOut) {
        std::lock_guard lock(fileLock_);
        if (currentFileName_ == fileName) partlyReadOriginal_ = std::move(original);
    }
}
