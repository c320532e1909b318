/*
 * Turns one list of rows into a numbered position and a static accessor for each row, and the
 * source file expands the same list once more into a table of entries. A call to an accessor
 * passes its row's position to valueAt(), which picks the string at that position. The expansions
 * agree only because they share the list and its order, so nothing else has to be kept in step by
 * hand. Lookup by name is a separate route for names known only at run time, and it can fail,
 * whereas an accessor call is checked by the compiler.
 */
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The one vocabulary of group IDs, parameter IDs and dictionary keys that the screens and the
// engine bridge share. Every string is part of the interface between the two sides and is kept
// exactly as the other side compares it, irregular spellings and shared values included.
//
// The list below is the only place the vocabulary is written: each row gives the area it belongs
// to, the accessor's name and the string it returns. The accessors and the lookup by name are
// both generated from it.
#define ZQ_ENGINE_INTERFACE_PARAM_IDS(X) \
    X(1, itemIndex, "itemIndex") \
    X(1, itemName, "itemName") \
    X(2, systemState, "systemState") \
    X(2, stepsSystemState, "stepsSystemState") \
    X(2, meta, "meta") \
    X(2, deviceCommand, "deviceCommand") \
    X(2, cloud, "cloud") \
    X(2, appSideExclusive, "appSideExclusive") \
    X(2, debugDataGroup, "debugDataGroup") \
    X(2, firmwareTables, "firmwareTables") \
    X(3, tearDownEngine, "tearDownEngine") \
    X(3, tearDownApp, "tearDownApp") \
    X(4, activeDeviceAvailable, "activeDeviceAvailable") \
    X(4, deviceSyncStarted, "deviceSyncStarted") \
    X(4, deviceSyncCompleted, "deviceSyncCompleted") \
    X(4, deviceOfflineSyncCompleted, "deviceOfflineSyncCompleted") \
    X(4, engineConnectionRefused, "engineConnectionRefused") \
    X(4, syncingDevicePresets, "syncingDevicePresets") \
    X(4, syncingDeviceImpulseResponses, "syncingDeviceImpulseResponses") \
    X(4, retrievingDeviceAccessoryInfo, "retrievingDeviceAccessoryInfo") \
    X(4, deviceAccessoryInfoRetrieved, "deviceAccessoryInfoRetrieved") \
    X(4, preUpdateDeviceDisconnectCompleted, "preUpdateDeviceDisconnectCompleted") \
    X(4, firmwareUpdateState, "firmwareUpdateState") \
    X(4, firmwareUpdatePreparingForUpdate, "firmwareUpdatePreparingForUpdate") \
    X(4, firmwareUpdateStarted, "firmwareUpdateStarted") \
    X(4, firmwareUpdateFailed, "firmwareUpdateFailed") \
    X(4, firmwareUpdateCompleted, "firmwareUpdateCompleted") \
    X(4, firmwareUpdateWirelessTransmitterUpdateCompleted, "firmwareUpdateWirelessTransmitterUpdateCompleted") \
    X(4, firmwareUpdateUpdatedDeviceArrived, "firmwareUpdateUpdatedDeviceArrived") \
    X(4, engineInterfaceConnectedToDevice, "engineInterfaceConnectedToDevice") \
    X(4, engineProgress, "engineProgress") \
    X(4, deviceConnectionStateText, "deviceConnectionStateText") \
    X(4, deviceConnectionTransportType, "deviceConnectionTransportType") \
    X(5, currentDeviceIndex, "currentDeviceIndex") \
    X(5, currentDeviceIndexUSBFirmware, "currentDeviceIndexUSBFirmware") \
    X(5, targetFlashFirmwareUpdateDeviceSelected, "targetFlashFirmwareUpdateDeviceSelected") \
    X(5, targetUSBFirmwareUpdateDeviceSelected, "targetUSBFirmwareUpdateDeviceSelected") \
    X(5, deviceUpdateAvailableStatusChanged, "deviceUpdateAvailableStatusChanged") \
    X(5, deviceListChanged, "deviceListChanged") \
    X(5, deviceListData, "deviceListData") \
    X(5, deviceListData_EngineBusyKey, "deviceListData_EngineBusyKey") \
    X(5, deviceListData_NamesKey, "deviceListData_NamesKey") \
    X(5, deviceListData_IdentifiersKey, "deviceListData_IdentifiersKey") \
    X(5, deviceListData_brandIdentifiersKey, "deviceListData_brandIdentifiersKey") \
    X(5, deviceListData_flashVersionsKey, "deviceListData_flashVersionsKey") \
    X(5, deviceListData_flashVersionStringsKey, "deviceListData_flashVersionStringsKey") \
    X(5, deviceListData_uSBVersionsKey, "deviceListData_uSBVersionsKey") \
    X(5, deviceListData_userIdentificationNeededKey, "deviceListData_userIdentificationNeededKey") \
    X(5, deviceListData_uSBVersionStringsKey, "deviceListData_uSBVersionStringsKey") \
    X(5, deviceListData_flashUpdateAvailableKey, "deviceListData_flashUpdateAvailableKey") \
    X(5, deviceListData_uSBUpdateAvailableKey, "deviceListData_uSBUpdateAvailableKey") \
    X(5, deviceListData_beginRetrieval, "deviceListData_beginRetrieval") \
    X(5, deviceListData_endRetrieval, "deviceListData_endRetrieval") \
    X(6, setDeviceIdentity, "setDeviceIdentity") \
    X(6, setDeviceIdentity_deviceIndexKey, "setDeviceIdentity_deviceIndexKey") \
    X(6, setDeviceIdentity_currentDeviceProductIDKey, "setDeviceIdentity_currentDeviceProductIDKey") \
    X(6, setDeviceIdentity_newDeviceProductIDKey, "setDeviceIdentity_newDeviceProductIDKey") \
    X(6, setDeviceIdentity_newDeviceFriendlyNameKey, "setDeviceIdentity_newDeviceFriendlyNameKey") \
    X(7, currentPresetData, "currentPresetData") \
    X(7, currentPresetData_sourceKey, "currentPresetData_sourceKey") \
    X(7, currentPresetData_iDKey, "currentPresetData_iDKey") \
    X(7, currentDeviceName, "currentDeviceName") \
    X(7, currentDeviceParentName, "currentDeviceParentName") \
    X(7, currentDevicePresetCount, "currentDevicePresetCount") \
    X(7, currentDevicePresetIndex, "currentDevicePresetIndex") \
    X(7, currentDeviceFlashFirmwareVersionString, "currentDeviceFlashFirmwareVersionString") \
    X(7, currentDeviceFlashFirmwareVersion, "currentDeviceFlashFirmwareVersion") \
    X(7, currentDeviceUSBFirmwareVersionString, "currentDeviceUSBFirmwareVersionString") \
    X(7, currentDeviceUSBFirmwareVersion, "currentDeviceUSBFirmwareVersion") \
    X(7, currentDeviceID, "currentDeviceID") \
    X(7, lastConnectedDeviceID, "lastConnectedDeviceID") \
    X(7, currentDeviceBrandID, "currentDeviceBrandID") \
    X(7, currentDeviceParentID, "currentDeviceParentID") \
    X(7, currentPresetColorIndex, "currentPresetColorIndex") \
    X(7, currentPresetColorIndex_2, "currentPresetColorIndex_2") \
    X(7, currentPresetLogicalColorIndex, "currentPresetLogicalColorIndex") \
    X(7, currentPresetLogicalColorIndex_2, "currentPresetLogicalColorIndex_2") \
    X(7, currentPresetDirtyState, "currentPresetDirtyState") \
    X(8, devicePresetData, "devicePresetData") \
    X(8, devicePresetData_namesListKey, "devicePresetData_namesListKey") \
    X(8, devicePresetData_colorIndicesKey, "devicePresetData_colorIndicesKey") \
    X(8, impulseResponseData, "impulseResponseData") \
    X(8, impulseResponseData_NamesListKey, "impulseResponseData_NamesListKey") \
    X(8, presetWillChange, "presetWillChange") \
    X(8, presetDidChange, "presetDidChange") \
    X(8, presetListChanged, "presetListChanged") \
    X(8, impulseResponseListChanged, "impulseResponseListChanged") \
    X(9, tempo, "tempo") \
    X(9, deviceTempoLightEnabledState, "deviceTempoLightEnabledState") \
    X(9, tunerModeActiveState, "tunerModeActiveState") \
    X(9, footswitchConnectionState, "footswitchConnectionState") \
    X(9, autoDim, "autoDim") \
    X(9, midiChannel, "midiChannel") \
    X(9, midiThruOnOff, "midiThruOnOff") \
    X(9, midiProgramChangeSendOnOff, "midiProgramChangeSendOnOff") \
    X(9, midiProgramChangeReceiveMode, "midiProgramChangeReceiveMode") \
    X(9, deviceUSBMidiActive, "deviceUSBMidiActive") \
    X(9, inputLinkOnOff, "inputLinkOnOff") \
    X(9, inputType, "inputType") \
    X(9, uSBAudioMode, "uSBAudioMode") \
    X(9, directOutGain, "directOutGain") \
    X(9, directOutMode, "directOutMode") \
    X(9, deviceGlobalEQMode, "deviceGlobalEQMode") \
    X(9, lineOutAudioMix, "lineOutAudioMix") \
    X(9, uSBOutputLevel, "uSBOutputLevel") \
    X(9, wirelessMode, "wirelessMode") \
    X(9, wirelessChannel, "wirelessChannel") \
    X(9, wirelessTransmitterNeedsUpdate, "wirelessTransmitterNeedsUpdate") \
    X(9, deviceBatteryLevel, "deviceBatteryLevel") \
    X(9, deviceGuitarInputGain, "deviceGuitarInputGain") \
    X(9, ecoRecharge, "ecoRecharge") \
    X(9, deviceFrontLight, "deviceFrontLight") \
    X(9, deviceLowCutActive, "deviceLowCutActive") \
    X(9, deviceInput1LevelType, "deviceInput1LevelType") \
    X(9, deviceInput2LevelType, "deviceInput2LevelType") \
    X(9, speakerSimulatorAsset, "speakerSimulatorAsset") \
    X(9, cabinetTuning, "cabinetTuning") \
    X(9, dIModeActive, "dIModeActive") \
    X(9, dunmereModeIndex, "dunmereModeIndex") \
    X(9, dunmereJ5DModeIndex, "dunmereJ5DModeIndex") \
    X(9, userModeImpulseResponseIndex, "userModeImpulseResponseIndex") \
    X(9, userModeImpulseResponseIndex_2, "userModeImpulseResponseIndex_2") \
    X(9, speakerModeImpulseResponseIndex, "speakerModeImpulseResponseIndex") \
    X(9, speakerModeImpulseResponseIndex_2, "speakerModeImpulseResponseIndex_2") \
    X(10, graphConfigurationChanged, "graphConfigurationChanged") \
    X(10, assetParamBindingChanged, "assetParamBindingChanged") \
    X(10, assetParamBinding, "assetParamBinding") \
    X(10, assetParamBinding_GroupIDKey, "assetParamBinding_GroupIDKey") \
    X(10, assetParamBinding_ParamIDKey, "assetParamBinding_ParamIDKey") \
    X(10, assetParamBinding_BoundToPedal, "assetParamBinding_BoundToPedal") \
    X(10, assetParamBinding_RangeMin, "assetParamBinding_RangeMin") \
    X(10, assetParamBinding_RangeMax, "assetParamBinding_RangeMax") \
    X(10, graphSlotEnableBinding_Footswitch1, "graphSlotEnableBinding_Footswitch1") \
    X(10, graphSlotEnableBinding_Footswitch2, "graphSlotEnableBinding_Footswitch2") \
    X(10, graphSlotEnableBinding_Footswitch3, "graphSlotEnableBinding_Footswitch3") \
    X(10, graphSlotEnableBinding_Footswitch4, "graphSlotEnableBinding_Footswitch4") \
    X(10, graphSlotEnableBinding_Footswitch5, "graphSlotEnableBinding_Footswitch5") \
    X(11, currentPresetName, "currentPresetName") \
    X(11, currentPresetLabel, "currentPresetLabel") \
    X(11, currentPresetID, "currentPresetID") \
    X(11, currentPresetRating, "currentPresetRating") \
    X(11, currentPresetAuthor, "currentPresetAuthor") \
    X(11, currentPresetPostedDate, "currentPresetPostedDate") \
    X(11, currentPresetSong, "currentPresetSong") \
    X(11, currentPresetBand, "currentPresetBand") \
    X(11, currentPresetGuitarist, "currentPresetGuitarist") \
    X(11, currentPresetAmp, "currentPresetAmp") \
    X(11, currentPresetStyle, "currentPresetStyle") \
    X(11, currentPresetSubStyle, "currentPresetSubStyle") \
    X(11, currentPresetPresetType, "currentPresetPresetType") \
    X(11, currentPresetPickupType, "currentPresetPickupType") \
    X(11, currentPresetPickupPosition, "currentPresetPickupPosition") \
    X(11, currentPresetInstument, "currentPresetInstument") \
    X(11, currentPresetNotes, "currentPresetNotes") \
    X(12, moveDevicePreset, "moveDevicePreset") \
    X(12, moveDevicePreset_SourceIndexKey, "moveDevicePreset_SourceIndexKey") \
    X(12, moveDevicePreset_DestinationIndexKey, "moveDevicePreset_DestinationIndexKey") \
    X(12, incrementDevicePresetIndex, "incrementDevicePresetIndex") \
    X(12, decrementDevicePresetIndex, "decrementDevicePresetIndex") \
    X(12, saveCurrentPresetToDeviceAtIndex, "saveCurrentPresetToDeviceAtIndex") \
    X(12, savePresetToPath, "savePresetToPath") \
    X(12, loadPresetFromPath, "loadPresetFromPath") \
    X(12, importPresetToDeviceAtIndex, "importPresetToDeviceAtIndex") \
    X(12, importPresetToDeviceAtIndex_IndexKey, "importPresetToDeviceAtIndex_IndexKey") \
    X(12, importPresetToDeviceAtIndex_FilePathKey, "importPresetToDeviceAtIndex_FilePathKey") \
    X(12, exportPresetFromDeviceAtIndex, "exportPresetFromDeviceAtIndex") \
    X(12, exportPresetFromDeviceAtIndex_IndexKey, "exportPresetFromDeviceAtIndex_IndexKey") \
    X(12, exportPresetFromDeviceAtIndex_FilePathKey, "exportPresetFromDeviceAtIndex_FilePathKey") \
    X(12, importImpulseResponseToDeviceAtIndex, "importImpulseResponseToDeviceAtIndex") \
    X(12, importImpulseResponseToDeviceAtIndex_IndexKey, "importImpulseResponseToDeviceAtIndex_IndexKey") \
    X(12, importImpulseResponseToDeviceAtIndex_FilePathKey, "importImpulseResponseToDeviceAtIndex_FilePathKey") \
    X(12, exportImpulseResponseFromDeviceAtIndex, "exportImpulseResponseFromDeviceAtIndex") \
    X(12, exportImpulseResponseFromDeviceAtIndex_IndexKey, "exportImpulseResponseFromDeviceAtIndex_IndexKey") \
    X(12, exportImpulseResponseFromDeviceAtIndex_FilePathKey, "exportImpulseResponseFromDeviceAtIndex_FilePathKey") \
    X(12, setDevicePresetNameAtIndex, "setDevicePresetNameAtIndex") \
    X(12, setDevicePresetNameAtIndex_NameKey, "setDevicePresetNameAtIndex_NameKey") \
    X(12, setDevicePresetNameAtIndex_IndexKey, "setDevicePresetNameAtIndex_IndexKey") \
    X(12, setDeviceImpulseResponseNameAtIndex, "setDeviceImpulseResponseNameAtIndex") \
    X(12, setDeviceImpulseResponseNameAtIndex_NameKey, "setDeviceImpulseResponseNameAtIndex_NameKey") \
    X(12, setDeviceImpulseResponseNameAtIndex_IndexKey, "setDeviceImpulseResponseNameAtIndex_IndexKey") \
    X(12, saveDeviceArchiveToPath, "saveDeviceArchiveToPath") \
    X(12, restoreDeviceWithArchiveFromPath, "restoreDeviceWithArchiveFromPath") \
    X(12, exportBinaryDevicePresetsToPath, "exportBinaryDevicePresetsToPath") \
    X(12, updateDeviceFirmware, "updateDeviceFirmware") \
    X(12, updateDeviceFirmwareOffline, "updateDeviceFirmwareOffline") \
    X(12, updateDeviceFirmwareOffline_imagePath, "updateDeviceFirmwareOffline_imagePath") \
    X(12, updateDeviceFirmwareOffline_stepsPath, "updateDeviceFirmwareOffline_stepsPath") \
    X(12, updateConnectedWirelessTransmitter, "updateConnectedWirelessTransmitter") \
    X(12, rescueW40Transmitter, "rescueW40Transmitter") \
    X(12, rescueW40Transmitter2, "rescueW40Transmitter2") \
    X(12, restartDeviceCommunication, "restartDeviceCommunication") \
    X(12, connectEngineInterfaceToActiveDevice, "connectEngineInterfaceToActiveDevice") \
    X(13, wirelessAccessoryMidiID, "wirelessAccessoryMidiID") \
    X(13, wirelessAccessoryVersionString, "wirelessAccessoryVersionString") \
    X(13, wirelessTransmitterAndReceiverData, "wirelessTransmitterAndReceiverData") \
    X(13, wirelessTransmitterAndReceiverData_ReceiverUniqueID, "wirelessTransmitterAndReceiverData_ReceiverUniqueID") \
    X(13, wirelessTransmitterAndReceiverData_TransmitterUniqueID, "wirelessTransmitterAndReceiverData_TransmitterUniqueID") \
    X(13, wirelessTransmitterAndReceiverData_TransmitterMidiID, "wirelessTransmitterAndReceiverData_TransmitterMidiID") \
    X(13, wirelessTransmitterAndReceiverData_TransmitterVersion, "wirelessTransmitterAndReceiverData_TransmitterVersion") \
    X(13, wirelessTransmitterAndReceiverData_TransmitterVersionInt, "wirelessTransmitterAndReceiverData_TransmitterVersionInt") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData, "preAndPostUpdateWirelessTransmitterAndReceiverData") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_ReceiverUniqueID, "preAndPostUpdateWirelessTransmitterAndReceiverData_ReceiverUniqueID") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterUniqueID, "preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterUniqueID") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterMidiID, "preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterMidiID") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterPreUpdateVersion, "preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterPreUpdateVersion") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterPostUpdateVersion, "preAndPostUpdateWirelessTransmitterAndReceiverData_TransmitterPostUpdateVersion") \
    X(13, preAndPostUpdateWirelessTransmitterAndReceiverData_ParentDeviceMidiID, "preAndPostUpdateWirelessTransmitterAndReceiverData_ParentDeviceMidiID") \
    X(14, moveAssetToSlot, "moveAssetToSlot") \
    X(14, moveAssetToSlot_StartingSlotKey, "moveAssetToSlot_StartingSlotKey") \
    X(14, moveAssetToSlot_TargetSlotKey, "moveSignalFlowItem_TargetSlotKey") \
    X(14, rootGraphSlot, "rootGraphSlot") \
    X(14, graphSlotEngineID_Gate, "gate") \
    X(14, graphSlotEngineID_Volume, "volume") \
    X(14, graphSlotEngineID_Wah, "wah") \
    X(14, graphSlotEngineID_FX1, "fx1") \
    X(14, graphSlotEngineID_FX2, "fx2") \
    X(14, graphSlotEngineID_FX3, "fx3") \
    X(14, graphSlotEngineID_Reverb, "reverb") \
    X(14, graphSlotEngineID_Amp, "amp") \
    X(14, graphSlotEngineID_Cab, "cab") \
    X(14, graphSlotEngineID_Compressor, "compressor") \
    X(14, graphSlotEngineID_EQ, "eq") \
    X(14, graphSlotEngineID_MicModel, "graphSlotEngineID_MicModel") \
    X(14, graphSlotEngineID_MicModel_2, "graphSlotEngineID_MicModel_2") \
    X(14, graphSlotEngineID_IR, "graphSlotEngineID_IR") \
    X(14, graphSlotEngineID_IR_2, "graphSlotEngineID_IR_2") \
    X(14, graphSlotEngineID_Crossover, "graphSlotEngineID_Crossover") \
    X(14, graphSlotEngineID_Crossover_2, "graphSlotEngineID_Crossover_2") \
    X(14, graphSlot_EnabledState, "graphSlot_EnabledState") \
    X(14, graphSlot_WetDryState, "graphSlot_WetDryState") \
    X(14, graphSlot_PostState, "graphSlot_PostState") \
    X(14, graphSlot_AssetCategoryIndex, "graphSlot_AssetCategoryIndex") \
    X(14, graphSlot_AssetEngineID, "graphSlot_AssetEngineID") \
    X(14, graphSlotAsset_FriendlyName, "graphSlotAsset_FriendlyName") \
    X(14, graphSlotAsset_DIMicAssetIndex, "graphSlotAsset_DIMicAssetIndex") \
    X(14, graphSlotAsset_CrossoverAssetIndex, "graphSlotAsset_CrossoverAssetIndex") \
    X(15, reverbCategory, "reverbCategory") \
    X(15, ampCategory, "ampCategory") \
    X(15, ampCategoryClean, "ampCategoryClean") \
    X(15, ampCategoryAmerican, "ampCategoryAmerican") \
    X(15, ampCategoryBritish, "ampCategoryBritish") \
    X(15, ampCategoryHighGain, "ampCategoryHighGain") \
    X(15, cabCategory, "cabCategory") \
    X(15, wahCategory, "wahCategory") \
    X(15, fXCategory, "fXCategory") \
    X(15, fXCategoryDelay, "fXCategoryDelay") \
    X(15, fXCategoryMod, "fXCategoryMod") \
    X(15, fXCategoryStomp, "fXCategoryStomp") \
    X(15, fXCategorySynth, "fXCategorySynth") \
    X(15, fixedCategory, "fixedCategory") \
    X(16, cloudSearchPresetDownloadStatus, "cloudSearchPresetDownloadStatus") \
    X(16, serverIndex, "serverIndex") \
    X(16, performLogin, "performLogin") \
    X(16, performLogin_UserNameKey, "performLogin_UserName") \
    X(16, performLogin_PasswordKey, "performLogin_Password") \
    X(16, performAutoLogin, "performAutoLogin") \
    X(16, performUserCloudSync, "performUserCloudSync") \
    X(16, userCloudPresetSyncStarted, "userCloudPresetSyncStarted") \
    X(16, userCloudPresetSyncEnded, "userCloudPresetSyncEnded") \
    X(16, performLogout, "performLogout") \
    X(16, loggedInUserName, "loggedInUserName") \
    X(16, loginTerminated, "loginTerminated") \
    X(16, loginInProcess, "loginInProcess") \
    X(16, loginCompleted, "loginCompleted") \
    X(16, loginFailed, "loginFailed") \
    X(16, loginStatus, "loginStatus") \
    X(16, internetAccessTerminated, "internetAccessTerminated") \
    X(16, gDPRHTML, "gDPRHTML") \
    X(16, createUserAccount, "createUserAccount") \
    X(16, createUserAccount_EMailAddressKey, "createAccount_EMailAddress") \
    X(16, createUserAccount_ReceivePromosKey, "createUserAccount_ReceivePromosKey") \
    X(16, createUserAccount_UserNameKey, "createAccount_UserName") \
    X(16, createUserAccount_PasswordKey, "createAccount_Password") \
    X(16, createUserAccount_PasswordConfirmationKey, "createAccount_PasswordConfirmation") \
    X(16, lastAccountCreateError, "lastAccountCreateError") \
    X(16, resetAccountPassword, "resetAccountPassword") \
    X(16, resetAccountPassword_EMailAddressKey, "resetAccountPassword_EMailAddressKey") \
    X(16, resetAccountPassword_UserNameKey, "resetAccountPassword_UserNameKey") \
    X(16, lastResetPasswordError, "lastResetPasswordError") \
    X(16, loadUserCloudPreset, "loadUserCloudPreset") \
    X(16, loadCloudSearchPreset, "loadCloudSearchPreset") \
    X(16, saveUserCloudPreset, "saveUserCloudPreset") \
    X(16, saveCurrentPresetToUserCloud, "saveCurrentPresetToUserCloud") \
    X(16, deleteUserCloudPreset, "deleteUserCloudPreset") \
    X(16, userCloudPresetListChanged, "userCloudPresetListChanged") \
    X(16, userCloudPresetData, "userCloudPresetData") \
    X(16, userCloudPresetData_namesListKey, "devicePresetData_namesListKey") \
    X(16, userCloudPresetData_presetIDsListKey, "userCloudPresetData_presetIDsListKey") \
    X(16, offlineUserCloudPresetsAvailable, "offlineUserCloudPresetsAvailable") \
    X(16, performCloudSearch, "performCloudSearch") \
    X(16, performCloudSearch_searchString, "performCloudSearch_searchString") \
    X(16, performCloudSearch_pageNumber, "performCloudSearch_pageNumber") \
    X(16, cloudSearchResultsChanged, "cloudSearchResultsChanged") \
    X(16, cloudSearchResultsPresetData, "cloudSearchResultsPresetData") \
    X(16, cloudSearchResultsPresetData_namesListKey, "devicePresetData_namesListKey") \
    X(16, cloudSearchResultsPresetData_presetIDsListKey, "userCloudPresetData_presetIDsListKey") \
    X(16, cloudSearchResultsPresetData_userRatingsListKey, "cloudSearchResultsPresetData_userRatingsListKey") \
    X(16, cloudSearchResultsPresetData_communityRatingsListKey, "cloudSearchResultsPresetData_communityRatingsListKey") \
    X(16, cloudSearchResultsPresetData_authorsListKey, "cloudSearchResultsPresetData_authorsListKey") \
    X(16, cloudSearchResultsPresetData_currentCloudSearchStringKey, "cloudSearchResultsPresetData_currentCloudSearchStringKey") \
    X(16, rateCloudSearchPreset, "rateCloudSearchPreset") \
    X(16, rateCloudSearchPreset_presetIDKey, "rateCloudSearchPreset_presetIDKey") \
    X(16, rateCloudSearchPreset_ratingKey, "rateCloudSearchPreset_ratingKey") \
    X(16, advertisements, "advertisements") \
    X(16, advertisements_headlinesKey, "advertisements_headlinesKey") \
    X(16, advertisements_previewURLsKey, "advertisements_previewURLsKey") \
    X(16, advertisements_detailURLsKey, "advertisements_detailURLsKey") \
    X(16, advertisements_summariesKey, "advertisements_summariesKey") \
    X(16, unrateCloudSearchPreset, "unrateCloudSearchPreset") \
    X(16, cloudSearchPresetRatingChanged, "cloudSearchPresetRatingChanged") \
    X(16, publishPresetWithID, "publishPresetWithID") \
    X(16, sendWirelessDeviceUpdateDataToServer, "sendWirelessDeviceUpdateDataToServer") \
    X(16, sendWirelessDeviceUpdateDataToServer_date, "sendWirelessDeviceUpdateDataToServer_date") \
    X(16, sendWirelessDeviceUpdateDataToServer_receiverUniqueID, "sendWirelessDeviceUpdateDataToServer_receiverUniqueID") \
    X(16, sendWirelessDeviceUpdateDataToServer_transmitterUniqueID, "sendWirelessDeviceUpdateDataToServer_transmitterUniqueID") \
    X(16, sendWirelessDeviceUpdateDataToServer_transmitterMidiID, "sendWirelessDeviceUpdateDataToServer_transmitterMidiID") \
    X(16, sendWirelessDeviceUpdateDataToServer_transmitterPreUpdateVersion, "sendWirelessDeviceUpdateDataToServer_transmitterPreUpdateVersion") \
    X(16, sendWirelessDeviceUpdateDataToServer_transmitterPostUpdateVersion, "sendWirelessDeviceUpdateDataToServer_transmitterPostUpdateVersion") \
    X(16, sendWirelessDeviceUpdateDataToServer_mainDeviceMidiID, "sendWirelessDeviceUpdateDataToServer_mainDeviceMidiID") \
    X(16, cloudSearchPresetCommunityRating, "cloudSearchPresetCommunityRating") \
    X(16, cloudSearchPresetUserRating, "cloudSearchPresetUserRating") \
    X(17, currentDevice_LatestAvailableFlashFirmwareVersion, "currentDevice_LatestAvailableFlashFirmwareVersion") \
    X(17, currentDevice_LatestAvailableUSBFirmwareVersion, "currentDevice_LatestAvailableUSBFirmwareVersion") \
    X(17, currentDevice_FirmwareImageIndex, "currentDevice_FirmwareImageIndex") \
    X(17, currentDevice_FirmwareImageIndex_VersionString, "currentDevice_FirmwareImageIndex_VersionString") \
    X(17, currentDevice_FirmwareImageIndex_DownloadState, "currentDevice_FirmwareImageIndex_DownloadState") \
    X(17, currentDevice_FirmwareImageIndex_VideoURL, "currentDevice_FirmwareImageIndex_VideoURL") \
    X(17, currentDevice_FirmwareImageIndex_ReleaseDate, "currentDevice_FirmwareImageIndex_ReleaseDate") \
    X(17, currentDevice_FirmwareImageIndex_ReleaseNotes, "currentDevice_FirmwareImageIndex_ReleaseNotes") \
    X(17, currentDevice_FirmwareImageIndex_PerformDownload, "currentDevice_FirmwareImageIndex_PerformDownload") \
    X(17, currentDevice_FirmwareImageIndex_stepsDataPath, "currentDevice_FirmwareImageIndex_stepsDataPath") \
    X(17, currentDevice_flashFirmwareUpdatesData, "currentDevice_flashFirmwareUpdatesData") \
    X(17, currentDevice_uSBFirmwareUpdatesData, "currentDevice_uSBFirmwareUpdatesData") \
    X(17, currentDevice_firmwareUpdatesData_versionsListKey, "currentDevice_firmwareUpdatesData_versionsListKey") \
    X(17, isSyncingUpdatesWithServer, "isSyncingUpdatesWithServer") \
    X(17, firmwareUpdatesRetrieved, "firmwareUpdatesRetrieved") \
    X(18, engineUpdateProcessStarted, "engineUpdateProcessStarted") \
    X(18, engineUpdateProcessStopped, "engineUpdateProcessStopped") \
    X(18, engineUpdateProcessCompleted, "engineUpdateProcessCompleted") \
    X(18, engineUpdateProcessPostUpdateDeviceArrived, "engineUpdateProcessPostUpdateDeviceArrived") \
    X(18, currentDevice_ParentNeedsUpdate, "currentDevice_ParentNeedsUpdate") \
    X(18, engineUpdateProcessClientStep, "engineUpdateProcessClientStep") \
    X(18, engineUpdateProcessClientStep_displayEula, "engineUpdateProcessClientStep_displayEula") \
    X(18, engineUpdateProcessClientStep_displayTransmissionAgreement, "engineUpdateProcessClientStep_displayTransmissionAgreement") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoView, "engineUpdateProcessClientStep_displayStaticInfoView") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoViewDismissableOK, "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOK") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKResponsive, "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKResponsive") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancel, "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancel") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancelProceed, "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancelProceed") \
    X(18, engineUpdateProcessClientStep_displayStaticInfoViewResume, "engineUpdateProcessClientStep_displayStaticInfoViewResume") \
    X(18, engineUpdateProcessClientStep_displayInfoViewYesNo, "engineUpdateProcessClientStep_displayInfoViewYesNo") \
    X(18, engineUpdateProcessClientStep_displayEngineProgress, "engineUpdateProcessClientStep_displayEngineProgress") \
    X(18, engineUpdateProcessClientStep_updateFailed, "engineUpdateProcessClientStep_updateFailed") \
    X(18, engineUpdateProcessClientResponse, "engineUpdateProcessClientResponse") \
    X(18, engineUpdateProcessClientResponse_transmissionAgreementAccepted, "engineUpdateProcessClientResponse_transmissionAgreementAccepted") \
    X(18, engineUpdateProcessClientResponse_transmissionAgreementRejected, "engineUpdateProcessClientResponse_transmissionAgreementRejected") \
    X(18, engineUpdateProcessClientResponse_eulaAccepted, "engineUpdateProcessClientResponse_eulaAccepted") \
    X(18, engineUpdateProcessClientResponse_eulaRejected, "engineUpdateProcessClientResponse_eulaRejected") \
    X(18, engineUpdateProcessClientResponse_yes, "engineUpdateProcessClientResponse_yes") \
    X(18, engineUpdateProcessClientResponse_no, "engineUpdateProcessClientResponse_no") \
    X(18, engineUpdateProcessClientResponse_cancel, "engineUpdateProcessClientResponse_cancel") \
    X(18, engineUpdateProcessClientResponse_proceed, "engineUpdateProcessClientResponse_proceed") \
    X(18, engineUpdateProcessClientResponse_resume, "engineUpdateProcessClientResponse_resume") \
    X(18, engineUpdateProcessClientResponse_general, "engineUpdateProcessClientResponse_general") \
    X(19, macro_StereoImager, "macro_StereoImager") \
    X(20, internetAccessAvailable, "internetAccessAvailable") \
    X(20, midiAssignModeAvailable, "midiAssignModeAvailable") \
    X(20, midiAssignModeActive, "midiAssignModeActive") \
    X(20, midiContinuousControllerAvailableForAssignment, "midiContinuousControllerAvailableForAssignment") \
    X(20, midiContinuousControllerAvailableForAssignment_ChannelKey, "midiContinuousControllerAvailableForAssignment_channelKey") \
    X(20, midiContinuousControllerAvailableForAssignment_CCNumberKey, "midiContinuousControllerAvailableForAssignment_CCNumberKey") \
    X(20, midiProgramChangeAvailableForAssignment, "midiProgramChangeAvailableForAssignment") \
    X(20, midiProgramChangeAvailableForAssignment_ChannelKey, "midiContinuousControllerAvailableForAssignment_channelKey") \
    X(20, midiProgramChangeAvailableForAssignment_ProgramChangeNumberKey, "midiContinuousControllerAvailableForAssignment_ProgramChangeNumberKey") \
    X(20, midiAssignmentMade, "midiAssignmentMade") \
    X(20, midiAssignmentMade_GroupIDKey, "midiAssignmentMade_GroupIDKey") \
    X(20, midiAssignmentMade_ParamIDKey, "midiAssignmentMade_ParamIDKey") \
    X(20, midiAssignmentMade_ChannelKey, "midiAssignmentMade_ChannelKey") \
    X(20, midiAssignmentMade_CCNumberKey, "midiAssignmentMade_CCNumberKey") \
    X(20, midiAssignmentMade_ProgramChangeNumberKey, "midiAssignmentMade_ProgramChangeNumberKey") \
    X(20, midiAssignmentMade_DevicePresetIndexKey, "midiAssignmentMade_DevicePresetIndexKey") \
    X(20, midiAssignmentMade_TypeKey, "midiAssignmentMade_TypeKey") \
    X(20, midiAssignmentRemoved, "midiAssignmentRemoved") \
    X(20, midiAssignmentRemoved_GroupIDKey, "midiAssignmentRemoved_GroupIDKey") \
    X(20, midiAssignmentRemoved_ParamIDKey, "midiAssignmentRemoved_ParamIDKey") \
    X(20, midiAssignmentRemoved_DevicePresetIndexKey, "midiAssignmentRemoved_DevicePresetIndexKey") \
    X(20, midiAssignmentRemoved_TypeKey, "midiAssignmentRemoved_TypeKey") \
    X(20, midiAssignmentType_AssetParam, "midiAssignmentTypeAssetParam") \
    X(20, midiAssignmentType_Asset, "midiAssignmentTypeAsset") \
    X(20, midiAssignmentType_DevicePresetIndex, "midiAssignmentTypeDevicePresetIndex") \
    X(20, midiAssignmentType_DeviceSpecific, "midiAssignmentTypeAsset") \
    X(21, firmwareUpdateDataCacheCleared, "firmwareUpdateDataCacheCleared") \
    X(21, tapTempoPressMidiTriggered, "tapTempoPressMidiTriggered") \
    X(21, debugDataEngineToClient, "debugDataEngineToClient") \
    X(21, debugDataClientToEngine, "debugDataClientToEngine") \
    X(21, ferrowValueTable_HiCut, "ferrowValueTable_HiCut") \
    X(21, ferrowValueTable_LowCut, "ferrowValueTable_LowCut") \
    X(21, ferrowValueTable_Level, "ferrowValueTable_Level") \
    X(21, ferrowValueTable_SynthStringsRate, "ferrowValueTable_SynthStringsRate") \
    X(21, ferrowValueTable_MarivelDelayTime, "ferrowValueTable_MarivelDelayTime") \
    X(21, ferrowValueTable_StandardDelayTime, "ferrowValueTable_StandardDelayTime") \
    X(21, ferrowValueTable_TransDelayTime, "ferrowValueTable_TransDelayTime")

