/*
 * Walks the platform's tree of devices, entities and endpoints, reads and writes object
 * properties, and runs system exclusive sends. Lists are built afresh on each call by enumerate(),
 * and lookups by name search such a list through firstNamed(), so no wrapper is cached. Property
 * calls and sends throw on failure, while find() and the parent lookups print the error and give
 * null. The mutable state shared between calls is SysexTable, which owns a pending request from
 * just before MIDISendSysex until its completion, a failed send or a flush takes it out.
 */
#include "MIDIObject.h"

#include <map>
#include <mutex>

#include "MIDIName.h"

namespace zq::midi {

namespace {

// Quotes inside the text are not escaped; the result is used in messages only.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The phrase "Getting integer for property" with the key "name" gives: Getting integer for
// property "name" on MIDIObject.
std::string propertyComment(const char* phrase, const std::string& key) {
    return std::string(phrase) + " " + quoted(key) + " on MIDIObject";
}

// The MIDIError is built only for its text and is not thrown, so lookups that give null report in
// the same form as calls that throw.
void printError(OSStatus status, const std::string& comment) {
    printLine(MIDIError(MIDIError::Message(status), comment).debugDescription());
}

// The first candidate whose name equals the wanted one; unreadable names are skipped.
template <typename T>
std::shared_ptr<T> firstNamed(const std::vector<std::shared_ptr<T>>& candidates,
                              const std::string& wanted) {
    // Candidates are asked in list order, so among duplicate names the first one wins. Each step
    // costs a platform query for the name.
    for (const auto& candidate : candidates) {
        const std::optional<std::string> name = candidate->name();
        // Canonical equivalence lets a precomposed é match an e followed by a combining acute
        // accent, while Synth and synth stay different.
        if (name && MIDINamesEqual(*name, wanted)) {
            return std::make_shared<T>(candidate->reference());
        }
    }
    return nullptr;
}

// Count and At are callables, so one loop serves the global lists as well as those of a device or
// an entity. The count is read once, before the loop; a count of zero gives an empty vector, and T
// alone decides the wrapper class.
template <typename T, typename Count, typename At>
std::vector<std::shared_ptr<T>> enumerate(Count count, At at) {
    std::vector<std::shared_ptr<T>> out;
    const ItemCount n = count();
    out.reserve(n);
    for (ItemCount i = 0; i < n; ++i) {
        out.push_back(std::make_shared<T>(at(i)));
    }
    return out;
}

// Used by both MIDIEntity::sources() and MIDIDevice::sources(), so both list an entity's sources
// in the same index order.
std::vector<std::shared_ptr<MIDISource>> entitySources(MIDIEntityRef entity) {
    return enumerate<MIDISource>([entity] { return MIDIEntityGetNumberOfSources(entity); },
                                 [entity](ItemCount i) { return MIDIEntityGetSource(entity, i); });
}

std::vector<std::shared_ptr<MIDIDestination>> entityDestinations(MIDIEntityRef entity) {
    return enumerate<MIDIDestination>(
        [entity] { return MIDIEntityGetNumberOfDestinations(entity); },
        [entity](ItemCount i) { return MIDIEntityGetDestination(entity, i); });
}

// A SysEx request with its bytes and the caller's completion. The layer keeps it until the
// platform completes it, or until a flush of its destination has returned: a flushed request is
// never completed, and the flush returns only once no completion of that destination can run.
struct SysexContext {
    // Its data pointer leads into bytes and its completionRefCon back to this struct, so a context
    // must stay at one address and bytes must not be resized once the request is filled in.
    MIDISysexSendRequest request;
    std::vector<uint8_t> bytes;
    std::function<void()> completion;
};

// Owns the contexts in flight, keyed by their own address. Whoever removes an entry under the lock
// becomes its sole owner, so a context is freed once and its completion cannot be run twice.
class SysexTable {
public:
    static SysexTable& shared() {
        static SysexTable table;
        return table;
    }
    SysexContext* add(std::unique_ptr<SysexContext> context) {
        std::lock_guard<std::mutex> guard(lock_);
        // The raw pointer is read before the move, which leaves the parameter null.
        SysexContext* raw = context.get();
        pending_[raw] = std::move(context);
        return raw;
    }
    // The pointer serves only as a lookup key here and is not dereferenced. Null means that the
    // entry has already been removed.
    std::unique_ptr<SysexContext> take(SysexContext* context) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = pending_.find(context);
        if (it == pending_.end()) {
            return nullptr;
        }
        auto owned = std::move(it->second);
        pending_.erase(it);
        return owned;
    }
    // Drops the matching contexts together with their completions, which are not run.
    void forget(MIDIEndpointRef destination) {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(pending_, [destination](const auto& entry) {
            return entry.second->request.destination == destination;
        });
    }

private:
    std::mutex lock_;
    std::map<SysexContext*, std::unique_ptr<SysexContext>> pending_;
};

// The platform's callback for every request sent by sendSysex(). The request lies inside the
// context taken here, so its memory is released when this function returns and must not be used
// afterwards.
void completeSysex(MIDISysexSendRequest* request) {
    auto context = SysexTable::shared().take(static_cast<SysexContext*>(request->completionRefCon));
    // The table's lock is already released at this point, so a completion may itself call
    // sendSysex() without deadlock. An empty completion is allowed and skipped.
    if (context && context->completion) {
        context->completion();
    }
}

}  // namespace

