#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

using Bytes = std::vector<std::uint8_t>;

// "04 FC 9E 00 9E" style, upper case, one blank between bytes.
std::string toHex(const Bytes& bytes);
// Parses the same form; blanks are optional between byte pairs.
Bytes fromHex(const std::string& hex);

}  // namespace kivo
