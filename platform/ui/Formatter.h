#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "Object.h"

namespace kit {

using FormatterValue = std::variant<std::string, double>;

// Turns a control's value into text and back, and judges partial text while it is typed (a
// refusal with a replacement shows the replacement; one without keeps the old text). Main
// thread.
class Formatter : public Object {
public:
    virtual std::optional<std::string> stringForObjectValue(const FormatterValue& value) const = 0;
    virtual bool getObjectValue(const std::string& text, FormatterValue* value, std::string* error) const = 0;
    // Every text is acceptable unless a subclass says otherwise.
    virtual bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                                      std::string* error) const;
    // The most UTF-8 bytes the text may hold, where this formatter limits its length; none where it
    // does not. The field editor cuts what is typed or pasted to it before it asks
    // isPartialStringValid, as it cuts to the field's characters, so a paste past the limit keeps
    // its first characters instead of being refused whole.
    virtual std::optional<std::size_t> maximumByteLength() const { return std::nullopt; }
};

}  // namespace kit
