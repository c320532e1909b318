/*
 * Expands the literal list into a constant array of names, which all() exposes without copying.
 */
#include "EngineInterfaceLiterals.h"

#include <array>

namespace {

constexpr std::array kLiterals{
#define ZQ_LITERAL_VALUE(name) std::string_view(#name),
    ZQ_ENGINE_INTERFACE_LITERALS(ZQ_LITERAL_VALUE)
#undef ZQ_LITERAL_VALUE
};

}  // namespace

std::span<const std::string_view> EngineInterfaceLiterals::all() {
    return kLiterals;
}
