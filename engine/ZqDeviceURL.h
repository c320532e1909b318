#pragma once

#include "ZqDictionary.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Device URLs: "file" URLs name files on disk, "zqdevice" URLs objects on a device, for example
// "zqdevice://0x00240002:/preset/0/3" (device, optional udid after the colon, then the object,
// its folder and its index). The parsers empty the result first and leave it empty on every
// failure. On success it holds exactly:
//   file:     "type" (uint32 1), "path" (text)
//   zqdevice: "type" (uint32 2), "device" (uint32), "udid" (text), "object" (text) and, except
//             for "globals" and "umds", "folder" and "index" (uint32, 0xFFFFFFFF when not given)
// Reentrant: they touch only their arguments.

using ZqURLFields = ZqDictionary<ZqString, ZqVariant>;

// The URL kinds of the "type" field.
inline constexpr uint32_t kZqURLTypeFile = 1;
inline constexpr uint32_t kZqURLTypeDevice = 2;

// Folder or index that a URL does not give.
inline constexpr uint32_t kZqURLNoNumber = 0xFFFFFFFF;

bool ParseObjectURL(const ZqString& url, ZqURLFields& result);

// A member of a parsed URL, or null.
inline ZqVariant ZqURLField(const ZqURLFields& url, const char* key) {
    auto entry = url.find(ZqString(key));
    return entry.atEnd() ? ZqVariant() : entry.value();
}

// The "zqdevice" half of ParseObjectURL, for an authority and a path already split off.
bool ParseDeviceURL(const ZqString& authority, const ZqString& path, ZqURLFields& result);

// The "file" URL of a file-system path; false, with url empty, when it cannot be made.
bool MakeFileURL(const ZqString& path, ZqString& url);
