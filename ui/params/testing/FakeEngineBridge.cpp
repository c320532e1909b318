/*
 * Plays the engine's side of a ParamValueServer: it takes the registry's writes and reads as both
 * delegates, logs each one and answers from a script set beforehand. Writes all pass through
 * record, which picks the status, and reads through answer, which picks the value. In the other
 * direction push sends values into the registry, on the caller's thread or on a worker queue made
 * on first use. One mutex guards the script, the log and the counters, and it is released before
 * hooks, gates or the registry are called. The object must be owned by a shared_ptr before attach.
 */
#include "FakeEngineBridge.h"

#include <limits>
#include <type_traits>
#include <variant>

#include "ParamValueServer.h"
#include "SerialQueue.h"

namespace {

// Turns the variant back into the typed setter the registry expects. An integer outside 32 bits
// answers 3 here, before the registry is called.
int64_t pushTo(ParamValueServer& registry, const std::string& groupID, const std::string& paramID,
               const ParamValue& value, bool onDevice) {
    return std::visit(
        [&](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, BoolParamValue>) {
                return registry.setBoolValue(v.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, IntegerParamValue>) {
                if (v.value < std::numeric_limits<int32_t>::min() ||
                    v.value > std::numeric_limits<int32_t>::max())
                    return ParamValueStatus::outOfRange;
                return registry.setIntegerValue(static_cast<int32_t>(v.value), groupID, paramID,
                                                onDevice);
            } else if constexpr (std::is_same_v<T, FloatParamValue>) {
                return registry.setFloatValue(v.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, StringParamValue>) {
                return registry.setStringValue(v.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, StringArrayParamValue>) {
                // The registry's setter takes platform values, so each string is wrapped again.
                // Unlike setParamValue, this direction does carry string arrays.
                PlatformValue::Array items;
                for (const auto& item : v.value) items.push_back(PlatformValue::string(item));
                return registry.setStringArrayValue(items, groupID, paramID, onDevice);
            } else {
                return registry.setDictionaryValue(v.value, groupID, paramID, onDevice);
            }
        },
        value);
}

}  // namespace

FakeEngineBridge::FakeEngineBridge() = default;

FakeEngineBridge::~FakeEngineBridge() {
    // The worker finishes the pushes already queued while the rest of the bridge still stands.
    std::unique_ptr<zq::dispatch::SerialQueue> worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    // Done with mutex_ released: the pushes still queued take it in push, so waiting for them
    // under the lock would deadlock.
    worker.reset();
}

void FakeEngineBridge::attach(const std::shared_ptr<ParamValueServer>& registry) {
    {
        std::lock_guard lock(mutex_);
        // Held weakly: the registry keeps strong references to this bridge as its delegates, and a
        // strong one back would keep both alive for good.
        registry_ = registry;
    }
    registry->setParamValueSetDelegate(shared_from_this());
    // Comes last because attaching the get delegate updates the queued containers at once on this
    // thread; by then push finds the registry and writes find their delegate.
    registry->setParamValueGetDelegate(shared_from_this());
}

// Clears a delegate slot only if it still points to this bridge, so a bridge attached later stays
// in place. A second call finds no registry and returns.
void FakeEngineBridge::detach() {
    std::shared_ptr<ParamValueServer> registry;
    {
        std::lock_guard lock(mutex_);
        registry = registry_.lock();
        registry_.reset();
    }
    if (!registry) return;
    if (registry->paramValueSetDelegate().get() == this) registry->setParamValueSetDelegate(nullptr);
    if (registry->paramValueGetDelegate().get() == this) registry->setParamValueGetDelegate(nullptr);
}

// Answers 7 when nothing is attached or the registry is gone. The strong reference taken here
// keeps the registry alive through the fan-out, and mutex_ is free by then because containers may
// write or read back through this bridge.
int64_t FakeEngineBridge::push(const std::string& groupID, const std::string& paramID,
                               const ParamValue& value, bool onDevice) {
    std::shared_ptr<ParamValueServer> registry;
    {
        std::lock_guard lock(mutex_);
        registry = registry_.lock();
    }
    if (!registry) return ParamValueStatus::noReceiver;
    return pushTo(*registry, groupID, paramID, value, onDevice);
}

std::future<int64_t> FakeEngineBridge::pushFromWorker(const std::string& groupID,
                                                      const std::string& paramID,
                                                      const ParamValue& value, bool onDevice) {
    // A packaged_task can only be moved, so it sits behind a shared_ptr to let the queued lambda
    // be copied. The arguments are captured by value because the push runs after this call may
    // have returned; an exception from it ends up in the future.
    auto task = std::make_shared<std::packaged_task<int64_t()>>(
        [this, groupID, paramID, value, onDevice] {
            return push(groupID, paramID, value, onDevice);
        });
    auto result = task->get_future();
    worker().async([task] { (*task)(); });
    return result;
}

std::thread::id FakeEngineBridge::workerThread() {
    std::thread::id id;
    // Writes to a local by reference, which relies on sync returning only after the lambda has
    // run. Makes the worker if there is none yet.
    worker().sync([&] { id = std::this_thread::get_id(); });
    return id;
}

// Creates the queue under the lock, so threads arriving together share one. The reference stays
// good after unlocking because only the destructor takes the worker away.
zq::dispatch::SerialQueue& FakeEngineBridge::worker() {
    std::lock_guard lock(mutex_);
    if (!worker_) worker_ = std::make_unique<zq::dispatch::SerialQueue>("FakeEngineBridge.worker");
    return *worker_;
}

// The fallback for pairs without a status of their own.
void FakeEngineBridge::setStatus(int64_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void FakeEngineBridge::setStatus(const std::string& groupID, const std::string& paramID,
                                 int64_t status, int64_t call) {
    std::lock_guard lock(mutex_);
    // A call of 0 stands for every write to the pair, a higher number for that one write; record
    // does the matching. Scripting the same key again overwrites the earlier status.
    statuses_[{{groupID, paramID}, call}] = status;
}

// Must be set before the write it is meant to hold. Record looks gates up by exact number,
// counting from 1, so a call of 0 holds nothing, unlike in setStatus.
std::shared_ptr<FakeEngineBridge::Gate> FakeEngineBridge::holdWrite(const std::string& groupID,
                                                                    const std::string& paramID,
                                                                    int64_t call) {
    auto gate = std::make_shared<Gate>();
    std::lock_guard lock(mutex_);
    gates_[{{groupID, paramID}, call}] = gate;
    return gate;
}

bool FakeEngineBridge::Gate::waitUntilReached(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a write that arrived earlier answers true at
    // once; false means the limit ran out.
    return changed_.wait_for(lock, limit, [this] { return reached_; });
}

bool FakeEngineBridge::Gate::reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
}

void FakeEngineBridge::Gate::release() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a release that comes before the write lets it through without
    // waiting.
    released_ = true;
    changed_.notify_all();
}

// Runs on the writing thread: announces its arrival, then blocks until release. The wait frees the
// lock, so release can take it. After one minute the write goes on anyway, so a forgotten release
// delays a test but does not hang it.
void FakeEngineBridge::Gate::pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
}