// Class-level reads of the vocabulary: no instance exists. Each accessor returns a reference to a
// string made once for the process, so a read allocates nothing and takes no lock after the first.
class EngineInterfaceParamIDs {
public:
    // One row of the list as data. The views point at string literals, so an entry is cheap to
    // copy and its text stays valid for the life of the program. The order of the members matters,
    // because the source file fills them by position: X(14, graphSlotEngineID_Gate, "gate")
    // becomes {"graphSlotEngineID_Gate", "gate", 14}. Swapping the two views would still compile,
    // but names and strings would trade places throughout the table.
    struct Entry {
        // The accessor's name as text, made from the row's identifier, so it cannot drift from the
        // function's name. It is unique in the table, since a repeated identifier would not
        // compile. The lookup by name compares it whole and with case, and it does not accept the
        // value in its place: "midiAssignmentType_AssetParam" is found, while its value
        // "midiAssignmentTypeAssetParam" gives null.
        std::string_view accessor;
        // The string that the two sides compare. It often equals the accessor's name, but code
        // must not count on that: moveAssetToSlot_TargetSlotKey holds
        // "moveSignalFlowItem_TargetSlotKey". It is not unique either. Three accessors hold
        // "devicePresetData_namesListKey", and midiAssignmentType_Asset and
        // midiAssignmentType_DeviceSpecific both hold "midiAssignmentTypeAsset", so a receiver
        // cannot tell those two apart by the string, and a search from value back to accessor has
        // no single answer.
        std::string_view value;
        // The number written first in the row, from 1 to 21. The rows of one area stand together
        // in the list, so entries() yields the areas in ascending order. Neither the accessors nor
        // the lookup by name consult it: an accessor's name has to be unique across the whole
        // list, not just within its area, and moving a row to another area changes no string that
        // a caller reads.
        int area;
    };

