#pragma once

#include <cstdint>

#include "ZqArray.h"
#include "ZqString.h"

class IDevicePort;
class IZeDorNotificationDelegate;
class IZeDorTunerDelegate;
class ZqBuffer;
class ZqVariant;

// The whole editor/librarian engine as its client (the engine bridge) sees it: connecting a
// device, reading and writing the edit buffer, moving presets, setlists and impulse responses,
// and reporting to one notification delegate. The operations stand in their binary order, which
// clients rely on; the unnamed ones are kept in their places and answer -3 (not supported).
//
// Results are signed: zero or positive for success. dev is a device key or null for the active
// device; the engine ignores it and acts on the active edit buffer. A short form passes its own
// arguments on unchanged with 0 for the one it lacks.
class IZqEditorLibrarian {
public:
    // The factory's kind, and the interface version that ConnectDevice demands.
    static constexpr uint32_t kInterfaceVersion = 2;
    // Answer of every operation this engine does not support.
    static constexpr int32_t kNotSupported = -3;

    virtual ~IZqEditorLibrarian() = default;

    virtual uint32_t GetInterfaceVersion() = 0;
    virtual int32_t Initialize(const ZqString& resourceFolder) = 0;
    virtual int32_t Shutdown() = 0;
    virtual int32_t SetClientInfo(const ZqString& text, uint32_t number) = 0;
    virtual ZqString GetClientInfoText() = 0;
    virtual uint32_t GetClientInfoNumber() = 0;
    // options: the editor's and the librarian's option words; ports: the editor's and the
    // librarian's message ports, both null for an offline set-up.
    virtual int32_t ConnectDevice(const ZqString& deviceKey, uint32_t deviceId,
                                  uint32_t firmwareVersion, const uint32_t options[2],
                                  IDevicePort* const ports[2], uint32_t interfaceVersion) = 0;
    virtual int32_t DisconnectDevice() = 0;
    virtual bool IsConnected() = 0;
    virtual void SetNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) = 0;
    virtual int32_t SetOption(int32_t optionId, const ZqVariant& value) = 0;
    virtual int32_t GetOption(int32_t optionId, ZqVariant* out) = 0;
    virtual void ReservedNoOperationA() = 0;
    virtual void ReservedNoOperationB() = 0;
    virtual int32_t Unsupported01() = 0;
    virtual int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value) = 0;
    virtual int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value,
                                  const ZqString* dev) = 0;
    virtual int32_t GetParamValue(const ZqVariant& request, ZqVariant& out) = 0;
    virtual int32_t GetModelIDs(ZqArray<ZqVariant>& out) = 0;
    virtual int32_t GetParamModel(const ZqVariant& modelId, ZqVariant& out) = 0;
    virtual int32_t GetParamRange(const ZqVariant& modelId, const ZqVariant& paramId,
                                  ZqVariant& out, int32_t stereo) = 0;
    virtual int32_t Unsupported02() = 0;
    virtual bool GetDirtyState() = 0;
    virtual void SetDirtyState(bool dirty) = 0;
    virtual int32_t Unsupported03() = 0;
    // Calls Unsupported04 with the same arguments.
    virtual int32_t ForwardToUnsupported04(const ZqVariant& argument) = 0;
    virtual int32_t Unsupported04(const ZqVariant& argument) = 0;
    virtual int32_t GetGroupIDs(const ZqString* dev, ZqArray<ZqVariant>& out) = 0;
    virtual int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId,
                                     ZqArray<ZqVariant>& out, uint32_t ignored) = 0;
    virtual int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId,
                                     ZqArray<ZqVariant>& out) = 0;
    virtual int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                                       const ZqVariant& paramId, const ZqVariant& value) = 0;
    virtual int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                                       const ZqVariant& paramId, const ZqVariant& value,
                                       uint32_t ignored) = 0;
    virtual int32_t Unsupported05() = 0;
    virtual int32_t GetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                                       const ZqVariant& paramId, ZqVariant& out) = 0;
    // Sets *out to 0.
    virtual int32_t Unsupported06(const ZqString* dev, const ZqString& groupId,
                                  const ZqString& paramId, uint32_t* out) = 0;
    virtual int32_t SetPresetProperty(const ZqVariant& key, const ZqVariant& value) = 0;
    virtual int32_t GetPresetProperty(const ZqVariant& key, ZqVariant* out) = 0;
    virtual int32_t SetPresetTag(const ZqVariant& tagId, const ZqVariant& value) = 0;
    virtual int32_t GetPresetTag(const ZqVariant& tagId, ZqVariant* out) = 0;
    virtual int32_t Unsupported07() = 0;
    virtual int32_t Unsupported08() = 0;
    virtual int32_t Unsupported09() = 0;
    virtual int32_t Unsupported10() = 0;
    virtual int32_t Unsupported11() = 0;
    virtual int32_t Unsupported12() = 0;
    virtual int32_t Unsupported13() = 0;
    virtual int32_t Unsupported14() = 0;
    virtual int32_t Unsupported15() = 0;
    virtual int32_t Unsupported16() = 0;
    virtual int32_t Unsupported17() = 0;
    virtual int32_t Unsupported18() = 0;
    virtual int32_t Unsupported19() = 0;
    virtual int32_t Unsupported20() = 0;
    virtual int32_t Unsupported21() = 0;
    virtual int32_t Unsupported22() = 0;
    virtual int32_t Unsupported23() = 0;
    // Does nothing; answers 0.
    virtual int32_t ReservedSuccess() = 0;
    virtual int32_t Unsupported24() = 0;
    virtual int32_t Unsupported25() = 0;
    virtual int32_t SetObjectProperties(const ZqString& url, const ZqVariant& properties,
                                        bool replace) = 0;
    virtual int32_t GetObjectProperties(const ZqString& url, ZqVariant* out) = 0;
    virtual int32_t SetObjectProperty(const ZqString& url, const ZqVariant& key,
                                      const ZqVariant& value) = 0;
    virtual int32_t GetObjectProperty(const ZqString& url, const ZqVariant& key,
                                      ZqVariant* out) = 0;
    // The preset text is rewritten in place.
    virtual int32_t SetPresetDataProperties(ZqBuffer* presetText, const ZqVariant& properties,
                                            bool replace) = 0;
    virtual int32_t GetPresetDataProperties(const ZqBuffer& presetText, ZqVariant* out) = 0;
    virtual int32_t SetPresetDataProperty(ZqBuffer* presetText, const ZqVariant& key,
                                          const ZqVariant& value) = 0;
    virtual int32_t GetPresetDataProperty(const ZqBuffer& presetText, const ZqVariant& key,
                                          ZqVariant* out) = 0;
    // SetPresetDataProperty and GetPresetDataProperty under a second name.
    virtual int32_t SetPresetDataPropertyForward(ZqBuffer* presetText, const ZqVariant& key,
                                                 const ZqVariant& value) = 0;
    virtual int32_t GetPresetDataPropertyForward(const ZqBuffer& presetText, const ZqVariant& key,
                                                 ZqVariant* out) = 0;
    virtual int32_t SavePreset(const ZqString& url) = 0;
    virtual int32_t Unsupported26() = 0;
    virtual int32_t Unsupported27() = 0;
    virtual int32_t LoadPreset(const ZqString& url) = 0;
    virtual int32_t GetPresetData(ZqBuffer* out, int32_t form) = 0;
    virtual int32_t LoadPresetData(const ZqBuffer& text) = 0;
    virtual ZqString GetPresetUrl() = 0;
    virtual void SetPresetUrl(const ZqString& url) = 0;
    virtual void SetTunerDelegate(IZeDorTunerDelegate* delegate, void* context) = 0;
    virtual int32_t Unsupported28() = 0;
    virtual bool IsTunerEnabled() = 0;
    virtual int32_t Unsupported29() = 0;
    virtual int32_t GetToneId(const ZqString& url, uint64_t* out) = 0;
    virtual int32_t SetObjectName(const ZqString& url, const ZqString& name) = 0;
    virtual int32_t GetObjectName(const ZqString& url, ZqString* out) = 0;
    virtual int32_t Unsupported30() = 0;
    virtual int32_t GetObjectInfo(const ZqString& url, const ZqVariant& request,
                                  const ZqVariant& selector, ZqVariant* out) = 0;
    virtual int32_t Unsupported31() = 0;
    virtual int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl) = 0;
    virtual int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl,
                               uint32_t ignored) = 0;
    virtual int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data) = 0;
    virtual int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data,
                                      uint32_t ignored) = 0;
    virtual int32_t ExportObject(const ZqString& url, ZqBuffer* out) = 0;
    virtual int32_t ExportObject(const ZqString& url, ZqBuffer* out, uint32_t ignored) = 0;
    virtual int32_t MoveObject(const ZqString& url, uint32_t destinationIndex) = 0;
    virtual int32_t GetFolderInfo(const ZqString& url, uint32_t* count) = 0;
    virtual int32_t Unsupported32() = 0;
    // Empties *out.
    virtual int32_t Unsupported33(ZqString* out) = 0;
    virtual int32_t GetCurrentIndices(uint32_t* first, uint32_t* presetIndex) = 0;
    virtual int32_t Unsupported34() = 0;
    virtual int32_t Unsupported35() = 0;
    // Not used in this system; answers 0.
    virtual int32_t ReservedPair(void* first, void* second) = 0;

protected:
    IZqEditorLibrarian() = default;
    IZqEditorLibrarian(const IZqEditorLibrarian&) = delete;
    IZqEditorLibrarian& operator=(const IZqEditorLibrarian&) = delete;
};

// The engine of a kind; only kInterfaceVersion (2) makes one. newInstance false answers the
// process-wide shared engine, made on the first such call. newInstance true empties the shared
// pointer (the engine it held lives on) and answers a new engine that is not shared; the next
// call without it makes a new shared engine. Not thread-safe: called from start-up paths before
// any engine thread exists.
IZqEditorLibrarian* GetZqEditorLibrarian(uint32_t kind, bool newInstance);
