#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A value of the application side in place of the platform's objects: null (the platform's
// nil), a boolean, a signed 64-bit integer, a real, a UTF-8 string, an array or a dictionary
// with string keys (in key order, so that whatever is written from it comes out the same every
// time). A value read from outside that none of these can hold (a date or data in a property
// list) is kept as the kind Unsupported, which every typed read treats as the wrong type.
class PlatformValue {
public:
    enum class Kind { Null, Boolean, Integer, Real, String, Array, Dictionary, Unsupported };
    using Array = std::vector<PlatformValue>;
    using Dictionary = std::map<std::string, PlatformValue>;

    PlatformValue() = default;
    static PlatformValue boolean(bool value);
    static PlatformValue integer(int64_t value);
    static PlatformValue real(double value);
    static PlatformValue string(std::string value);
    static PlatformValue array(Array items = {});
    static PlatformValue dictionary(Dictionary members = {});
    static PlatformValue unsupported();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    // A boolean, an integer or a real.
    bool isNumber() const;

    // A number as an integer: a real truncated toward zero (saturating, NaN gives 0), a
    // boolean 0 or 1. A string read as its leading decimal number: leading white space, an
    // optional sign, then the digits up to the first other character (0 when there are none),
    // saturating at the 64-bit limits. Any other kind gives 0.
    int64_t integerValue() const;
    // A number that is not zero; any other kind false.
    bool boolValue() const;
    // A number as a real; any other kind 0.
    double doubleValue() const;
    float floatValue() const;
    // The text of a string; none for any other kind.
    std::optional<std::string> stringValue() const;
    // The items of an array, the members of a dictionary; null for any other kind.
    const Array* arrayValue() const;
    const Dictionary* dictionaryValue() const;
    // A dictionary's member, or null when there is none (or this is no dictionary).
    const PlatformValue* get(const std::string& key) const;

    bool operator==(const PlatformValue& other) const;

private:
    struct UnsupportedValue {
        bool operator==(const UnsupportedValue&) const = default;
    };
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Array,
                                 Dictionary, UnsupportedValue>;
    // Builds the alternative in place: moving a whole variant in makes GCC's optimiser see
    // members of the other alternatives as read before they are set.
    template <typename T, typename... Args>
    explicit PlatformValue(std::in_place_type_t<T> tag, Args&&... args)
        : storage_(tag, std::forward<Args>(args)...) {}

    Storage storage_;
};
