// The scripted platform on which every program's logic is tested: scripted
// keys, a screen held in memory that a test can read, a clock whose pauses
// take no real time, recorded tones, captured console streams, and real
// files in a scratch folder of its own, with injectable file failures.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostfs/host_files.h"
#include "platform/keys.h"

namespace quirn {

// Thrown by ScriptedPlatform::Exit so that a test can see the exit code.
struct ProgramExit {
  int code;
};

// Thrown when a program asks for a key that the script does not hold.
struct KeysExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ToneEvent {
  long atMilliseconds;
  int hertz;  // 0 = tone stopped
};

class ScriptedPlatform : public HostFilesPlatform {
 public:
  ScriptedPlatform();
  // Files in `existingFolder`, which stays when the platform ends: for a
  // program that may be killed, which would leave a folder of its own behind.
  explicit ScriptedPlatform(std::string existingFolder);
  ~ScriptedPlatform() override;
  ScriptedPlatform(const ScriptedPlatform&) = delete;
  ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

  // ---- Script and inspection --------------------------------------------
  std::deque<std::uint8_t> keys;
  void PushKeys(std::string_view bytes);  // ordinary keys, byte for byte
  void PushExtended(std::uint8_t scan);   // 0, then the scan code
  // A request to leave, as Esc in a too-small terminal's notice gives it,
  // after the keys pushed so far.
  void PushLeaveRequest();
  std::deque<std::size_t> leaveRequests;  // the number of keys read before each
  std::size_t keysRead = 0;

  // The CP437 bytes of `length` cells from (row, column), 1-based.
  std::string TextAt(int row, int column, int length) const;
  std::string RowText(int row) const { return TextAt(row, 1, kScreenColumns); }
  std::uint8_t AttrAt(int row, int column) const;
  std::string Dump() const;  // the whole screen as text lines, for messages

  bool monochrome = false;
  ClockReading clockStart{2026, 12, 22, 10, 30, 0};
  long elapsedMilliseconds = 0;
  // How far each reading of SteadyMilliseconds moves the clock (0: it stands).
  long millisecondsPerReading = 0;
  std::vector<int> pauses;  // every Pause, in order
  std::vector<ToneEvent> tones;
  int bells = 0;
  std::map<std::string, std::string> environment;
  std::string out;
  std::string err;
  bool stdoutTerminal = false;
  // What ReadSecretLine hands out, line by line, and the prompts it was given.
  std::deque<std::string> secretLines;
  std::vector<std::string> secretPrompts;

  // A folder of its own, removed with the platform; relative names start here.
  std::string folder;
  bool ownsFolder = true;
  std::string PathOf(std::string_view name) const { return folder + "/" + std::string(name); }
  void WriteHostFile(std::string_view name, std::string_view bytes) const;
  std::string ReadHostFile(std::string_view name) const;  // empty when missing
  bool HostFileExists(std::string_view name) const;
  std::vector<std::string> HostFileNames() const;  // the folder's, sorted

  // Failure injection: after writeBudget more bytes every write fails with
  // ENOSPC (a partial write first); -1 means no limit.
  long writeBudget = -1;
  int createError = 0;  // when not 0, CreateFile and BeginReplace fail so
  // A file system that cannot make a file without a name: replaces use a
  // named temporary file.
  bool unnamedFilesRefused = false;

  // ---- Platform --------------------------------------------------------------
  bool Monochrome() override { return monochrome; }
  std::uint8_t ReadKey() override;
  void StartTone(int hertz) override;
  void StopTone() override;
  void RingBell() override { ++bells; }
  void Pause(int milliseconds) override;
  ClockReading Now() override;
  std::int64_t SteadyMilliseconds() override;
  std::optional<std::string> GetEnv(std::string_view name) override;
  std::string CurrentDirectory() override { return folder; }
  int WriteOut(std::string_view text) override;
  int WriteErr(std::string_view text) override;
  bool StdoutIsTerminal() override { return stdoutTerminal; }
  bool ReadSecretLine(std::string_view prompt, std::string& line) override;
  [[noreturn]] void Exit(int code) override;
  long WriteFile(FileHandle handle, const void* buffer, std::size_t count) override;
  int CreateFile(std::string_view dosName, FileHandle& handle) override;
  int BeginReplace(std::string_view dosName, ReplaceJob& job) override;
  int OpenUnnamedFile(const std::string& where, FileHandle& handle) override;
};

// Runs a program's entry and gives its exit code, whether it returned it or
// ended through Exit.
int RunToExit(const std::function<int()>& program);

}  // namespace quirn
