#pragma once

// What a preset's data tree and a setlist's data tree say, read straight from the trees the JSON
// reader gives, without the preset's or the setlist's own reader or writer: the groups, their
// parameters and values, the meta record, the positions of a setlist (empty or filled) and its
// name. The file targets compare what the program read with it, so that a misread the writer
// repeats (a position dropped, a parameter lost, a value changed) is seen, which a round trip
// through the program's own writer cannot see.

#include <cstdint>
#include <string>

#include "FileEnvelope.h"
#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqSetlist.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"

namespace zqfuzz {

// How the reader may have changed the values it took.
enum class PresetValues {
    // Stored as the file gives them.
    kAsGiven,
    // The engine's import: a value may be converted to the type its model definition names
    // (the same value otherwise), and the name is cut to 63 bytes.
    kImported,
};

namespace presetmodel {

inline std::string textOf(const ZqVariant& key) {
    const ZqString text(key, false);
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

inline std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

inline bool isContainer(const ZqVariant& value) {
    return value.type() == kVarArray || value.type() == kVarDictionary ||
           value.type() == kVarBuffer;
}

// A parameter the reader takes: a named key (text not empty) whose value a group of a
// single-DSP preset can hold (not a container), and, in the tone, not null.
inline bool taken(const ZqVariant& key, const ZqVariant& value, bool nullAllowed) {
    return !textOf(key).empty() && !isContainer(value) && (nullAllowed || !value.isNull());
}

inline bool sameValue(const ZqVariant& read, const ZqVariant& given, PresetValues values) {
    if (sameVariant(read, given, Compare::kExact, nullptr)) {
        return true;
    }
    return values == PresetValues::kImported && read.type() != given.type();
}

// The cut of a name to at most `limit` bytes at a character's start.
inline bool isCutOf(const ZqVariant& read, const ZqVariant& given, size_t limit) {
    const ZqString* a = read.string();
    const ZqString* b = given.string();
    if (a == nullptr || b == nullptr || b->length() <= limit || a->length() > limit) {
        return false;
    }
    return std::string(b->text(), b->length()).compare(0, a->length(), a->text(), a->length()) ==
           0;
}

// Compares one group of the file with what `get` finds; `count` is the group's parameter count
// in the preset. Empty text when they agree.
template <typename Get>
std::string groupDifference(const std::string& where, const ZqVariant& members, uint32_t count,
                            bool nullAllowed, PresetValues values, Get get) {
    uint32_t expected = 0;
    if (const ZqVariant::Dictionary* dictionary = members.dictionary()) {
        for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
            if (!taken(it.key(), it.value(), nullAllowed)) {
                continue;
            }
            ++expected;
            ZqVariant read;
            if (!get(it.key(), read)) {
                return where + " lacks \"" + textOf(it.key()) + "\"";
            }
            if (!sameValue(read, it.value(), values) &&
                !(values == PresetValues::kImported && where == "meta" &&
                  textOf(it.key()) == "name" && isCutOf(read, it.value(), 63))) {
                return where + " holds another value of \"" + textOf(it.key()) + "\"";
            }
        }
    }
    if (count != expected) {
        return where + " holds " + std::to_string(count) + " parameters, the file " +
               std::to_string(expected);
    }
    return {};
}

}  // namespace presetmodel

// Compares a single-DSP preset that read `data` (a preset's data tree: "meta", "tone" with
// "global" and the groups) with what the tree says: the meta record's named entries, the global
// group's and every group's named parameters that are neither null nor containers, with their
// values; every group the tone names exists; no other group holds a parameter. Empty text when
// they agree, else where they differ.
inline std::string presetDifference(const ZqZeDorPresetV5& preset, const ZqVariant& data,
                                    PresetValues values) {
    using namespace presetmodel;
    const ZqVariant metaKey(int32_t{ZqZeDorPresetV5::kMetaGroup});
    std::string difference = groupDifference(
        "meta", data.get("meta"), preset.getGroupParamCount(metaKey), true, values,
        [&](const ZqVariant& key, ZqVariant& out) {
            for (uint32_t i = 0; i < preset.getGroupParamCount(metaKey); ++i) {
                ZqVariant at;
                if (preset.getGroupParamAt(metaKey, i, at, out) != 0 &&
                    ZqVariant::compare(at, key) == 0) {
                    return true;
                }
            }
            return false;
        });
    if (!difference.empty()) {
        return difference;
    }
    const ZqVariant& tone = data.get("tone");
    const ZqVariant globalKey(ZqZeDorPresetV5::kGlobalGroupName);
    const ZqZeDorParamGroup* global = preset.findGroup(ZqZeDorPresetV5::kGlobalDspIndex, globalKey);
    difference = groupDifference(
        "global", tone.get(ZqZeDorPresetV5::kGlobalGroupName),
        global != nullptr ? global->getParamCount() : 0, false, values,
        [&](const ZqVariant& key, ZqVariant& out) {
            return global != nullptr && global->getParam(key, out);
        });
    if (!difference.empty()) {
        return difference;
    }
    const ZqVariant::Dictionary* groups = tone.dictionary();
    if (groups == nullptr) {
        return {};
    }
    for (auto it = groups->begin(); !it.atEnd(); ++it) {
        const std::string name = textOf(it.key());
        if (it.key().string() != nullptr && name == ZqZeDorPresetV5::kGlobalGroupName) {
            continue;
        }
        const ZqZeDorParamGroup* group = preset.findGroup(0, it.key());
        if (group == nullptr) {
            return "the group \"" + name + "\" is missing";
        }
        difference = groupDifference("group \"" + name + "\"", it.value(), group->getParamCount(),
                                     false, values, [&](const ZqVariant& key, ZqVariant& out) {
                                         return group->getParam(key, out);
                                     });
        if (!difference.empty()) {
            return difference;
        }
    }
    // No group the file does not name holds a parameter (the writer writes exactly those).
    ZqVariant written;
    preset.toVariant(written);
    if (const ZqVariant::Dictionary* out = written.get("tone").dictionary()) {
        for (auto it = out->begin(); !it.atEnd(); ++it) {
            bool named = false;
            for (auto file = groups->begin(); !named && !file.atEnd(); ++file) {
                named = ZqVariant::compare(file.key(), it.key()) == 0;
            }
            if (!named) {
                return "the group \"" + textOf(it.key()) + "\" holds parameters the file lacks";
            }
        }
    }
    return {};
}

// A setlist's positions as its data tree gives them: "presets" an array (an element that is no
// non-empty container is an empty position), or a dictionary or buffer of as many empty
// positions as members; the name is "meta"/"name" when a text, else empty.
struct SetlistModel {
    uint32_t positions = 0;
    const ZqVariant* presets = nullptr;  // the array, when "presets" is one
    std::string name;

