// For tests that drive a program in a real terminal: a tmux server of its
// own with one pane of 80 x 25, keys sent to it, its screen read back, and
// the exit status of what it ran.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quirn::testing {

// What a shell command writes on stdout, and its exit status (-1 when it
// did not exit).
std::string ShellOutput(const std::string& command);
int ShellStatus(const std::string& command);
// Whether a shell command ended with 0, its stderr dropped; what it wrote on
// stdout in `out`, if given.
bool ShellSucceeds(const std::string& command, std::string* out = nullptr);

// `text` as one word for the shell, whatever it holds.
std::string ShellQuoted(const std::string& text);

std::string ReadWholeFile(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

bool HaveTmux();

// Polls until `condition` holds; a slow, busy machine gets a long deadline.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(30));

class TmuxSession {
 public:
  // `name` tells the socket and the temporary folder of tests apart.
  explicit TmuxSession(const std::string& name);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // A folder of the session's own, removed with it.
  const std::filesystem::path& Folder() const { return folder_; }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  // Starts the pane on `command`, a shell command line; its exit status is
  // written to a file, then `afterwards` runs (such as "sleep 600" to keep
  // the shell alive). False when tmux would not start.
  bool Start(const std::string& command, const std::string& afterwards = "");
  // Starts as Start does, but holds `command` back until what the pane is
  // sent is recorded, so that Sent() has it from the first byte.
  bool StartRecorded(const std::string& command, const std::string& afterwards = "");
  std::string Sent() const { return ReadWholeFile(folder_ / "sent"); }

  std::string Tmux(const std::string& arguments) const;  // stderr dropped
  std::string Display(const std::string& format) const;  // without the newline

  std::string Screen() const;  // capture-pane: rows with trailing blanks trimmed
  std::string ScreenWithColours() const;
  std::vector<std::string> Rows() const { return Lines(Screen()); }
  std::string Row(int row) const;  // 1-based; empty beyond the screen

  // Keys by tmux's names (Enter, Space, C-End, "-H 1b 5b 48") or, with
  // Type, literal text.
  void SendKeys(const std::string& keys) const;
  void Type(const std::string& text) const;

  // Polls the screen until `holds`; the last screen read stays for a
  // message.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& holds);
  bool WaitForRow(int row, const std::string& text);
  const std::vector<std::string>& Last() const { return last_; }
  std::string LastScreen() const;

  // The process id of the command: the child of the pane's shell (0: none).
  int CommandId() const;

  // Waits for the command to end and gives its exit status (-1: it did not
  // end in time). The pane's shell records it, as tmux may lose
  // #{pane_dead_status} of a pane whose program ends.
  int ExitCode() const;

 private:
  std::string socket_;
  std::filesystem::path folder_;
  std::vector<std::string> last_;
};

}  // namespace quirn::testing
