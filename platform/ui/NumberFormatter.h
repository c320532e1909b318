#pragma once

#include <optional>
#include <string>

#include "Formatter.h"

namespace kit {

// Decimal numbers with at most three fraction digits, written and read with the user's decimal
// separator. The separator is read once from the environment's numeric locale (never by changing
// the process locale); "." when that fails. Main thread.
class NumberFormatter : public Formatter {
public:
    NumberFormatter();

    // The environment's decimal separator, "." when it cannot be read.
    static std::string userDecimalSeparator();

    const std::string& decimalSeparator() const { return separator_; }
    void setDecimalSeparator(std::string separator);
    int maximumFractionDigits() const { return fractionDigits_; }
    void setMaximumFractionDigits(int digits);

    std::optional<std::string> stringFromNumber(double number) const;
    // The whole text must be a number: an optional sign, digits, and a separator with digits.
    std::optional<double> numberFromString(const std::string& text) const;

    std::optional<std::string> stringForObjectValue(const FormatterValue& value) const override;
    bool getObjectValue(const std::string& text, FormatterValue* value, std::string* error) const override;

private:
    std::string separator_;
    int fractionDigits_ = 3;
};

}  // namespace kit