    explicit SetlistModel(const ZqVariant& data) {
        const ZqVariant& list = data.get("presets");
        if (list.type() == kVarArray || list.type() == kVarDictionary ||
            list.type() == kVarBuffer) {
            positions = list.count();
        }
        if (list.type() == kVarArray) {
            presets = &list;
        }
        const ZqString* text = data.get("meta").get("name").string();
        if (text != nullptr && text->text() != nullptr) {
            name.assign(text->text(), text->length());
        }
    }

    // The preset tree of a filled position, else null.
    const ZqVariant* filled(uint32_t index) const {
        if (presets == nullptr) {
            return nullptr;
        }
        const ZqVariant& element = (*presets->array())[index];
        return presetmodel::isContainer(element) && element.count() > 0 ? &element : nullptr;
    }
};

// The setlist read against a model of the file's data tree; empty text when they agree.
inline std::string setlistDifference(const ZqSetlist& setlist, const ZqVariant& data) {
    const SetlistModel model(data);
    if (setlist.getPresetCount() != model.positions) {
        return std::to_string(setlist.getPresetCount()) + " positions, the file " +
               std::to_string(model.positions);
    }
    if (presetmodel::textOf(setlist.getName()) != model.name) {
        return "the name \"" + presetmodel::textOf(setlist.getName()) + "\", the file's \"" +
               model.name + "\"";
    }
    if (setlist.getPreset(model.positions) != nullptr) {
        return "a preset past the last of " + std::to_string(model.positions) + " positions";
    }
    for (uint32_t i = 0; i < model.positions; ++i) {
        const ZqZeDorPresetV5* preset = setlist.getPreset(i);
        const ZqVariant* filled = model.filled(i);
        if ((preset == nullptr) != (filled == nullptr)) {
            return "position " + std::to_string(i) + (filled == nullptr ? " filled" : " empty");
        }
        if (preset != nullptr) {
            const std::string difference =
                presetDifference(*preset, *filled, PresetValues::kAsGiven);
            if (!difference.empty()) {
                return "position " + std::to_string(i) + ": " + difference;
            }
        }
    }
    return {};
}

// Whether a setlist reader takes `data` with `meta` (the envelope's meta, null for none) by a
// model of its rules: a meta names a device and a device version the setlist takes
// (`deviceTaken`), the tree has at least one position, and every filled position holds a preset
// tree that a preset of its own takes (`presetTaken`: the preset reader alone, whose own model
// is the preset target's; a preset of a model that is not known is taken).
template <typename DeviceTaken, typename PresetTaken>
bool setlistTaken(const ZqVariant& data, const ZqVariant& meta, DeviceTaken deviceTaken,
                  PresetTaken presetTaken) {
    if (!meta.isNull() &&
        !deviceTaken(meta.get("device").toUInt32(), meta.get("device_version").toUInt32())) {
        return false;
    }
    const SetlistModel model(data);
    if (model.positions == 0) {
        return false;
    }
    for (uint32_t i = 0; i < model.positions; ++i) {
        const ZqVariant* tree = model.filled(i);
        if (tree != nullptr && !presetTaken(*tree)) {
            return false;
        }
    }
    return true;
}

// A setlist file as the model reads it: its envelope (the reader's result, schema version, data
// and meta trees); the file is taken when the envelope reads, its version is 1 or 2 and the
// setlist model takes the trees.
struct SetlistFileModel {
    int32_t envelope = 0;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;

    explicit SetlistFileModel(const ZqBuffer& text) {
        ZqString schema;
        envelope = readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(),
                                    schema, version, data, meta, nullptr);
    }

    template <typename DeviceTaken, typename PresetTaken>
    bool taken(DeviceTaken deviceTaken, PresetTaken presetTaken) const {
        return envelope >= 0 && (version == 1 || version == 2) &&
               setlistTaken(data, meta, deviceTaken, presetTaken);
    }
};

// The file's data tree, read without the setlist.
inline ZqVariant envelopeDataOf(const ZqBuffer& text) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(), schema, version,
                     data, meta, nullptr);
    return data;
}

}  // namespace zqfuzz
