// The librarian panel's binding to the engine: the pairs it registers for and the reactions to
// their values.
#include "EngineInterfaceParamIDs.h"
#include "LibrarianViewController.h"

namespace {

using IDs = EngineInterfaceParamIDs;

}  // namespace

std::vector<ParamValueContainerDelegate::ParamDef> LibrarianViewController::paramDefs() const {
    return {
        {IDs::systemState(), IDs::engineInterfaceConnectedToDevice()},
        {IDs::systemState(), IDs::presetDidChange()},
        {IDs::systemState(), IDs::currentPresetDirtyState()},
        {IDs::systemState(), IDs::presetListChanged()},
        {IDs::systemState(), IDs::impulseResponseListChanged()},
        {IDs::systemState(), IDs::currentPresetLogicalColorIndex()},
        {IDs::systemState(), IDs::currentPresetLogicalColorIndex_2()},
        {IDs::cloud(), IDs::loginCompleted()},
        {IDs::cloud(), IDs::loginTerminated()},
        {IDs::cloud(), IDs::userCloudPresetListChanged()},
        {IDs::cloud(), IDs::cloudSearchResultsChanged()},
        {IDs::cloud(), IDs::currentPresetData_sourceKey()},
        {IDs::cloud(), IDs::userCloudPresetSyncStarted()},
        {IDs::cloud(), IDs::userCloudPresetSyncEnded()},
        {IDs::cloud(), IDs::cloudSearchPresetRatingChanged()},
        {IDs::appSideExclusive(), IDs::internetAccessAvailable()},
        {IDs::cloud(), IDs::loginInProcess()},
    };
}

int64_t LibrarianViewController::set(const std::string&, const std::string&, const ParamValue&, bool) { return 0; }
