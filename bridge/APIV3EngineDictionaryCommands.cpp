// The facade's commands with several arguments: the screens send a dictionary whose keys carry
// the arguments; the group and parameter IDs name the command.
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string>

#include "APIV3Engine.h"
#include "APIV3EngineIntegrator.h"
#include "EngineInterfaceParamIDs.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Answered when no table row matches, in which case the integrator has not been called.
constexpr int64_t kUnsupported = static_cast<int64_t>(EngineInterfaceError::Unsupported);

// The arguments of one command. The screens always send whole dictionaries; a key that is
// missing, or holds a value of another kind, reads as the empty text, 0 or false. Numbers are
// read as the registry's values read them, so a text of decimal digits counts as a number; a
// number beyond the argument's range is held at its nearest end, which no slot or page has.
class Arguments {
public:
    // Keeps only a reference, so the dictionary must outlive this object; performDictionaryCommand
    // makes one for the length of a single call.
    explicit Arguments(const PlatformValue::Dictionary& members) : members_(members) {}

    ZqString text(const std::string& key) const {
        const PlatformValue* value = find(key);
        const std::optional<std::string> text =
            value != nullptr ? value->stringValue() : std::nullopt;
        // The C string belongs to the local optional, which lives until the ZqString has been
        // built. As with the facade's IDs, a zero byte ends the text.
        return ZqString(text ? text->c_str() : "");
    }
    // Keeps the full 64 bits; the narrower readers below clamp this result.
    int64_t integer(const std::string& key) const {
        const PlatformValue* value = find(key);
        return value != nullptr ? value->integerValue() : 0;
    }
    int32_t int32(const std::string& key) const { return clamped<int32_t>(integer(key)); }
    uint32_t uint32(const std::string& key) const { return clamped<uint32_t>(integer(key)); }
    bool flag(const std::string& key) const {
        const PlatformValue* value = find(key);
        return value != nullptr && value->boolValue();
    }

private:
    // The pointer leads into the dictionary itself and holds only while that entry stays; null
    // means the key is missing, which each reader turns into its own default.
    const PlatformValue* find(const std::string& key) const {
        auto found = members_.find(key);
        return found != members_.end() ? &found->second : nullptr;
    }
    // Compares in 64 bits before narrowing, so a large number can't wrap round into a valid small
    // one. As uint32_t, -7 gives 0 and 5000000000 gives 4294967295; as int32_t, 3000000000 gives
    // 2147483647. T's limits must themselves fit int64_t: with uint64_t the maximum would turn
    // into -1 and break the comparison.
    template <typename T>
    static T clamped(int64_t value) {
        constexpr auto low = static_cast<int64_t>(std::numeric_limits<T>::min());
        constexpr auto high = static_cast<int64_t>(std::numeric_limits<T>::max());
        return static_cast<T>(value < low ? low : value > high ? high : value);
    }

    const PlatformValue::Dictionary& members_;
};

// One row of a command table. The ID is kept as a function and called only during the lookup, so
// building the tables doesn't depend on the ID strings being initialised before them. The lambdas
// must stay without captures, or they no longer convert to the plain function pointer.
struct Command {
    const std::string& (*paramID)();
    int32_t (*run)(const Arguments& arguments, APIV3EngineIntegrator& integrator);
};

const Command kDeviceCommands[] = {
    {&IDs::exportPresetFromDeviceAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The sender must fill both keys: without them this runs with index 0 and an empty path.
         return integrator.exportPresetFromDeviceAtIndex(
             a.int32(IDs::exportPresetFromDeviceAtIndex_IndexKey()),
             a.text(IDs::exportPresetFromDeviceAtIndex_FilePathKey()));
     }},
    {&IDs::importPresetToDeviceAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.importPresetToDeviceAtIndex(
             a.int32(IDs::importPresetToDeviceAtIndex_IndexKey()),
             a.text(IDs::importPresetToDeviceAtIndex_FilePathKey()));
     }},
    {&IDs::moveDevicePreset,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // Source first, then destination. Both are int32_t, so the compiler would accept them
         // swapped.
         return integrator.moveDevicePreset(a.int32(IDs::moveDevicePreset_SourceIndexKey()),
                                            a.int32(IDs::moveDevicePreset_DestinationIndexKey()));
     }},
    {&IDs::setDevicePresetNameAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.setDevicePresetNameAtIndex(
             a.int32(IDs::setDevicePresetNameAtIndex_IndexKey()),
             a.text(IDs::setDevicePresetNameAtIndex_NameKey()));
     }},
    // Impulse-response names come under the generic item keys, not keys of their own.
    {&IDs::setDeviceImpulseResponseNameAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.setDeviceImpulseResponseNameAtIndex(a.int32(IDs::itemIndex()),
                                                               a.text(IDs::itemName()));
     }},
    {&IDs::importImpulseResponseToDeviceAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.importImpulseResponseToDeviceAtIndex(
             a.int32(IDs::importImpulseResponseToDeviceAtIndex_IndexKey()),
             a.text(IDs::importImpulseResponseToDeviceAtIndex_FilePathKey()));
     }},
    {&IDs::exportImpulseResponseFromDeviceAtIndex,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.exportImpulseResponseFromDeviceAtIndex(
             a.int32(IDs::exportImpulseResponseFromDeviceAtIndex_IndexKey()),
             a.text(IDs::exportImpulseResponseFromDeviceAtIndex_FilePathKey()));
     }},
    {&IDs::moveAssetToSlot,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // Slots are given as texts here, not as indices, so no clamping takes place.
         return integrator.moveAssetToSlot(a.text(IDs::moveAssetToSlot_StartingSlotKey()),
                                           a.text(IDs::moveAssetToSlot_TargetSlotKey()));
     }},
};

