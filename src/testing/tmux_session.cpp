/*
 * Runs a command in an 80 by 25 tmux pane and lets a test type into it, read its screen and learn
 * its exit code. The constructor makes a folder that holds the socket, the configuration and the
 * files through which the pane's shell reports back; Start must succeed before the other calls
 * have a pane to work on. Each tmux call is a shell command line, so paths and typed text go
 * through ShellQuoted. Since the pane runs on its own, the waiting methods poll through Eventually
 * until a deadline.
 */
#include "testing/tmux_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quirn::testing {

namespace fs = std::filesystem;

std::string ShellOutput(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

int ShellStatus(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ShellSucceeds(const std::string& command, std::string* out) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  if (out != nullptr) *out = text;
  return ::pclose(pipe) == 0;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HaveTmux() { return ShellStatus("command -v tmux >/dev/null 2>&1") == 0; }

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TmuxSession::TmuxSession(const std::string& name) {
  std::string folder = "/tmp/quirn-" + name + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    ADD_FAILURE() << "no temporary folder " << folder;
    return;
  }
  folder_ = folder;
  // A server of its own per session, so that tests running side by side
  // never meet, with its socket in the session's folder: by name (-L) it
  // would leave tmux's own folder behind in /tmp.
  socket_ = "-S " + ShellQuoted(PathOf("socket"));
  // The terminal type inside the pane: tmux's own where terminfo has it.
  const char* terminal = ShellStatus("infocmp tmux-256color >/dev/null 2>&1") == 0
                             ? "tmux-256color"
                             : "screen-256color";
  // remain-on-exit keeps the pane after its command ends, so the last screen can still be read. An
  // escape-time of 0 passes a lone Esc on at once instead of waiting to see whether a longer key
  // sequence follows.
  std::ofstream(folder_ / "tmux.conf") << "set -g remain-on-exit on\n"
                                       << "set -g default-terminal " << terminal << "\n"
                                       << "set -s escape-time 0\n";
}

TmuxSession::~TmuxSession() {
  // Asked first, because once the server is killed nothing can answer.
  const std::string socketPath = Display("#{socket_path}");
  Tmux("kill-server");
  std::error_code ignored;
  if (!socketPath.empty()) fs::remove(socketPath, ignored);
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool TmuxSession::Start(const std::string& command, const std::string& afterwards) {
  if (folder_.empty()) return false;
  // The echo must come straight after the command, since $? holds the code of the last command
  // run; afterwards therefore follows it.
  std::string script = command + "\necho $? > " + ShellQuoted(PathOf("status"));
  if (!afterwards.empty()) script += "\n" + afterwards;
  const std::string start =
      "env -u TMUX -u NO_COLOR -u QUIRN_PALETTE -u COLORTERM LANG=C.UTF-8 tmux " + socket_ +
      " -f " + ShellQuoted(PathOf("tmux.conf")) + " new-session -d -x 80 -y 25 -s main sh -c " +
      ShellQuoted(script);
  return ShellStatus(start) == 0;
}

bool TmuxSession::StartRecorded(const std::string& command, const std::string& afterwards) {
  const std::string go = ShellQuoted(PathOf("go"));
  // The command is held back until the go file exists, which is made only after pipe-pane has been
  // called; otherwise its first output could be missing from the sent file.
  if (!Start("while [ ! -e " + go + " ]; do sleep 0.02; done; " + command, afterwards)) {
    return false;
  }
  Tmux("pipe-pane -O -t main " + ShellQuoted("cat >> " + ShellQuoted(PathOf("sent"))));
  std::ofstream(PathOf("go")) << "go\n";
  return true;
}

std::string TmuxSession::Tmux(const std::string& arguments) const {
  return ShellOutput("tmux " + socket_ + " " + arguments + " 2>/dev/null");
}

std::string TmuxSession::Display(const std::string& format) const {
  std::string text = Tmux("display-message -p -t main " + ShellQuoted(format));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string TmuxSession::Screen() const { return Tmux("capture-pane -p -t main"); }

std::string TmuxSession::ScreenWithColours() const { return Tmux("capture-pane -p -e -t main"); }

std::string TmuxSession::Row(int row) const {
  const std::vector<std::string> rows = Rows();
  return row >= 1 && row <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row - 1)]
                                                          : "";
}

void TmuxSession::SendKeys(const std::string& keys) const { Tmux("send-keys -t main " + keys); }

void TmuxSession::Type(const std::string& text) const {
  // With -l tmux sends the text as characters; without it a word such as Enter would be pressed as
  // a key.
  Tmux("send-keys -t main -l " + ShellQuoted(text));
}

bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& holds) {
  return Eventually([&] {
    // Kept on each try, so that after a failed wait LastScreen shows the rows the condition last
    // saw.
    last_ = Rows();
    return holds(last_);
  });
}

bool TmuxSession::WaitForRow(int row, const std::string& text) {
  return WaitFor([&](const std::vector<std::string>& s) {
    return row >= 1 && static_cast<int>(s.size()) >= row &&
           s[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
  });
}

std::string TmuxSession::LastScreen() const {
  std::string text;
  for (const std::string& line : last_) text += line + "\n";
  return text;
}

int TmuxSession::CommandId() const {
  const std::string shell = Display("#{pane_pid}");
  // The pane's process is the sh that Start launched, so a running command is its child. The pid
  // stays 0 when no child is listed.
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  int pid = 0;
  children >> pid;
  return pid;
}

int TmuxSession::ExitCode() const {
  std::string text;
  if (!Eventually([&] {
        text = ReadWholeFile(folder_ / "status");
        // The shell creates the file before echo fills it, so only a closing line break shows that
        // the number is complete.
        return !text.empty() && text.back() == '\n';
      })) {
    return -1;
  }
  return std::stoi(text);
}

}  // namespace quirn::testing
