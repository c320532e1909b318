#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "DeviceTestSupport.h"
#include "DeviceTransportDescriptor.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqQorFamilyDevice.h"

namespace zqtest {

// Records that end the identification before any dialogue: a USB product the class has no model
// for, a USB record without its payload and a platform record. Each leaves a device that polls
// nothing and holds no port; the identification is signalled except for the refused record.
inline void expectTransportsWithoutAModelRefused(
    const std::function<std::unique_ptr<ZqQorFamilyDevice>()>& create, uint16_t productWithoutModel) {
    ZqUsbTransport unknownProduct;
    unknownProduct.productId = productWithoutModel;
    ZqPlatformTransport platform;
    struct Case {
        const char* what;
        DeviceTransportDescriptor record;
        int32_t result;
    };
    const Case cases[] = {
        {"USB product without a model", {kZqTransportUsb, &unknownProduct}, kZqDeviceNoModel},
        {"USB record without payload", {kZqTransportUsb, nullptr}, kZqDeviceTransportRefused},
        {"platform record", {kZqTransportPlatform, &platform}, kZqDeviceTransportNotServed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<ZqQorFamilyDevice> device = create();
        EXPECT_EQ(device->Initialize(&c.record, acceptAll), c.result);
        EXPECT_FALSE(device->IsPolling());
        EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
        if (c.result != kZqDeviceTransportRefused) {
            EXPECT_TRUE(device->IdentificationEvent().wait(0));
        }
    }
}

}  // namespace zqtest
