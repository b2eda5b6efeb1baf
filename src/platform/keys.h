// Key codes as the PC BIOS delivered them: ordinary keys are their character
// code; extended keys arrive as 0 and then one of these scan codes.
#pragma once

#include <cstdint>
#include <string>

namespace quirn {

constexpr std::uint8_t kKeyEnter = 13;
constexpr std::uint8_t kKeyEsc = 27;
constexpr std::uint8_t kKeyBackspace = 8;
constexpr std::uint8_t kKeyTab = 9;

constexpr std::uint8_t kScanShiftTab = 15;
constexpr std::uint8_t kScanF1 = 59;  // F1..F10 are 59..68
constexpr std::uint8_t kScanF2 = 60;
constexpr std::uint8_t kScanF9 = 67;
constexpr std::uint8_t kScanF10 = 68;
constexpr std::uint8_t kScanHome = 71;
constexpr std::uint8_t kScanUp = 72;
constexpr std::uint8_t kScanPgUp = 73;
constexpr std::uint8_t kScanLeft = 75;
constexpr std::uint8_t kScanRight = 77;
constexpr std::uint8_t kScanEnd = 79;
constexpr std::uint8_t kScanDown = 80;
constexpr std::uint8_t kScanPgDn = 81;
constexpr std::uint8_t kScanIns = 82;
constexpr std::uint8_t kScanDel = 83;
constexpr std::uint8_t kScanCtrlEnd = 117;

// The two bytes of an extended key, for scripting keys in tests.
inline std::string ExtendedKey(std::uint8_t scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

}  // namespace quirn
