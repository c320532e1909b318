#pragma once

#include <cstdint>

#include "ZqString.h"
#include "ZqVariant.h"

// A small set of named settings kept as a dictionary variant and stored as one pretty-printed
// JSON object in application support / Corvalt / sub-folder / file name.prefs. The file is
// read only by load and written whole only by save; the destructor does not save. One thread
// at a time uses a store.
class ZqDevlibPreferences {
public:
    // The file name defaults to the sub-folder's name when empty. A non-zero realHome asks for
    // the user's own application-support folder even inside a sandbox container. The folder is
    // created here (an existing one is fine).
    ZqDevlibPreferences(const ZqString& subFolder, const ZqString& fileName, int32_t realHome);
    virtual ~ZqDevlibPreferences();
    ZqDevlibPreferences(const ZqDevlibPreferences&) = delete;
    ZqDevlibPreferences& operator=(const ZqDevlibPreferences&) = delete;

    // Replaces the settings by the file's object. False, with the settings as they were, when
    // the file is missing, unreadable, not JSON or not a JSON object.
    bool load();
    // Writes the settings to the file, replacing it whole; false on a conversion or file error.
    // A file that already holds exactly these bytes is not written again.
    // A file that the last load could not read as settings is first kept beside it as
    // "<file>.invalid-<UTC time>", so that nothing the user had in it is lost; the three
    // newest such copies are kept.
    bool save();
    // A copy of the stored value, or of the default when the key is absent.
    ZqVariant getValue(const ZqString& key, const ZqVariant& defaultValue) const;
    // Stores a copy of the value under the key, replacing an earlier one.
    void setValue(const ZqString& key, const ZqVariant& value);

    const ZqString& filePath() const { return filePath_; }

private:
    ZqString filePath_;
    ZqVariant preferences_;
    bool fileWasInvalid_ = false;
};