// The caller's type is taken on trust: no platform call confirms that the reference really has it.
// External types share the class of their ordinary counterparts.
std::shared_ptr<MIDIObject> MIDIObject::create(MIDIObjectRef reference, MIDIObjectType type) {
    switch (type) {
        case kMIDIObjectType_Other:
            return std::make_shared<MIDIObject>(reference);
        case kMIDIObjectType_Device:
        case kMIDIObjectType_ExternalDevice:
            return std::make_shared<MIDIDevice>(reference);
        case kMIDIObjectType_Entity:
        case kMIDIObjectType_ExternalEntity:
            return std::make_shared<MIDIEntity>(reference);
        case kMIDIObjectType_Source:
        case kMIDIObjectType_ExternalSource:
            return std::make_shared<MIDISource>(reference);
        case kMIDIObjectType_Destination:
        case kMIDIObjectType_ExternalDestination:
            return std::make_shared<MIDIDestination>(reference);
    }
    // Reached only by a value outside the enumerators above, such as one cast from an integer.
    return nullptr;
}

std::shared_ptr<MIDIObject> MIDIObject::find(MIDIUniqueID uniqueID) {
    MIDIObjectRef found = 0;
    // The object type is not requested, hence the plain MIDIObject below even for a device. A
    // caller that needs the derived class has to know the type and use create().
    const OSStatus status = MIDIObjectFindByUniqueID(uniqueID, &found, nullptr);
    if (status != noErr) {
        printError(status, "Finding MIDIObject with unique ID " + quoted(std::to_string(uniqueID)));
        return nullptr;
    }
    return std::make_shared<MIDIObject>(found);
}

// The status is swallowed rather than thrown, which lets firstNamed() pass over an unreadable
// object and debugDescription() still produce text.
std::optional<std::string> MIDIObject::name() const {
    std::string value;
    if (MIDIObjectGetStringProperty(reference_, kMIDIPropertyName, &value) != noErr) {
        return std::nullopt;
    }
    return value;
}

// A failed read throws inside check(), so the initial 0 is not returned in place of a missing
// value. The other typed getters follow the same pattern.
int32_t MIDIObject::integerProperty(const std::string& key) const {
    int32_t value = 0;
    check(MIDIObjectGetIntegerProperty(reference_, key.c_str(), &value),
          propertyComment("Getting integer for property", key));
    return value;
}

void MIDIObject::setIntegerProperty(const std::string& key, int32_t value) const {
    check(MIDIObjectSetIntegerProperty(reference_, key.c_str(), value),
          propertyComment("Setting integer for property", key));
}

std::string MIDIObject::stringProperty(const std::string& key) const {
    std::string value;
    check(MIDIObjectGetStringProperty(reference_, key.c_str(), &value),
          propertyComment("Getting string for property", key));
    return value;
}

void MIDIObject::setStringProperty(const std::string& key, const std::string& value) const {
    check(MIDIObjectSetStringProperty(reference_, key.c_str(), value),
          propertyComment("Setting string for property", key));
}

std::vector<uint8_t> MIDIObject::dataProperty(const std::string& key) const {
    std::vector<uint8_t> value;
    check(MIDIObjectGetDataProperty(reference_, key.c_str(), &value),
          propertyComment("Getting data for property", key));
    return value;
}

