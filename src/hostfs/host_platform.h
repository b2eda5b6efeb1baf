// The real platform of the command-line programs: the host's clock,
// environment, files and standard streams. No screen and no keyboard.
#pragma once

#include "hostfs/host_files.h"

namespace quirn {

class HostPlatform : public HostFilesPlatform {
 public:
  // Takes each standard stream the caller left closed, so that no file the
  // program opens can get its number.
  HostPlatform();
  bool Monochrome() override { return true; }
  std::uint8_t ReadKey() override;  // no keyboard here: ends the program
  void StartTone(int) override {}
  void StopTone() override {}
  void RingBell() override {}
  void Pause(int milliseconds) override;
  ClockReading Now() override;
  std::optional<std::string> GetEnv(std::string_view name) override;
  int WriteOut(std::string_view text) override;
  int WriteErr(std::string_view text) override;
  bool StdoutIsTerminal() override;
  bool ReadSecretLine(std::string_view prompt, std::string& line) override;
  [[noreturn]] void Exit(int code) override;
};

}  // namespace quirn
