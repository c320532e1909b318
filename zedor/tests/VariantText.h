#pragma once

#include <cstdio>
#include <string>

#include "ZqString.h"
#include "ZqVariant.h"

// A compact, ordered text of a variant tree for test expectations: strings bare, floats with
// "f", null as "null", arrays in [] and dictionaries in {} with their keys in key order.
inline std::string variantText(const ZqVariant& value) {
    switch (value.type()) {
        case kVarArray: {
            std::string out = "[";
            const ZqVariant::Array& elements = *value.array();
            for (uint32_t i = 0; i < elements.count(); ++i) {
                out += (i > 0 ? "," : "") + variantText(elements[i]);
            }
            return out + "]";
        }
        case kVarDictionary: {
            std::string out = "{";
            bool first = true;
            for (auto it = value.dictionary()->begin(); !it.atEnd(); ++it) {
                out += (first ? "" : ",") + variantText(it.key()) + ":" + variantText(it.value());
                first = false;
            }
            return out + "}";
        }
        case kVarFloat: {
            char text[32];
            std::snprintf(text, sizeof text, "%gf", static_cast<double>(value.floatValue()));
            return text;
        }
        default:
            return value.isNull() ? "null" : ZqString(value, false).text();
    }
}

inline ZqVariant parseJson(const std::string& json) {
    ZqBuffer buffer;
    buffer.append(json.data(), json.size());
    ZqVariant out;
    ZqVariant::fromJSON(buffer, out);
    return out;
}