void MIDIObject::setDataProperty(const std::string& key, const std::vector<uint8_t>& value) const {
    check(MIDIObjectSetDataProperty(reference_, key.c_str(), value),
          propertyComment("Setting data for property", key));
}

MIDIDictionary MIDIObject::dictionaryProperty(const std::string& key) const {
    MIDIDictionary value;
    check(MIDIObjectGetDictionaryProperty(reference_, key.c_str(), &value),
          propertyComment("Getting dictionary for property", key));
    return value;
}

void MIDIObject::setDictionaryProperty(const std::string& key, const MIDIDictionary& value) const {
    check(MIDIObjectSetDictionaryProperty(reference_, key.c_str(), value),
          propertyComment("Setting dictionary for property", key));
}

void MIDIObject::removeProperty(const std::string& key) const {
    check(MIDIObjectRemoveProperty(reference_, key.c_str()),
          "Removing property " + quoted(key) + " from MIDIObject");
}

// Unlike allProperties(), this lets the caller choose the depth and throws when the list cannot be
// read.
MIDIDictionary MIDIObject::properties(bool deep) const {
    MIDIDictionary value;
    check(MIDIObjectGetProperties(reference_, &value, deep), "Getting properties for MIDIObject");
    return value;
}

std::optional<MIDIDictionary> MIDIObject::allProperties() const {
    MIDIDictionary value;
    if (MIDIObjectGetProperties(reference_, &value, true) != noErr) {
        return std::nullopt;
    }
    return value;
}

// className() is virtual, so a device named Synth gives MIDIDevice(name: Synth) even when called
// through a MIDIObject pointer.
std::string MIDIObject::debugDescription() const {
    const std::optional<std::string> objectName = name();
    if (!objectName) {
        return className() + "()";
    }
    return className() + "(name: " + *objectName + ")";
}

std::vector<std::shared_ptr<MIDIDevice>> MIDIDevice::all() {
    return enumerate<MIDIDevice>([] { return MIDIGetNumberOfDevices(); },
                                 [](ItemCount i) { return MIDIGetDevice(i); });
}

std::vector<std::shared_ptr<MIDIDevice>> MIDIDevice::allExternal() {
    return enumerate<MIDIDevice>([] { return MIDIGetNumberOfExternalDevices(); },
                                 [](ItemCount i) { return MIDIGetExternalDevice(i); });
}

// Searches all() only, so devices listed by allExternal() are not found here.
std::shared_ptr<MIDIDevice> MIDIDevice::named(const std::string& name) {
    return firstNamed(all(), name);
}

std::vector<std::shared_ptr<MIDIEntity>> MIDIDevice::entities() const {
    const MIDIDeviceRef device = reference();
    return enumerate<MIDIEntity>([device] { return MIDIDeviceGetNumberOfEntities(device); },
                                 [device](ItemCount i) { return MIDIDeviceGetEntity(device, i); });
}

std::shared_ptr<MIDIEntity> MIDIDevice::entity(const std::string& name) const {
    return firstNamed(entities(), name);
}

