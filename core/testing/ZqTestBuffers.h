#pragma once

#include <string>

#include "ZqBuffer.h"

// Text in and out of core buffers, for tests.
namespace zqtest {

inline ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

inline std::string textOf(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

}  // namespace zqtest