    // The class has only static members, so an object of it would hold nothing. Deleting the
    // constructor turns an attempt to create one into a compile error.
    EngineInterfaceParamIDs() = delete;

private:
    // Enumerators without explicit values count up from 0, so each one is its row's position:
    // itemIndex is 0, itemName 1, systemState 2. The table and the string array in the source file
    // use the same numbers. The enum has to be scoped because its enumerators carry the same names
    // as the accessor functions, which would collide in the class otherwise. Inserting a row
    // shifts the positions after it, and the inline accessors compile those positions into their
    // callers, so all code that includes this header must be rebuilt together with the source
    // file.
    enum class Index : std::size_t {
// Takes only the accessor from a row and adds a comma: X(9, tempo, "tempo") becomes "tempo,". This
// is also where a duplicate is caught, since two rows with the same accessor would define one
// enumerator twice. Repeated values pass unnoticed, which the list needs for its shared strings.
// The helper macro is undefined again right after use, so it does not reach the files that include
// this header.
#define ZQ_PARAM_ID_INDEX(area, accessor, value) accessor,
        // The enumerator count comes straight after the rows, so its number is the number of rows:
        // after three rows numbered 0, 1 and 2 it would be 3. It sizes the arrays in the source
        // file and is not itself a position to read from. It must stay last, because an enumerator
        // placed behind it would get a number past the end of those arrays. For the same reason of
        // shared scope, no row can be called count.
        ZQ_ENGINE_INTERFACE_PARAM_IDS(ZQ_PARAM_ID_INDEX)
#undef ZQ_PARAM_ID_INDEX
        count
    };
    // Defined in the source file, so the program has one set of strings and not one for each file
    // that includes this header. The first call builds the strings of all rows together, not just
    // the one asked for. The reference points into a static array that is not changed afterwards,
    // so callers may keep it, or its address, until static objects are destroyed at exit. It is
    // private along with Index, which leaves the generated accessors as the way in and keeps
    // arbitrary positions out.
    static const std::string& valueAt(Index index);

public:
// The row's name is used twice, as the function's name and as the enumerator, so an accessor
// cannot return another row's string. For example, graphSlotEngineID_Gate() calls
// valueAt(Index::graphSlotEngineID_Gate), which returns "gate". The area and the value are ignored
// here; the string comes from the table. Because callers write a function name in place of a
// literal, a misspelling fails to compile, where a misspelt string would simply match nothing at
// run time.
#define ZQ_PARAM_ID_ACCESSOR(area, accessor, value) \
    static const std::string& accessor() { return valueAt(Index::accessor); }
    // A new row in the list is all it takes to gain an enumerator, an accessor and a table entry.
    // Except for the last row, each row must end in a backslash, and a // comment within the list
    // would swallow the rows behind it, since lines are joined before comments are removed.
    // Renaming or deleting a row breaks direct callers at compile time, but a name passed as text
    // to valueForAccessor() still compiles and then gets null, so such names have to be searched
    // for by hand. A row's name must also differ from the class's other members, such as entries
    // or valueAt.
    ZQ_ENGINE_INTERFACE_PARAM_IDS(ZQ_PARAM_ID_ACCESSOR)
#undef ZQ_PARAM_ID_ACCESSOR

    static constexpr std::size_t count = static_cast<std::size_t>(Index::count);

    // Every accessor in declaration order, with its value and area.
    static std::span<const Entry> entries();
    // The value of the accessor with this name, as the dictionary commands look keys up at run
    // time; null when no accessor has the name.
    static const std::string* valueForAccessor(std::string_view accessor);
};
