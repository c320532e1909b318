#include "PresetNameFormatter.h"

bool PresetNameFormatter::isPartialStringValid(const std::string& partial, std::string* newEditingString,
                                               std::string*) const {
    // The field editor hands the text before the edit in as the replacement; a refusal leaves
    // it there, so the field keeps that text.
    return names_.isAcceptableEdit(newEditingString ? *newEditingString : std::string(), partial);
}
