#pragma once

#include <cstdint>
#include <vector>

#include "UUEExceptions.h"

// The device side of the chunked image transfer as the transfer engine sees it: a query
// interface that announces the field widths and hands out the update interface, and the update
// interface's commands. Operations answer a result code; device statuses (negative on failure)
// come back in out-parameters for the engine to judge.
namespace ZqUUE {

struct DeviceQueryInfo {
    uint32_t interfaceVersion = 0;
    uint32_t firstWidth = 0;
    uint32_t countWidth = 0;
    uint32_t smallWidth = 0;
};

struct SmallEntry {
    uint32_t key = 0;
    uint8_t value = 0;
};

// An entry of a map of pairs; for update constraints first is the kind and second the value.
struct PairEntry {
    uint32_t key = 0;
    uint32_t first = 0;
    uint32_t second = 0;
};

struct DeviceInfo {
    uint32_t imageCount = 0;
    std::vector<SmallEntry> smallValues;
    std::vector<PairEntry> pairs;
};

struct DevImageInfo {
    uint32_t status = 0;
    uint32_t version = 0;
    uint32_t type = 0;
    uint32_t wordSize = 0;
    uint8_t unnamedByte = 0;
    uint8_t selectionFlag = 0;
    std::vector<PairEntry> pairs;
};

// Raw elements with their count, as a request carries them; a reply brings only the count.
struct DataBlob {
    const void* data = nullptr;
    uint32_t elementSize = 1;
    uint32_t count = 0;
};

struct UpdateRequest {
    uint32_t imageId = 0;
    uint32_t flags = 0;
    uint32_t wordCount = 0;
    uint32_t fifthWord = 0;
    uint32_t sixthWord = 0;
    DataBlob blob;
    std::vector<PairEntry> pairs;
};

struct UpdateConstraints {
    uint32_t maxChunkSize = 0;
    std::vector<PairEntry> timeouts;  // key, kind, value
};

struct ChunkInfo {
    uint32_t chunkIndex = 0;
    uint32_t firstSum = 0;
    uint32_t secondSum = 0;
    DataBlob data;
};

struct CloseResult {
    uint8_t byte = 0;
    uint32_t word = 0;
};

class IDevUpdateInterface_V1 {
public:
    virtual ~IDevUpdateInterface_V1() = default;
    virtual const char* DeviceResultToString(int32_t result) = 0;
    virtual UUEResult BeginSession(int32_t& status) = 0;
    virtual UUEResult GetDeviceInfo(DeviceInfo& info) = 0;
    virtual UUEResult GetImageInfo(uint32_t imageIndex, DevImageInfo& info) = 0;
    virtual UUEResult NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) = 0;
    virtual UUEResult StartUpdate(int32_t& status) = 0;
    virtual UUEResult SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) = 0;
    virtual UUEResult AbortUpdate(int32_t& status) = 0;
    virtual UUEResult EndUpdate(int32_t& status) = 0;
    virtual UUEResult CloseSession(uint8_t mode, int32_t& status, CloseResult& result) = 0;
    virtual UUEResult SendWord(uint32_t argument, int32_t& status) = 0;
    virtual UUEResult ReadChunk(uint32_t first, uint32_t second, ChunkInfo& chunk) = 0;
};

class IDevQueryInterface {
public:
    virtual ~IDevQueryInterface() = default;
    virtual UUEResult QueryDevice(DeviceQueryInfo& info) = 0;
    virtual IDevUpdateInterface_V1* QueryInterface(uint32_t version) = 0;
};

}  // namespace ZqUUE
