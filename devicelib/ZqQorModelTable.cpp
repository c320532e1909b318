/*
 * Keeps the constant model rows and hands out pointers into them, by direct index or linear
 * search.
 */
#include "ZqQorModelTable.h"

#include <iterator>

#include "ZqDeviceConstants.h"

namespace {

// Row n must hold model byte n, because ByModelByte indexes by position.
const ZqQorModel kModels[] = {
    {0, 0x240000, 0x7181, kDeviceName_Qor_10Zr, "Qor-10Zr", kDeviceName_Qor10Zr},
    {1, 0x240001, 0x7182, kDeviceName_Qor_10Zr_Wireless, "Qor-10ZrW", kDeviceName_Qor10Zr_WIRELESS},
    {2, 0x240002, 0x7183, kDeviceName_Qor_30Zr_Wireless, "Qor-30ZrW", kDeviceName_Qor30Zr_WIRELESS},
    {3, 0x240003, 0x7184, kDeviceName_Qor_30Zr_Acoustic, "Qor-30ZrA",
     kDeviceName_Qor30ZrA_WIRELESS},
};

}  // namespace

const ZqQorModel* ZqQorModelTable::ByModelByte(uint32_t modelByte) {
    // Byte 3 gives the last row; 4 fails the bound instead of reading past the table.
    return modelByte < std::size(kModels) ? &kModels[modelByte] : nullptr;
}

const ZqQorModel* ZqQorModelTable::ByUsbProductId(uint32_t productId) {
    for (const ZqQorModel& model : kModels) {
        if (model.usbProductId == productId) {
            return &model;
        }
    }
    return nullptr;
}