void FakeEngineBridge::setReadAnswer(PlatformValue answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void FakeEngineBridge::setReadAnswer(const std::string& groupID, const std::string& paramID,
                                     PlatformValue answer) {
    std::lock_guard lock(mutex_);
    // A null answer removes the pair's script, and its reads fall back to the general answer.
    if (answer.isNull())
        answers_.erase({groupID, paramID});
    else
        answers_[{groupID, paramID}] = std::move(answer);
}

void FakeEngineBridge::setWriteHook(WriteHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<FakeEngineBridge::Call> FakeEngineBridge::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeEngineBridge::Call> FakeEngineBridge::writes() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> result;
    // rfind with position 0 looks at the start alone, so this is a prefix test. It depends on the
    // operation names passed to record and answer beginning with set and get.
    for (const auto& call : calls_)
        if (call.operation.rfind("set", 0) == 0) result.push_back(call);
    return result;
}

// Resets the counters with the log, so the next write to each pair is number 1 again and can meet
// its numbered statuses and gates anew. Statuses, answers, gates and the hook stay.
void FakeEngineBridge::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    writeCounts_.clear();
}

// Logs the write, then settles its status, hook and gate in one locked step. The log entry comes
// first, so a write held at a gate already shows in writes().
int64_t FakeEngineBridge::record(const char* operation, PlatformValue value,
                                 const std::string& groupID, const std::string& paramID,
                                 bool onDevice) {
    Call call{operation, groupID, paramID, std::move(value), onDevice, std::this_thread::get_id()};
    WriteHook hook;
    int64_t status;
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        hook = hook_;
        const Pair pair{groupID, paramID};
        // Counted per pair, whatever the value's type; a missing counter starts at 0, so the first
        // write is 1.
        const int64_t number = ++writeCounts_[pair];
        status = status_;
        // The more specific status wins because it is looked up later. With a general 0, a 5 for
        // call 0 and a 7 for call 2, three writes to the pair answer 5, 7 and 5.
        if (auto every = statuses_.find({pair, 0}); every != statuses_.end()) status = every->second;
        if (auto nth = statuses_.find({pair, number}); nth != statuses_.end()) status = nth->second;
        if (auto held = gates_.find({pair, number}); held != gates_.end()) gate = held->second;
    }
    // Both run unlocked: the hook may call back into the bridge, and a held write must not block
    // other threads' calls. The status is already chosen, so setStatus from inside the hook
    // affects later writes only.
    if (hook) hook(call);
    if (gate) gate->pass();
    return status;
}

