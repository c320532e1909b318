#pragma once

#include <cstdint>

#include "ZqString.h"

// A cross-process lock of the device library: an exclusive, non-blocking flock on a named file in
// the device library's folder of the application-support area. While one holder has the lock on
// a name, every other open of that name (another process, or another interlock in this process)
// is refused at once. The interlock owns its descriptor; it takes no lock of its own and is used
// from one thread at a time.
class ZqDeviceLibInterlock {
public:
    ZqDeviceLibInterlock();
    virtual ~ZqDeviceLibInterlock();

    ZqDeviceLibInterlock(const ZqDeviceLibInterlock&) = delete;
    ZqDeviceLibInterlock& operator=(const ZqDeviceLibInterlock&) = delete;

    // Release, then forget the descriptor; 0.
    virtual int32_t Close();
    // 0 when the lock is now held; -9115 when held elsewhere; -9116 when the lock file cannot be
    // opened or created; a file-layer code when the folder cannot be built. Called only on an
    // unlocked interlock.
    virtual int32_t Acquire();
    // Unlocks and closes when held; 0 in every case.
    virtual int32_t Release();
    // Appends the lock folder (with a trailing '/') to path, creating it when missing.
    virtual int32_t GetLockFolder(ZqString& path);
    // The lock folder followed by the interlock's name.
    virtual int32_t GetLockFilePath(ZqString& path);

    void SetName(const ZqString& name) { name_ = name; }
    const ZqString& GetName() const { return name_; }
    void SetOwnerID(uint32_t ownerId) { ownerId_ = ownerId; }
    uint32_t GetOwnerID() const { return ownerId_; }
    bool IsLocked() const { return lockDescriptor_ >= 1; }

private:
    int lockDescriptor_ = 0;  // 0 none open, -1 after a failed open
    ZqString name_;
    uint32_t ownerId_ = 0xFFFFFFFF;
};
