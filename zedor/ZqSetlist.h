#pragma once

// An ordered list of presets that belong together (a device's preset slots, or one setlist of a
// bundle) with its name and the application and device it was made for. It converts to and from
// its variant tree, is stored as a "ZqSetlist" envelope (version 2), and splits a setlist tree
// into one preset file per position. Abstract: a subclass decides which devices it accepts and
// which preset it creates. No lock: one thread uses a setlist at a time.

#include <cstdint>

#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

class ZqZeDorPresetV5;

class ZqSetlist {
public:
    static constexpr const char* kFileSchema = "ZqSetlist";
    static constexpr uint32_t kFileVersion = 2;
    // The version that exported preset files carry.
    static constexpr int32_t kExportedPresetVersion = 6;

    ZqSetlist(const ZqString& application, uint32_t appVersion, uint32_t deviceId,
              uint32_t deviceVersion);
    virtual ~ZqSetlist();
    ZqSetlist(const ZqSetlist&) = delete;
    ZqSetlist& operator=(const ZqSetlist&) = delete;

    virtual void setDevice(uint32_t deviceId, uint32_t deviceVersion);
    virtual bool isSupportedDevice(uint32_t deviceId) = 0;
    virtual bool isSupportedDeviceVersion(uint32_t deviceVersion) = 0;
    // The setlist as file text in out; -1 (nothing written) for a setlist without positions.
    virtual int32_t saveToText(ZqBuffer& out, ZqVariant& results, bool compress);
    // Replaces the content from file text of version 1 or 2 (else -1, unchanged).
    virtual int32_t loadFromText(const ZqBuffer& text, ZqVariant& results);
    // The data and meta trees; the result of the last position, -1 without positions. A preset
    // that cannot be converted stands as {} and shows only in its result.
    virtual int32_t toVariant(ZqVariant& data, ZqVariant& meta, ZqVariant& results);
    // With a meta: device checks, then the positions replace the content; without one they are
    // appended. The result of the last position.
    virtual int32_t fromVariant(const ZqVariant& data, const ZqVariant& meta, ZqVariant& results);
    // A new, empty preset of the concrete kind for the setlist's device, owned by the caller.
    virtual ZqZeDorPresetV5* createPreset() = 0;

    uint32_t getDeviceId() const { return deviceId_; }
    uint32_t getDeviceVersion() const { return deviceVersion_; }
    const ZqString& getName() const { return name_; }
    void setName(const ZqString& name) { name_ = name; }
    uint32_t getPresetCount() const { return presets_.count(); }
    // The preset at a position (null for an empty one or an index past the end); still owned
    // by the setlist.
    ZqZeDorPresetV5* getPreset(uint32_t index) const;
    // Deletes every preset; name, application and device stay.
    void clear();

    // Writes one preset file per position of a setlist data tree into the folder, created with
    // its parents; files replace those of the same name. 0 once the folder exists.
    static int32_t exportPresetFiles(const ZqVariant& data, const ZqString& folder,
                                     uint32_t deviceId, uint32_t deviceVersion);
    static int32_t exportPresetFilesFromText(const ZqBuffer& text, const ZqString& folder,
                                             uint32_t deviceId, uint32_t deviceVersion);

    // The number of positions of a "presets" member: elements of an array, entries of a
    // dictionary, bytes of a buffer (whose positions hold nothing); 0 for any other value.
    static uint32_t positionCount(const ZqVariant& presets);

protected:
    // Takes ownership of a preset (or an empty position) at the end of the list.
    void appendPreset(ZqZeDorPresetV5* preset);

private:
    ZqString name_;
    ZqString application_;
    uint32_t appVersion_;
    uint32_t deviceId_;
    uint32_t deviceVersion_;
    ZqArray<ZqZeDorPresetV5*> presets_{8, 8};
    ZqArray<bool> unknownModelFlags_{8, 8};
};
