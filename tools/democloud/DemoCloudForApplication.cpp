/*
 * Builds the demonstration cloud from the application's own resource folder, with the cloud key
 * and default product supplied by the integrator utilities.
 */
#include "Bundle.h"
#include "DemoCloud.h"
#include "DeviceSpecificEngineIntegratorUtils.h"

std::shared_ptr<DemoCloud> DemoCloud::forApplication(Family family) {
    const DeviceSpecificEngineIntegratorUtils utilities(nullptr);
    const ZqString key = utilities.cloudApiKey();
    return std::make_shared<DemoCloud>(Bundle::main().resourcePath(), std::string(key.text(), key.length()),
                                       utilities.defaultProductId(), family);
}
