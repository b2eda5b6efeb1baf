/*
 * Stands in for the real console, so that a test sets the keys, clock and failures a program meets
 * and reads back what it did. ReadKey drains the key queue and delivers leave requests at their
 * place in it, while tones, pauses and console text are only recorded. Pause, SteadyMilliseconds
 * and Now share elapsedMilliseconds, so a pause also moves the date and time. File calls go on to
 * HostFilesPlatform unless an injected failure stops or shortens them. Exit throws, and RunToExit
 * turns that back into a code.
 */
#include "testing/scripted_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace quirn {

ScriptedPlatform::ScriptedPlatform() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quirn-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder = buffer.data();
}

ScriptedPlatform::ScriptedPlatform(std::string existingFolder)
    : folder(std::move(existingFolder)), ownsFolder(false) {}

ScriptedPlatform::~ScriptedPlatform() {
  if (!ownsFolder) return;
  std::error_code ignored;
  // Read-only files and folders made by tests must not block the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(folder, ignored);
}

void ScriptedPlatform::PushKeys(std::string_view bytes) {
  for (char c : bytes) keys.push_back(static_cast<std::uint8_t>(c));
}

void ScriptedPlatform::PushExtended(std::uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

std::string ScriptedPlatform::TextAt(int row, int column, int length) const {
  std::string text;
  // Row and column count from 1 and the cell arrays from 0. The run stops at the right edge, so
  // the text can be shorter than length.
  for (int c = column; c < column + length && c <= kScreenColumns; ++c) {
    text += static_cast<char>(screen.cells[row - 1][c - 1].character);
  }
  return text;
}

std::uint8_t ScriptedPlatform::AttrAt(int row, int column) const {
  return screen.cells[row - 1][column - 1].attribute;
}

std::string ScriptedPlatform::Dump() const {
  std::string text;
  for (int r = 1; r <= kScreenRows; ++r) {
    text += RowText(r);
    text += '\n';
  }
  return text;
}

// The place is an absolute count: with 2 keys read and 3 waiting it stores 5, so the request is
// delivered after the fifth key and before the sixth, even if more keys are pushed later.
void ScriptedPlatform::PushLeaveRequest() { leaveRequests.push_back(keysRead + keys.size()); }

std::uint8_t ScriptedPlatform::ReadKey() {
  // As on a terminal, a request that no handler ends the program for is
  // dropped and the wait goes on.
  while (!leaveRequests.empty() && leaveRequests.front() <= keysRead) {
    // Removed before the call, because a handler may leave by the exception that Exit throws and
    // the request must not be delivered twice.
    leaveRequests.pop_front();
    RequestLeave();
  }
  if (keys.empty()) {
    throw KeysExhausted("the program asked for key " + std::to_string(keysRead + 1) +
                        " but the script has no more; screen:\n" + Dump());
  }
  std::uint8_t key = keys.front();
  keys.pop_front();
  ++keysRead;
  return key;
}

void ScriptedPlatform::StartTone(int hertz) { tones.push_back({elapsedMilliseconds, hertz}); }

void ScriptedPlatform::StopTone() { tones.push_back({elapsedMilliseconds, 0}); }

void ScriptedPlatform::Pause(int milliseconds) {
  pauses.push_back(milliseconds);
  // A pause of zero or less is still recorded but does not turn the clock back.
  if (milliseconds > 0) elapsedMilliseconds += milliseconds;
}

std::int64_t ScriptedPlatform::SteadyMilliseconds() {
  const long now = elapsedMilliseconds;
  // The reading is taken before the step: from 0 with a step of 5, the calls give 0, 5, 10. With a
  // step of 0, a program that polls for a later time without pausing would loop forever.
  elapsedMilliseconds += millisecondsPerReading;
  return now;
}

ClockReading ScriptedPlatform::Now() {
  std::tm start{};
  start.tm_year = clockStart.year - 1900;
  start.tm_mon = clockStart.month - 1;
  start.tm_mday = clockStart.day;
  start.tm_hour = clockStart.hour;
  start.tm_min = clockStart.minute;
  start.tm_sec = clockStart.second;
  // timegm reads the fields as UTC and gmtime_r gives them back as UTC, which keeps the host's
  // time zone out. Only whole seconds count: 10:30:00 plus 61500 ms gives 10:31:01.
  std::time_t t = ::timegm(&start) + elapsedMilliseconds / 1000;
  std::tm now{};
  ::gmtime_r(&t, &now);
  return {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec};
}

std::optional<std::string> ScriptedPlatform::GetEnv(std::string_view name) {
  auto it = environment.find(std::string(name));
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

int ScriptedPlatform::WriteOut(std::string_view text) {
  out.append(text);
  return 0;
}

int ScriptedPlatform::WriteErr(std::string_view text) {
  err.append(text);
  return 0;
}

bool ScriptedPlatform::ReadSecretLine(std::string_view prompt, std::string& line) {
  secretPrompts.emplace_back(prompt);
  line.clear();
  if (secretLines.empty()) return false;
  line = secretLines.front();
  secretLines.pop_front();
  return true;
}

void ScriptedPlatform::Exit(int code) { throw ProgramExit{code}; }

long ScriptedPlatform::WriteFile(FileHandle handle, const void* buffer, std::size_t count) {
  if (writeBudget < 0) return HostFilesPlatform::WriteFile(handle, buffer, count);
  std::size_t allowed = std::min<std::size_t>(count, static_cast<std::size_t>(writeBudget));
  // With a budget of 4, a write of 10 bytes passes 4 on and, once they are written, leaves 0; the
  // next write gets -ENOSPC. A write of no bytes still goes through.
  if (allowed == 0 && count > 0) return -ENOSPC;  // the disk is full
  long done = HostFilesPlatform::WriteFile(handle, buffer, allowed);
  if (done > 0) writeBudget -= done;
  return done;
}

int ScriptedPlatform::CreateFile(std::string_view dosName, FileHandle& handle) {
  if (createError != 0) {
    handle = kNoFile;
    return createError;
  }
  return HostFilesPlatform::CreateFile(dosName, handle);
}

int ScriptedPlatform::BeginReplace(std::string_view dosName, ReplaceJob& job) {
  if (createError != 0) {
    job = ReplaceJob{};
    return createError;
  }
  return HostFilesPlatform::BeginReplace(dosName, job);
}

int ScriptedPlatform::OpenUnnamedFile(const std::string& where, FileHandle& handle) {
  if (unnamedFilesRefused) {
    handle = kNoFile;
    return EOPNOTSUPP;
  }
  return HostFilesPlatform::OpenUnnamedFile(where, handle);
}

void ScriptedPlatform::WriteHostFile(std::string_view name, std::string_view bytes) const {
  std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScriptedPlatform::ReadHostFile(std::string_view name) const {
  std::ifstream file(PathOf(name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ScriptedPlatform::HostFileExists(std::string_view name) const {
  return std::filesystem::exists(PathOf(name));
}

std::vector<std::string> ScriptedPlatform::HostFileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// Only ProgramExit is caught; KeysExhausted passes through to the caller, so a script that is too
// short is not taken for an exit code.
int RunToExit(const std::function<int()>& program) {
  try {
    return program();
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
}

}  // namespace quirn
