#pragma once

class DeviceSpecificEditorLibUtils;
class ZqZeDorNotificationCenter;

// How the engine's parts that are not the engine itself (firmware services, edit buffers) reach
// the shared engine's notification center and device utilities. The engine fills it when it
// starts and empties it when it ends; tests fill it with their own. Either may be null, and a
// part that finds it null posts nothing and takes the family's answers as absent. Safe from any
// thread; the objects themselves must outlive every part that reaches them.
namespace ZqEngineReach {

void set(ZqZeDorNotificationCenter* center, DeviceSpecificEditorLibUtils* utilities);
ZqZeDorNotificationCenter* center();
DeviceSpecificEditorLibUtils* utilities();

}  // namespace ZqEngineReach
