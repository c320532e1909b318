/*
 * Implements a tagged value over a std::variant. The factories build one alternative in place,
 * kind() turns the variant's index into the public tag, and the typed reads switch on that tag,
 * converting where a conversion is defined and otherwise giving zero, false or nothing. No read
 * fails on a wrong kind, so a caller who must tell a real 0 from a mismatch has to ask kind()
 * first.
 */
#include "PlatformValue.h"

#include <cmath>
#include <limits>

PlatformValue PlatformValue::boolean(bool value) {
    return PlatformValue(std::in_place_type<bool>, value);
}

PlatformValue PlatformValue::integer(int64_t value) {
    return PlatformValue(std::in_place_type<int64_t>, value);
}

PlatformValue PlatformValue::real(double value) {
    return PlatformValue(std::in_place_type<double>, value);
}

PlatformValue PlatformValue::string(std::string value) {
    return PlatformValue(std::in_place_type<std::string>, std::move(value));
}

PlatformValue PlatformValue::array(Array items) {
    return PlatformValue(std::in_place_type<Array>, std::move(items));
}

PlatformValue PlatformValue::dictionary(Dictionary members) {
    return PlatformValue(std::in_place_type<Dictionary>, std::move(members));
}

PlatformValue PlatformValue::unsupported() {
    return PlatformValue(std::in_place_type<UnsupportedValue>);
}

PlatformValue::Kind PlatformValue::kind() const {
    // The numbers are positions in Storage, so reordering or inserting alternatives there means
    // changing them here. Index 0, the monostate, falls to the default.
    switch (storage_.index()) {
        case 1:
            return Kind::Boolean;
        case 2:
            return Kind::Integer;
        case 3:
            return Kind::Real;
        case 4:
            return Kind::String;
        case 5:
            return Kind::Array;
        case 6:
            return Kind::Dictionary;
        case 7:
            return Kind::Unsupported;
        default:
            return Kind::Null;
    }
}

// A boolean counts as a number, in line with the numeric reads.
bool PlatformValue::isNumber() const {
    const Kind k = kind();
    return k == Kind::Boolean || k == Kind::Integer || k == Kind::Real;
}

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Casting a double outside the 64-bit range is undefined in C++, so the limits are dealt with
// before the cast.
int64_t truncated(double value) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact as a double; every double below it in magnitude converts.
    if (value >= 9223372036854775808.0) {
        return kMax;
    }
    // Strictly less, because -2^63 itself converts exactly to kMin.
    if (value < -9223372036854775808.0) {
        return kMin;
    }
    return static_cast<int64_t>(value);
}

// A fixed set, unlike std::isspace, which follows the locale and must not be given negative char
// values.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int64_t leadingDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, whose range holds the 64-bit minimum.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tests whether value * 10 - digit would pass kMin without computing it. With value
        // -922337203685477580, digit 8 gives a bound of the same number and lands exactly on kMin;
        // digit 9 gives -922337203685477579, so the result saturates.
        if (value < (kMin + digit) / 10) {
            return negative ? kMin : kMax;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    // kMin has no positive counterpart: "9223372036854775808" accumulates to it and must become
    // kMax.
    return value == kMin ? kMax : -value;
}

}  // namespace

int64_t PlatformValue::integerValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::Integer:
            return std::get<int64_t>(storage_);
        case Kind::Real:
            return truncated(std::get<double>(storage_));
        case Kind::String:
            return leadingDecimal(std::get<std::string>(storage_));
        default:
            return 0;
    }
}

// Strings are not parsed here, so "1" is false although integerValue() reads 1. A NaN is true,
// since it differs from zero.
bool PlatformValue::boolValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_);
        case Kind::Integer:
            return std::get<int64_t>(storage_) != 0;
        case Kind::Real:
            return std::get<double>(storage_) != 0.0;
        default:
            return false;
    }
}

double PlatformValue::doubleValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::Integer:
            // Beyond 2^53 in magnitude an integer may be rounded to the nearest double.
            return static_cast<double>(std::get<int64_t>(storage_));
        case Kind::Real:
            return std::get<double>(storage_);
        default:
            return 0.0;
    }
}

float PlatformValue::floatValue() const {
    return static_cast<float>(doubleValue());
}

std::optional<std::string> PlatformValue::stringValue() const {
    if (const auto* text = std::get_if<std::string>(&storage_)) {
        return *text;
    }
    return std::nullopt;
}

// Points into this value, so it holds only while the value lives and is not assigned to.
const PlatformValue::Array* PlatformValue::arrayValue() const {
    return std::get_if<Array>(&storage_);
}

const PlatformValue::Dictionary* PlatformValue::dictionaryValue() const {
    return std::get_if<Dictionary>(&storage_);
}

const PlatformValue* PlatformValue::get(const std::string& key) const {
    const Dictionary* members = dictionaryValue();
    if (members == nullptr) {
        return nullptr;
    }
    // find() leaves the map as it is, where operator[] would insert a missing key.
    auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

// The variant compares the alternative before the content, so integer 1 and real 1.0 differ;
// containers compare item by item. A NaN is unequal even to itself.
bool PlatformValue::operator==(const PlatformValue& other) const {
    return storage_ == other.storage_;
}
