#include "PresetNameFormatter.h"

bool PresetNameFormatter::isPartialStringValid(const std::string& partial, std::string*, std::string*) const {
    // A refusal gives no replacement, so the field keeps its previous text.
    return names_.isPartialStringValid(partial, nullptr, nullptr);
}
