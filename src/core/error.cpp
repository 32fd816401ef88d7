/*
 * Looks up an error's text in a table expanded from the enum's own list, so the indices agree.
 */
#include "core/error.hpp"

#include <array>

namespace mendro {

namespace {
constexpr std::array kNames = {
#define MENDRO_NAME(name) std::string_view(#name),
    MENDRO_ERRORS(MENDRO_NAME)
#undef MENDRO_NAME
};
} // namespace

std::string_view error_name(ErrorName name) { return kNames[static_cast<std::size_t>(name)]; }

} // namespace mendro
