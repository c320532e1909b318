// Property lists (platform/plist), XML or binary, as the defaults file and the bundle's
// resources hold them.
//
// Properties: a list read writes as XML and reads back the same value (when it holds nothing
// that XML cannot carry); a refused list leaves the value null; nothing nested deeper than the
// cap is ever handed out.

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "PlatformValue.h"
#include "PropertyList.h"

namespace {

int depthOf(const PlatformValue& value) {
    int deepest = 0;
    if (const PlatformValue::Array* items = value.arrayValue()) {
        for (const PlatformValue& item : *items) {
            deepest = std::max(deepest, depthOf(item));
        }
        return deepest + 1;
    }
    if (const PlatformValue::Dictionary* members = value.dictionaryValue()) {
        for (const auto& member : *members) {
            deepest = std::max(deepest, depthOf(member.second));
        }
        return deepest + 1;
    }
    return 0;
}

// Whether the value can be written as XML and read back the same: no date or data, no real
// that is not finite (NaN is not equal to itself), no string with control characters (which
// an XML text cannot carry).
bool holdsUnwritable(const PlatformValue& value) {
    if (value.kind() == PlatformValue::Kind::Unsupported) {
        return true;
    }
    if (value.kind() == PlatformValue::Kind::Real && !std::isfinite(value.doubleValue())) {
        return true;
    }
    if (const std::optional<std::string> text = value.stringValue()) {
        for (char c : *text) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return true;
            }
        }
    }
    if (const PlatformValue::Array* items = value.arrayValue()) {
        for (const PlatformValue& item : *items) {
            if (holdsUnwritable(item)) {
                return true;
            }
        }
    }
    if (const PlatformValue::Dictionary* members = value.dictionaryValue()) {
        for (const auto& member : *members) {
            if (holdsUnwritable(member.second)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    PlatformValue value = PlatformValue::integer(1);
    const PropertyList::Status status = PropertyList::read(data, size, value);
    if (status != PropertyList::Status::Ok) {
        ZQ_FUZZ_CHECK(value.isNull(), "a refused list left a value behind");
        return 0;
    }
    ZQ_FUZZ_CHECK(depthOf(value) <= PropertyList::kMaxDepth, "a list nested past the cap");
    if (holdsUnwritable(value)) {
        return 0;
    }
    std::string xml;
    ZQ_FUZZ_CHECK(PropertyList::writeXML(value, xml) == PropertyList::Status::Ok,
                  "a list read cannot be written");
    PlatformValue again;
    ZQ_FUZZ_CHECK(PropertyList::read(xml, again) == PropertyList::Status::Ok,
                  "a written list cannot be read: " + xml);
    ZQ_FUZZ_CHECK(again == value, "a list reads back differently: " + xml);
    return 0;
}
