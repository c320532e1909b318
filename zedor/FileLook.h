#pragma once

#include <cstdint>

#include "ZqVariant.h"

class ZqString;

// A look into a file that the user (or the cloud) hands over as a preset or a backup, before
// anything reads it for good: whether it is a file of that kind at all, as far as its envelope
// tells, and which vezurozer model it names. The screens turn the answer into what the user
// reads; the bridge into its status for a cloud preset.
enum class FileLookResult {
    ofTheKind,    // a well-formed envelope of the kind asked for
    otherKind,    // a backup (setlist) where a preset was asked for, or the other way round
    notOfTheKind, // no preset or backup file at all
    damaged,      // opens as an envelope but does not read as one, or its payload fails its check
    tooLarge,     // larger than kLargestLookedInto
    tooManyValues, // within kLargestLookedInto, but unfolding into more values than the JSON reader takes
    unreadable,   // the file could not be read
};

struct FileLook {
    FileLookResult result = FileLookResult::unreadable;
    // The model the file names (a preset in its data, a backup in its meta), of the other kind
    // too; 0 when it names none.
    uint32_t device = 0;
};

// The vezurozers' models: 0x240000 to 0x240002 electric, 0x240003 acoustic. A preset or a
// backup goes only into a model of its own kind (acoustic or electric).
inline constexpr uint32_t kFirstQorModel = 0x240000;
inline constexpr uint32_t kAcousticQorModel = 0x240003;
inline bool isQorModel(uint32_t id) { return id >= kFirstQorModel && id <= kAcousticQorModel; }
// True when a file naming `fileModel` was written for the other kind of vezurozer than `connected`.
inline bool isOfTheOtherQorFamily(uint32_t fileModel, uint32_t connected) {
    return isQorModel(fileModel) && isQorModel(connected) &&
           (fileModel == kAcousticQorModel) != (connected == kAcousticQorModel);
}

// The engine reads no preset or backup file larger than this, and neither does the look.
inline constexpr uint64_t kLargestLookedInto = uint64_t{64} << 20;
static_assert(kLargestLookedInto <= ZqVariant::kLargestJSONText,
              "a file the size bound admits must not be refused by the JSON reader's memory bound");

// Reads the file (ZqFile::readFile, at most kLargestLookedInto bytes) and looks into it as a
// preset ("ZqPreset") or, with `backup`, a backup ("ZqSetlist").
FileLook lookIntoFile(const ZqString& path, bool backup);