std::vector<std::shared_ptr<MIDISource>> MIDIDevice::sources() const {
    std::vector<std::shared_ptr<MIDISource>> out;
    for (const auto& entity : entities()) {
        auto some = entitySources(entity->reference());
        // Appending keeps entity order, then index order: with two sources in the first entity and
        // one in the second, position 2 holds the second entity's source. source() relies on this
        // order when names repeat.
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

std::shared_ptr<MIDISource> MIDIDevice::source(const std::string& name) const {
    return firstNamed(sources(), name);
}

std::vector<std::shared_ptr<MIDIDestination>> MIDIDevice::destinations() const {
    std::vector<std::shared_ptr<MIDIDestination>> out;
    for (const auto& entity : entities()) {
        auto some = entityDestinations(entity->reference());
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

std::shared_ptr<MIDIDestination> MIDIDevice::destination(const std::string& name) const {
    return firstNamed(destinations(), name);
}

// The platform is asked on each call, as a wrapper holds no link to its parent.
std::shared_ptr<MIDIDevice> MIDIEntity::device() const {
    MIDIDeviceRef device = 0;
    const OSStatus status = MIDIEntityGetDevice(reference(), &device);
    if (status != noErr) {
        printError(status, "Getting device for MIDIEntity");
        return nullptr;
    }
    return std::make_shared<MIDIDevice>(device);
}

std::vector<std::shared_ptr<MIDISource>> MIDIEntity::sources() const {
    return entitySources(reference());
}

std::shared_ptr<MIDISource> MIDIEntity::source(const std::string& name) const {
    return firstNamed(sources(), name);
}

std::vector<std::shared_ptr<MIDIDestination>> MIDIEntity::destinations() const {
    return entityDestinations(reference());
}

std::shared_ptr<MIDIDestination> MIDIEntity::destination(const std::string& name) const {
    return firstNamed(destinations(), name);
}

std::shared_ptr<MIDIEntity> MIDIEndpoint::entity() const {
    MIDIEntityRef entity = 0;
    const OSStatus status = MIDIEndpointGetEntity(reference(), &entity);
    if (status != noErr) {
        printError(status, "Getting entity for MIDIEndpoint");
        return nullptr;
    }
    return std::make_shared<MIDIEntity>(entity);
}

// Climbs through the entity, so either step can fail. The step that fails prints its own error,
// and a missing entity ends the climb without a second message.
std::shared_ptr<MIDIDevice> MIDIEndpoint::device() const {
    const auto parent = entity();
    return parent ? parent->device() : nullptr;
}

std::vector<std::shared_ptr<MIDISource>> MIDISource::all() {
    return enumerate<MIDISource>([] { return MIDIGetNumberOfSources(); },
                                 [](ItemCount i) { return MIDIGetSource(i); });
}

std::shared_ptr<MIDISource> MIDISource::named(const std::string& name) {
    return firstNamed(all(), name);
}

void MIDISource::received(const MIDIPacket& packet) const {
    // The list is a local with its own storage, so it has to outlive the MIDIReceived call that
    // reads from it.
    const MIDIPacketList list(packet);
    check(MIDIReceived(reference(), list.list()), "Receiving packets with MIDISource");
}

std::vector<std::shared_ptr<MIDIDestination>> MIDIDestination::all() {
    return enumerate<MIDIDestination>([] { return MIDIGetNumberOfDestinations(); },
                                      [](ItemCount i) { return MIDIGetDestination(i); });
}

std::shared_ptr<MIDIDestination> MIDIDestination::named(const std::string& name) {
    return firstNamed(all(), name);
}

void MIDIDestination::flushOutput() const {
    // Must come before forget(): until the flush has returned, the platform may still read the
    // bytes or run a completion. If the flush throws, the contexts stay in the table.
    check(MIDIFlushOutput(reference()), "Flushing MIDIDestination output");
    SysexTable::shared().forget(reference());
}

// Returns without waiting for the transfer. When it throws, the completion is discarded and will
// not run.
void MIDIDestination::sendSysex(const std::vector<uint8_t>& bytes,
                                std::function<void()> completion) const {
    static const std::string kComment = "Sending system exclusive event";
    // bytesToSend has 32 bits, so a larger size would be cut by the cast below: 4294967297 bytes
    // would be announced as 1. The check precedes the copy of the bytes.
    if (bytes.size() > UINT32_MAX) {
        throw MIDIError(MIDIError::Message(kMIDIParamErr), kComment);
    }
    auto owned = std::make_unique<SysexContext>();
    owned->bytes = bytes;
    owned->completion = std::move(completion);
    owned->request.destination = reference();
    // Taken after bytes has its final content. Moving the unique_ptr later does not move the
    // context, so this pointer and completionRefCon stay valid.
    owned->request.data = owned->bytes.data();
    owned->request.bytesToSend = static_cast<uint32_t>(owned->bytes.size());
    owned->request.complete = false;
    owned->request.completionProc = &completeSysex;
    owned->request.completionRefCon = owned.get();
    // Registered before the send because the completion may run on another thread before
    // MIDISendSysex returns, and completeSysex() does nothing for a context it cannot find.
    SysexContext* context = SysexTable::shared().add(std::move(owned));
    // After a successful return the context must not be touched again, since its completion may
    // already have freed it.
    const OSStatus status = MIDISendSysex(&context->request);
    if (status != noErr) {
        // No completion is expected for a refused request, so its context is taken back and
        // destroyed here.
        SysexTable::shared().take(context);
        throw MIDIError(MIDIError::Message(status), kComment);
    }
}

}  // namespace zq::midi
