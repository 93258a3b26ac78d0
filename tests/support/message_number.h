#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "catalogue/message_catalogue.h"

namespace vz::test {

// Test tables keep the catalogue numbers they assert, so that a row reads like the device log;
// this gives a number's text in the active language. A number without one throws, which fails
// the test under either test framework.
inline std::string MsgNo(int number) {
    std::string text = CatalogueText(number, CurrentLanguage());
    if (text.empty())
        throw std::invalid_argument("no catalogue text for " + std::to_string(number));
    return text;
}

template <typename... Args>
std::string MsgNoF(int number, Args&&... args) {
    return Format(MsgNo(number), std::forward<Args>(args)...);
}

}  // namespace vz::test
