/*
 * Converts between doubles and text that uses a configurable decimal separator, independent of the
 * process's global locale. Both directions work on plain text with a dot, as to_chars and
 * from_chars require, and swap the separator in or out around it. The object-value methods are
 * built on these two conversions.
 */
#include "NumberFormatter.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

#include "Kit.h"

namespace kit {

bool Formatter::isPartialStringValid(const std::string&, std::string*, std::string*) const {
    return true;
}

NumberFormatter::NumberFormatter() : separator_(userDecimalSeparator()) {}

std::string NumberFormatter::userDecimalSeparator() {
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) {
        return ".";
    }
    // The returned text belongs to the locale object, so it is copied into a string before
    // freelocale.
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    std::string separator = radix != nullptr && *radix != '\0' ? radix : ".";
    freelocale(numeric);
    return separator;
}

void NumberFormatter::setDecimalSeparator(std::string separator) {
    KIT_ASSERT_MAIN_THREAD();
    // An empty separator would match at any position in numberFromString and run the digits
    // together on output, so a dot replaces it.
    separator_ = separator.empty() ? "." : std::move(separator);
}

void NumberFormatter::setMaximumFractionDigits(int digits) {
    KIT_ASSERT_MAIN_THREAD();
    fractionDigits_ = std::clamp(digits, 0, 15);
}

std::optional<std::string> NumberFormatter::stringFromNumber(double number) const {
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    char buffer[64];
    // The buffer also bounds the magnitude: 1e70 needs 71 digits, so to_chars reports an error and
    // the result is none.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, fractionDigits_);
    if (result.ec != std::errc{}) {
        return std::nullopt;
    }
    std::string text(buffer, result.ptr);
    // Zeros are trimmed only after a dot, so 100 keeps its own. With two digits and a comma, 2.5
    // goes from "2.50" to "2,5", and 3 from "3.00" to "3".
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        } else {
            text.replace(dot, 1, separator_);
        }
    }
    // A small negative number can round to nothing: -0.001 with two digits is "-0.00", trimmed to
    // "-0".
    if (text == "-0") {
        text = "0";
    }
    return text;
}

std::optional<double> NumberFormatter::numberFromString(const std::string& text) const {
    std::string plain;
    std::size_t i = 0;
    // from_chars rejects a leading plus, so it is skipped rather than copied.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') {
            plain.push_back('-');
        }
        ++i;
    }
    bool digits = false;
    bool separatorSeen = false;
    while (i < text.size()) {
        if (text[i] >= '0' && text[i] <= '9') {
            plain.push_back(text[i]);
            digits = true;
            // One separator is allowed, at either end too: with a comma, ",5" reads as 0.5 and
            // "5," as 5. Spaces, exponents and a second separator fail.
            ++i;
        } else if (!separatorSeen && text.compare(i, separator_.size(), separator_) == 0) {
            plain.push_back('.');
            separatorSeen = true;
            i += separator_.size();
        } else {
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Digits alone can still overflow a double, which from_chars reports as out of range.
    if (result.ec != std::errc{} || result.ptr != plain.data() + plain.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> NumberFormatter::stringForObjectValue(const FormatterValue& value) const {
    if (const auto* number = std::get_if<double>(&value)) {
        return stringFromNumber(*number);
    }
    // Text is parsed and formatted again, so "+007" comes back as "7".
    const auto parsed = numberFromString(std::get<std::string>(value));
    return parsed ? stringFromNumber(*parsed) : std::nullopt;
}

bool NumberFormatter::getObjectValue(const std::string& text, FormatterValue* value, std::string* error) const {
    // On failure *value is left untouched; either output pointer may be null.
    const auto number = numberFromString(text);
    if (!number) {
        if (error != nullptr) {
            *error = "Not a number";
        }
        return false;
    }
    if (value != nullptr) {
        *value = *number;
    }
    return true;
}

}  // namespace kit
