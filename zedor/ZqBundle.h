#pragma once

// Several setlists of one device in one "ZqPresetBundle" file (version 1): the data holds one
// setlist tree per setlist, the meta the bundle's name, the application that wrote it and the
// device. Abstract: a concrete bundle decides which devices it accepts and which setlist class it
// creates. No lock: one thread uses a bundle at a time.

#include <cstdint>

#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

class ZqSetlist;
class ZqZeDorPresetV5;

class ZqBundle {
public:
    static constexpr const char* kFileSchema = "ZqPresetBundle";
    static constexpr uint32_t kFileVersion = 1;

    ZqBundle(const ZqString& application, uint32_t appVersion, uint32_t deviceId,
             uint32_t deviceVersion);
    virtual ~ZqBundle();
    ZqBundle(const ZqBundle&) = delete;
    ZqBundle& operator=(const ZqBundle&) = delete;

    virtual void setDevice(uint32_t deviceId, uint32_t deviceVersion);
    virtual bool isSupportedDevice(uint32_t deviceId) = 0;
    virtual bool isSupportedDeviceVersion(uint32_t deviceVersion) = 0;
    // The bundle as file text, replacing out's content; -1 for a bundle without setlists.
    virtual int32_t saveToText(ZqBuffer& out, ZqVariant& results, bool compress);
    virtual int32_t loadFromText(const ZqBuffer& text, ZqVariant& results);
    // Stops at the first setlist that fails and returns its code.
    virtual int32_t toVariant(ZqVariant& data, ZqVariant& meta, ZqVariant& results);
    // Replaces every setlist once the device checks pass; keeps setlists that failed to load and
    // returns the last one's result.
    virtual int32_t fromVariant(const ZqVariant& data, const ZqVariant& meta, ZqVariant& results);
    virtual ZqSetlist* createSetlist() = 0;

    uint32_t getDeviceId() const { return deviceId_; }
    uint32_t getDeviceVersion() const { return deviceVersion_; }
    const ZqString& getName() const { return name_; }
    void setName(const ZqString& name) { name_ = name; }
    uint32_t getSetlistCount() const { return setlists_.count(); }
    ZqSetlist* getSetlist(uint32_t index) const;
    ZqZeDorPresetV5* getPreset(uint32_t setlistIndex, uint32_t presetIndex) const;
    void clearSetlists();
    // "<application> Bundle Feb-03-2026 4:05:09pm" at the local time of the call.
    ZqString makeDefaultName() const;

    // Exports each setlist of bundle file text into the subfolder "setlist%03d" of the folder;
    // the result of reading the text (the exports' own results are not looked at).
    static int32_t exportSetlistFolders(const ZqBuffer& text, const ZqString& folder,
                                        uint32_t deviceId, uint32_t deviceVersion);

private:
    ZqString name_;
    ZqString application_;
    uint32_t appVersion_;
    uint32_t deviceId_;
    uint32_t deviceVersion_;
    ZqArray<ZqSetlist*> setlists_{8, 8};
};
