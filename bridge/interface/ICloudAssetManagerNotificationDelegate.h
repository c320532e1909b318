#pragma once

#include <cstdint>

// Where the cloud client reports that its firmware release lists arrived. Called on the client's
// worker threads; the answer is the receiver's status.
class ICloudAssetManagerNotificationDelegate {
public:
    virtual ~ICloudAssetManagerNotificationDelegate() = default;
    virtual int32_t handleCloudNotification() = 0;
};
