// setquirn itself in a real terminal: a tmux pane of 80 x 25 on a schedule
// of 25 jobs, read back through capture-pane while the keys page through it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

int ExitStatus(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until `condition` holds; a slow machine gets a generous deadline.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A job record of JOBS.CMD, every text at its capacity.
std::string Record(const std::string& description) {
  auto text = [](const std::string& value, std::size_t capacity) {
    std::string field(1, static_cast<char>(capacity));
    field += value;
    field.resize(capacity + 1, ' ');
    return field;
  };
  return text(description, 30) + text("DAILY", 10) + text("", 4) + text("", 4) + text("000000", 6) +
         text("000000", 6) + text("010127", 6) + text("020000", 6) + text("RUN.BAT", 39) + "\x1f\r\n";
}

std::string TaskName(int i) { return "Task " + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// One pane running setquirn on a home folder of its own. The pane stays
// after the program ends, so that its exit status can be read.
class EditorPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ExitStatus("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    static int count = 0;
    socket_ = "quirn-setquirn-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    char folder[] = "/tmp/quirn-setquirn-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    std::string terminal =
        ExitStatus("infocmp tmux-256color >/dev/null 2>&1") == 0 ? "tmux-256color" : "screen-256color";
    std::ofstream(folder_ / "tmux.conf") << "set -g remain-on-exit on\n"
                                         << "set -g default-terminal " << terminal << "\n"
                                         << "set -s escape-time 0\n";
    // 25 jobs, stored out of order: the editor shows them sorted.
    for (int i = 25; i >= 1; --i) jobs_ += Record(TaskName(i));
    std::ofstream(folder_ / "JOBS.CMD", std::ios::binary) << jobs_;
    written_ = fs::last_write_time(folder_ / "JOBS.CMD") - std::chrono::hours(24);
    fs::last_write_time(folder_ / "JOBS.CMD", written_);
  }
  void TearDown() override {
    if (socket_.empty()) return;
    Tmux("kill-server");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The pane's shell runs setquirn and then writes its exit status to a
  // file: tmux itself may lose the status of a pane whose program ends.
  bool Start() {
    const char* bin = std::getenv("QUIRN_BIN");
    std::string program = std::string(bin != nullptr ? bin : ".") + "/setquirn";
    std::string script = "env -u NO_COLOR QUIRN=" + Quoted(folder_.string()) + " " + Quoted(program) +
                         "; echo $? > " + Quoted((folder_ / "status").string());
    std::string command = "env -u TMUX LANG=C.UTF-8 tmux -L " + socket_ + " -f " +
                          Quoted((folder_ / "tmux.conf").string()) + " new-session -d -x 80 -y 25 -s main " +
                          "sh -c " + Quoted(script);
    if (ExitStatus(command) != 0) return false;
    return Eventually([&] { return Row(5).find("JOB FILE DESCRIPTION") != std::string::npos; });
  }
  // The process id of setquirn, the child of the pane's shell.
  int ProgramId() const {
    const std::string shell = Display("#{pane_pid}");
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

  std::string Tmux(const std::string& arguments) const {
    return Output("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }
  std::string Row(int row) const {  // 1-based
    std::stringstream screen(Tmux("capture-pane -p -t main"));
    std::string line;
    for (int r = 1; std::getline(screen, line); ++r) {
      if (r == row) return line;
    }
    return "";
  }
  std::string Display(const std::string& format) const {
    std::string text = Tmux("display-message -p -t main " + Quoted(format));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void Keys(const std::string& keys) const { Tmux("send-keys -t main " + keys); }

  // The list row `row` (7..16) reads `text` between the box's sides.
  bool ListRowIs(int row, const std::string& text) const {
    return Row(row).find("\u2551 " + text + " \u2551") != std::string::npos;
  }
  bool Highlighted(int row, int job) const {
    return ListRowIs(row, TaskName(job) + std::string(19, ' ') + "[" + TaskName(job).substr(5) + "]");
  }
  bool Blank(int row) const { return ListRowIs(row, std::string(30, ' ')); }
  bool Shows(int row, int job) const { return ListRowIs(row, TaskName(job) + std::string(23, ' ')); }

  // Waits for the program to end and gives its exit status (-1: it did not).
  int ExitCode() const {
    const fs::path status = folder_ / "status";
    std::string text;
    if (!Eventually([&] {
          text = ReadWholeFile(status);
          return !text.empty() && text.back() == '\n';
        })) {
      return -1;
    }
    return std::stoi(text);
  }
  bool FileUnchanged() const {
    return ReadWholeFile(folder_ / "JOBS.CMD") == jobs_ &&
           fs::last_write_time(folder_ / "JOBS.CMD") == written_;
  }

  std::string socket_;
  fs::path folder_;
  std::string jobs_;
  fs::file_time_type written_;
};

TEST_F(EditorPane, PagesThroughTwentyFiveJobsAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  EXPECT_TRUE(Shows(16, 10));
  EXPECT_NE(Row(1).find("SETQUIRN - QUIRN Batch Schedule"), std::string::npos);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 11); })) << Row(7);
  EXPECT_TRUE(Shows(16, 20));

  Keys("Down");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 12); })) << Row(8);
  EXPECT_TRUE(Shows(7, 11));

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 22); })) << Row(8);
  EXPECT_TRUE(Shows(11, 25));
  for (int row = 12; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 25); })) << Row(7);
  for (int row = 8; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(FileUnchanged());
  // The program cleared the screen as it left.
  for (int row = 1; row <= 20; ++row)
    EXPECT_EQ(Row(row).find_first_not_of(' '), std::string::npos) << Row(row);
}

// SIGTERM and SIGHUP end the editor at once: what was changed is not saved.
class EditorPaneSignal : public EditorPane, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, EditorPaneSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Hup"; });

TEST_P(EditorPaneSignal, EndsWithoutSaving) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  Keys("Enter");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("F9=Delete Record") != std::string::npos; })) << Row(25);
  Keys("F9");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("delete this record") != std::string::npos; })) << Row(25);
  Keys("y");
  // Task 01 is gone from the table in memory: Task 02 is job 1 now.
  ASSERT_TRUE(Eventually([&] { return ListRowIs(7, TaskName(2) + std::string(19, ' ') + "[01]"); }))
      << Row(7);
  const int pid = ProgramId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  EXPECT_EQ(ExitCode(), 128 + GetParam());
  EXPECT_TRUE(FileUnchanged());
}

}  // namespace
