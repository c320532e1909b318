#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Object.h"

namespace kit {

// Loads the objects a registered nib builder makes, wired to the given owner. Main thread.
class Nib {
public:
    // None when no nib of that name is registered.
    static std::optional<std::vector<std::shared_ptr<Object>>> loadTopLevelObjects(std::string_view name,
                                                                                  Object* owner);
};

}  // namespace kit
