#pragma once
#include <array>

#include "words/Vocabulary.h"

namespace kivo::cli {

// The settings as the command line takes and prints them, in its order; index = the working
// state's value.
struct Choice {
    const char* option;
    const char* key;  // in JSON
    std::array<const char*, 2> words;
};
constexpr Choice choiceOf(words::SettingName setting) {
    const words::SettingChoices& s = words::settingChoices(setting);
    return {s.option, s.key, s.words};
}
inline constexpr std::array<Choice, 4> kChoices{{
    choiceOf(words::SettingName::PulseSpeed),
    choiceOf(words::SettingName::Bezel),
    choiceOf(words::SettingName::Security),
    choiceOf(words::SettingName::Way),
}};

}  // namespace kivo::cli
