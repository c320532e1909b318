#include "Bundle.h"
#include "DemoCloud.h"
#include "DeviceSpecificEngineIntegratorUtils.h"

std::shared_ptr<DemoCloud> DemoCloud::forApplication() {
    const DeviceSpecificEngineIntegratorUtils family(nullptr);
    const ZqString key = family.cloudApiKey();
    return std::make_shared<DemoCloud>(Bundle::main().resourcePath(), std::string(key.text(), key.length()),
                                       family.defaultProductId());
}