// Reads are logged with an empty value and onDevice false, and do not advance the write counters.
PlatformValue FakeEngineBridge::answer(const char* operation, const std::string& groupID,
                                       const std::string& paramID) {
    std::lock_guard lock(mutex_);
    calls_.push_back({operation, groupID, paramID, {}, false, std::this_thread::get_id()});
    auto scripted = answers_.find({groupID, paramID});
    return scripted != answers_.end() ? scripted->second : answer_;
}

int64_t FakeEngineBridge::setBoolValue(bool value, const std::string& groupID,
                                          const std::string& paramID, bool onDevice) {
    return record("setBoolValue", PlatformValue::boolean(value), groupID, paramID, onDevice);
}

int64_t FakeEngineBridge::setIntegerValue(int32_t value, const std::string& groupID,
                                             const std::string& paramID, bool onDevice) {
    return record("setIntegerValue", PlatformValue::integer(value), groupID, paramID, onDevice);
}

int64_t FakeEngineBridge::setFloatValue(float value, const std::string& groupID,
                                           const std::string& paramID, bool onDevice) {
    return record("setFloatValue", PlatformValue::real(value), groupID, paramID, onDevice);
}

int64_t FakeEngineBridge::setStringValue(const std::string& value, const std::string& groupID,
                                            const std::string& paramID, bool onDevice) {
    return record("setStringValue", PlatformValue::string(value), groupID, paramID, onDevice);
}

int64_t FakeEngineBridge::setStringArrayValue(const PlatformValue::Array& value,
                                                 const std::string& groupID,
                                                 const std::string& paramID, bool onDevice) {
    return record("setStringArrayValue", PlatformValue::array(value), groupID, paramID, onDevice);
}

int64_t FakeEngineBridge::setDictionaryValue(const PlatformValue::Dictionary& value,
                                                const std::string& groupID,
                                                const std::string& paramID, bool onDevice) {
    return record("setDictionaryValue", PlatformValue::dictionary(value), groupID, paramID,
                  onDevice);
}

std::optional<bool> FakeEngineBridge::getBoolValueForGroupID(const std::string& groupID,
                                                                const std::string& paramID) {
    auto value = answer("getBoolValueForGroupID", groupID, paramID);
    // A scripted answer of another type reads as none, which the registry's getParamValue turns
    // into false.
    if (!value.isNumber()) return std::nullopt;
    return value.boolValue();
}

std::optional<int32_t> FakeEngineBridge::getIntegerValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getIntegerValueForGroupID", groupID, paramID);
    if (!value.isNumber()) return std::nullopt;
    return static_cast<int32_t>(value.integerValue());
}

std::optional<std::vector<int32_t>> FakeEngineBridge::getIntArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getIntArrayValueForGroupID", groupID, paramID);
    // Points into the local value, which therefore has to outlive the loop. An empty array gives
    // an empty vector, not none.
    const auto* items = value.arrayValue();
    if (!items) return std::nullopt;
    std::vector<int32_t> result;
    for (const auto& item : *items) result.push_back(static_cast<int32_t>(item.integerValue()));
    return result;
}

std::optional<float> FakeEngineBridge::getFloatValueForGroupID(const std::string& groupID,
                                                                  const std::string& paramID) {
    auto value = answer("getFloatValueForGroupID", groupID, paramID);
    if (!value.isNumber()) return std::nullopt;
    return value.floatValue();
}

std::optional<std::string> FakeEngineBridge::getStringValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    return answer("getStringValueForGroupID", groupID, paramID).stringValue();
}

std::optional<std::vector<std::string>> FakeEngineBridge::getStringArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getStringArrayValueForGroupID", groupID, paramID);
    const auto* items = value.arrayValue();
    if (!items) return std::nullopt;
    std::vector<std::string> result;
    // An item that is not a string becomes an empty one, so length and positions are kept, whereas
    // the registry's setStringArrayValue refuses the whole list.
    for (const auto& item : *items) result.push_back(item.stringValue().value_or(std::string()));
    return result;
}

std::optional<PlatformValue::Dictionary> FakeEngineBridge::getDictionaryValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getDictionaryValueForGroupID", groupID, paramID);
    const auto* members = value.dictionaryValue();
    if (!members) return std::nullopt;
    // Copies the members out, since the pointer refers to a local.
    return *members;
}
