#pragma once
#include <array>

namespace kivo::cli {

// The settings' words, index = the working state's value.
struct Choice {
    const char* option;
    const char* key;  // in JSON
    std::array<const char*, 2> words;
};
inline constexpr std::array<Choice, 4> kChoices{{
    {"--pulse", "pulse", {"fast", "slow"}},
    {"--bezel", "bezel", {"flashing", "on"}},
    {"--security", "security", {"low", "high"}},
    {"--way", "way", {"all", "one"}},
}};

}  // namespace kivo::cli