// commandsOf hands this table out for one parameter ID only; a row added here stays unreachable
// until the condition there admits its ID too.
const Command kBindingCommands[] = {
    {&IDs::assetParamBinding,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // These two IDs are arguments naming the parameter to bind, distinct from the group and
         // parameter IDs that selected the command.
         return integrator.setAssetParamBinding(a.text(IDs::assetParamBinding_GroupIDKey()),
                                                a.text(IDs::assetParamBinding_ParamIDKey()));
     }},
};

const Command kCloudCommands[] = {
    {&IDs::performLogin,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         return integrator.performLogin(a.text(IDs::performLogin_UserNameKey()),
                                        a.text(IDs::performLogin_PasswordKey()));
     }},
    {&IDs::createUserAccount,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The address comes before the user name, and the confirmation is passed on beside the
         // password without being compared here.
         return integrator.createUserAccount(
             a.text(IDs::createUserAccount_EMailAddressKey()),
             a.text(IDs::createUserAccount_UserNameKey()),
             a.text(IDs::createUserAccount_PasswordKey()),
             a.text(IDs::createUserAccount_PasswordConfirmationKey()),
             a.flag(IDs::createUserAccount_ReceivePromosKey()));
     }},
    {&IDs::resetAccountPassword,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The user name comes first here, the reverse of createUserAccount; both are texts, so a
         // mix-up would still compile.
         return integrator.resetAccountPassword(
             a.text(IDs::resetAccountPassword_UserNameKey()),
             a.text(IDs::resetAccountPassword_EMailAddressKey()));
     }},
    {&IDs::rateCloudSearchPreset,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The rating is held only to the 32-bit range, so a negative one is passed on as it is.
         return integrator.rateCloudSearchPreset(a.text(IDs::rateCloudSearchPreset_presetIDKey()),
                                                 a.int32(IDs::rateCloudSearchPreset_ratingKey()));
     }},
    {&IDs::performCloudSearch,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The page is unsigned: -1 is sent as page 0, the same as a missing key.
         return integrator.performCloudSearch(a.text(IDs::performCloudSearch_searchString()),
                                              a.uint32(IDs::performCloudSearch_pageNumber()));
     }},
    {&IDs::sendWirelessDeviceUpdateDataToServer,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // Seven texts in a row, told apart by position alone; keep this order in step with the
         // integrator's parameters.
         return integrator.sendWirelessDeviceUpdateDataToServer(
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_date()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_receiverUniqueID()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_transmitterUniqueID()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_transmitterMidiID()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_transmitterPreUpdateVersion()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_transmitterPostUpdateVersion()),
             a.text(IDs::sendWirelessDeviceUpdateDataToServer_mainDeviceMidiID()));
     }},
};

const Command kStepsCommands[] = {
    {&IDs::updateDeviceFirmwareOffline,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The image path goes first, then the steps path.
         return integrator.updateDeviceFirmwareOffline(
             a.text(IDs::updateDeviceFirmwareOffline_imagePath()),
             a.text(IDs::updateDeviceFirmwareOffline_stepsPath()));
     }},
    {&IDs::setDeviceIdentity,
     [](const Arguments& a, APIV3EngineIntegrator& integrator) {
         // The device index is read with integer() and so is not clamped here, while the product
         // IDs are: 4294967296 becomes 4294967295.
         return integrator.setDeviceIdentity(
             a.integer(IDs::setDeviceIdentity_deviceIndexKey()),
             a.uint32(IDs::setDeviceIdentity_currentDeviceProductIDKey()),
             a.uint32(IDs::setDeviceIdentity_newDeviceProductIDKey()),
             a.text(IDs::setDeviceIdentity_newDeviceFriendlyNameKey()));
     }},
};

// The commands of a group; none for a group without dictionary commands.
std::span<const Command> commandsOf(const std::string& groupID, const std::string& paramID) {
    // The group alone picks the table, and the span takes its length from the array, so a new row
    // needs no count changed.
    if (groupID == IDs::deviceCommand()) {
        return kDeviceCommands;
    }
    if (groupID == IDs::systemState()) {
        // Both branches name the span type because an array and an empty span have no common type
        // of their own. Other dictionary writes to this group get no rows and end as unsupported.
        return paramID == IDs::assetParamBinding() ? std::span<const Command>(kBindingCommands)
                                                   : std::span<const Command>();
    }
    if (groupID == IDs::cloud()) {
        return kCloudCommands;
    }
    if (groupID == IDs::stepsSystemState()) {
        return kStepsCommands;
    }
    // An empty span makes the caller's loop run zero times.
    return {};
}

}  // namespace

// Searches the group's table in order and runs the first row whose ID matches exactly. For the
// cloud group and the performLogin ID, commandsOf gives the cloud table, its first row matches,
// and the lambda reads the name and password and calls the integrator.
int64_t APIV3Engine::performDictionaryCommand(const PlatformValue::Dictionary& value,
                                              const std::string& groupID,
                                              const std::string& paramID) {
    for (const Command& command : commandsOf(groupID, paramID)) {
        if (paramID == command.paramID()) {
            // The temporary Arguments lasts until run returns. The 32-bit result is widened with
            // its sign, so -1 stays -1.
            return command.run(Arguments(value), *engineIntegrator_);
        }
    }
    // A known command sent under the wrong group ends here too, such as performLogin under the
    // device command group.
    return kUnsupported;
}
