#pragma once

// The cloud targets' model of an answer member as text, as the cloud manager keeps it: texts as
// they stand, numbers in decimal, floats as "%f" cut after 30 bytes, "true" and "false", anything
// else empty.

#include <cstdint>
#include <cstdio>
#include <string>

#include "ZqVariant.h"

namespace zqfuzz {

inline std::string cloudText(const ZqVariant& value) {
    char text[64] = {};
    switch (value.type()) {
        case kVarString: {
            const ZqString* string = value.string();
            return string != nullptr && string->text() != nullptr
                       ? std::string(string->text(), string->length())
                       : std::string();
        }
        case kVarInt8:
        case kVarInt32:
        case kVarInt64:
            return std::to_string(value.type() == kVarInt64 ? value.int64Value()
                                                            : int64_t{value.toInt32()});
        case kVarUInt8:
        case kVarUInt32:
            return std::to_string(value.toUInt32());
        case kVarUInt64:
            return std::to_string(value.uint64Value());
        case kVarFloat:
            // A variant's text is made in an area of 31 bytes: a float's "%f" text is cut
            // after 30 (3.0e30 reads "299999989402667120780141972684"), as the text form is
            // specified and tested in core.
            std::snprintf(text, sizeof text, "%f", static_cast<double>(value.floatValue()));
            return std::string(text).substr(0, 30);
        case kVarBool:
            return value.toBool() ? "true" : "false";
        default:
            return std::string();
    }
}

}  // namespace zqfuzz
