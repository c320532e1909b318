#pragma once

// The two process-wide pointers through which the preset model reaches the engine: the shared
// engine, which the engine's factory sets and clears, and the published model definitions,
// which the engine publishes after loading them and clears before it drops its reference.
// Both are atomic and read without a lock; an empty registration reads as null.

class IZqEditorEngine;
class ZqZeDorModelDefs;

namespace ZqZeDorRegistrations {

IZqEditorEngine* sharedEngine();
void setSharedEngine(IZqEditorEngine* engine);

ZqZeDorModelDefs* publishedModelDefs();
void publishModelDefs(ZqZeDorModelDefs* defs);

}  // namespace ZqZeDorRegistrations
