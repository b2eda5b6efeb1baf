// Whom runquirn lets in, on real files and as real processes, as root and
// as another user: ACL entries set with setfacl on ext4 and tmpfs, the home
// folder, the folders on a command's way, look-alikes and links swapped in
// a loop under a command's name, a relative drive, and the descriptors a
// job gets.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runner/runner.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// Who scans: this process's own user, or (when the test is root) the
// account 65534 through runAs; and another user, who only needs an id.
struct ScanUser {
  std::string name;
  std::optional<std::pair<uid_t, gid_t>> runAs;
  uid_t uid = 0;
  gid_t gid = 0;
  uid_t other = 65534;  // another user of the machine
};

std::vector<ScanUser> ScanUsers() {
  std::vector<ScanUser> users;
  users.push_back({"as uid " + std::to_string(::geteuid()), std::nullopt, ::geteuid(), ::getegid(),
                   ::geteuid() == 65534 ? 4242u : 65534u});
  if (::geteuid() == 0 && ::getpwuid(65534) != nullptr) {
    users.push_back({"as nobody", std::make_pair(65534u, 65534u), 65534, 65534, 4242});
  }
  return users;
}

std::string NameOf(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// A group with a member besides `uid`: the primary group of another account.
std::optional<gid_t> GroupWithOthers(uid_t uid) {
  std::optional<gid_t> found;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    if (pw->pw_uid != uid && pw->pw_uid != 0 && pw->pw_gid != 0) {
      found = pw->pw_gid;
      break;
    }
  }
  ::endpwent();
  return found;
}

std::string GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

bool Setfacl(const std::vector<std::string>& args) {
  return testing::RunProcess({.program = "/usr/bin/setfacl", .args = args, .timeLimitSeconds = 30})
             .code == 0;
}

// A job due whenever it is scanned: its next run lies in 2020.
std::string DueSchedule(const std::string& command, const std::string& description = "JOB") {
  return RecordBytes(RecordText{.description = description,
                                .frequency = "DAILY",
                                .nextRunDate = "010120",
                                .nextRunTime = "000000",
                                .commandPath = command,
                                .dayMask = 127});
}

// A home folder of the scanning user's on the file system of `base`, with
// jobs/ in it; removed, keepers waited for, at the end.
class Home {
 public:
  Home(const std::string& base, const ScanUser& user) : user_(user) {
    std::string pattern = base + "/quirn-trust-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no folder in " << base;
      return;
    }
    path_ = pattern;
    Chmod("", 0755);
    Folder("jobs");
  }
  ~Home() {
    if (path_.empty()) return;
    WaitForKeepers();
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ignored);
  }
  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const {
    return name.empty() ? path_ : path_ + "/" + name;
  }

  void Own(const std::string& name, uid_t uid, gid_t gid) const {
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown(PathOf(name).c_str(), uid, gid), 0) << name;
    }
  }
  void Own(const std::string& name) const { Own(name, user_.uid, user_.gid); }
  void Chmod(const std::string& name, mode_t mode) const {
    EXPECT_EQ(::chmod(PathOf(name).c_str(), mode), 0) << name;
    Own(name);
  }
  void Folder(const std::string& name, mode_t mode = 0755) const {
    fs::create_directories(PathOf(name));
    Chmod(name, mode);
  }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(PathOf(name), std::ios::binary | std::ios::trunc) << bytes;
    Chmod(name, mode);
  }
  // A script that leaves its mark, `mark`, in marks.
  void Script(const std::string& name, const std::string& mark, mode_t mode = 0755,
              const std::string& body = "") const {
    Write(name, "#!/bin/sh\necho " + mark + " >> '" + PathOf("marks") + "'\n" + body, mode);
  }
  std::string Read(const std::string& name) const { return testing::ReadFileIfThere(PathOf(name)); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  int Count(const std::string& text, const std::string& name = "QRN.LOG") const {
    return testing::CountOf(Read(name), text);
  }

  ProcessResult Run(
      std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
    env.emplace_back("QUIRN", path_);
    env.emplace_back("QUIRN_DRIVE_C", path_);
    env.emplace_back("QUIRN_MAX_MINUTES", std::nullopt);
    env.emplace_back("QUIRN_BATCH", std::nullopt);
    env.emplace_back("TZ", "UTC");
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = path_,
                                .environment = std::move(env),
                                .timeLimitSeconds = 60,
                                .runAs = user_.runAs});
  }

  void WaitForKeepers() const { testing::WaitForJobLocks(PathOf("RUNS")); }

 private:
  ScanUser user_;
  std::string path_;
};

// setfacl's entries on each of the four things a scan trusts, on ext4 and on
// tmpfs: a named user and a named group with and without write, and a mask
// that takes write away. Refused: nothing of the job runs, and the message
// names the entry and its fix.
TEST(RunquirnTrust, AclEntriesOnTheScheduleACommandTheHomeAndRuns) {
  if (!fs::exists("/usr/bin/setfacl")) GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
  for (const ScanUser& user : ScanUsers()) {
    const std::optional<gid_t> shared = GroupWithOthers(user.uid);
    if (!shared) {
      ADD_FAILURE() << "no group with another member";
      continue;
    }
    const std::string other = NameOf(user.other);
    struct EntryCase {
      const char* name;
      std::vector<std::string> entries;  // for setfacl -m, in turn
      std::string reason;                // empty: the job runs
      std::string fix;
    };
    const std::string group = GroupName(*shared);
    const EntryCase entries[] = {
        {"a named user who may write",
         {"u:" + other + ":rwx"},
         "its ACL lets " + other + " write it",
         "setfacl -x u:" + other},
        {"a named user who may read", {"u:" + other + ":rx"}, "", ""},
        {"a mask that takes write away", {"u:" + other + ":rwx", "m::rx"}, "", ""},
        {"a named group with others that may write",
         {"g:" + group + ":rwx"},
         "its ACL lets the group " + group + " write it",
         "setfacl -x g:" + group},
        {"a named group with others that may read", {"g:" + group + ":rx"}, "", ""},
    };
    enum class Target { kSchedule, kCommand, kHome, kRuns };
    const std::pair<Target, const char*> targets[] = {{Target::kSchedule, "JOBS.CMD"},
                                                      {Target::kCommand, "jobs/run.sh"},
                                                      {Target::kHome, ""},
                                                      {Target::kRuns, "RUNS"}};
    for (const std::string base : {"/tmp", "/dev/shm"}) {
      for (const auto& [target, name] : targets) {
        for (const EntryCase& c : entries) {
          SCOPED_TRACE(user.name + " on " + base + ", " + (*name ? name : "home") + ": " + c.name);
          Home home(base, user);
          ASSERT_TRUE(home.Made());
          home.Script("jobs/run.sh", "ran");
          home.Write("JOBS.CMD", DueSchedule("C:\\JOBS\\RUN.SH"));
          if (target == Target::kRuns) home.Folder("RUNS", 0700);
          const std::string path = home.PathOf(name);
          bool set = true;
          for (const std::string& entry : c.entries) set = set && Setfacl({"-m", entry, path});
          if (!set) {
            ASSERT_NE(base, "/tmp") << "setfacl fails on ext4";
            GTEST_SKIP() << base << " takes no ACLs here";
          }
          const ProcessResult r = home.Run({"--once", "--wait"});
          if (c.reason.empty()) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(home.Read("marks"), "ran\n");
            continue;
          }
          EXPECT_EQ(home.Read("marks"), "") << "refused, yet run";
          const std::string fix = c.fix + " " + path + " lets it run";
          switch (target) {
            case Target::kSchedule:
              EXPECT_EQ(r.code, 1);
              EXPECT_EQ(r.err, "runquirn: " + path + ": refused: " + c.reason + "; " + fix + "\n");
              break;
            case Target::kCommand:
              EXPECT_EQ(r.code, 0) << r.err;
              EXPECT_EQ(home.Count("job 1 (JOB) not run: command file " + path +
                                   " refused: " + c.reason + "; " + fix),
                        1)
                  << home.Read("QRN.LOG");
              break;
            case Target::kHome:
              EXPECT_EQ(r.code, 1);
              EXPECT_EQ(r.err, "runquirn: " + path + ": the home folder refused, nothing run: " +
                                   c.reason + "; " + fix + "\n");
              EXPECT_EQ(home.Names(), (std::vector<std::string>{"JOBS.CMD", "jobs"}))
                  << "nothing written";
              break;
            case Target::kRuns:
              EXPECT_EQ(r.code, 1);
              EXPECT_NE(r.err.find(": " + c.reason + "; " + fix), std::string::npos) << r.err;
              break;
          }
        }
      }
    }
  }
}

// The home folder must be the user's own and writable by nobody else; a
// sticky bit does not help. Refused: exit 1, the reason and the fix on
// stderr, and nothing run or written, not even the log.
TEST(RunquirnTrust, AHomeFolderOthersMayWriteOrOwnIsRefusedWithNothingWritten) {
  for (const ScanUser& user : ScanUsers()) {
    struct HomeCase {
      const char* name;
      std::function<void(const Home&)> make;
      std::string reason;  // empty: runs
      bool needsRoot = false;
    };
    const std::optional<gid_t> shared = GroupWithOthers(user.uid);
    const HomeCase cases[] = {
        {"1777", [](const Home& h) { h.Chmod("", 01777); },
         "writable by others; chmod o-w HOME lets it run"},
        {"0777", [](const Home& h) { h.Chmod("", 0777); },
         "writable by others; chmod o-w HOME lets it run"},
        {"group-writable, a group with others",
         [&](const Home& h) {
           h.Chmod("", 0775);
           ASSERT_EQ(::chown(h.Path().c_str(), user.uid, shared.value_or(0)), 0);
         },
         "writable by its group, which has other members; chmod g-w HOME lets it run", true},
        {"another user's",
         [&](const Home& h) { ASSERT_EQ(::chown(h.Path().c_str(), user.other, user.gid), 0); },
         "owned by another user; set QUIRN to a folder of your own", true},
        {"0755, the user's own", [](const Home&) {}, ""},
    };
    for (const HomeCase& c : cases) {
      SCOPED_TRACE(user.name + ": " + c.name);
      if (c.needsRoot && (::geteuid() != 0 || !shared)) continue;
      Home home("/tmp", user);
      ASSERT_TRUE(home.Made());
      home.Script("jobs/run.sh", "ran");
      home.Write("JOBS.CMD", DueSchedule("C:\\JOBS\\RUN.SH"));
      const std::string schedule = home.Read("JOBS.CMD");
      c.make(home);
      for (const char* mode : {"--once", "--due"}) {
        const ProcessResult r = home.Run({mode});
        home.WaitForKeepers();
        if (c.reason.empty()) {
          EXPECT_EQ(r.code, 0) << r.err;
          continue;
        }
        std::string reason = c.reason;
        for (std::size_t at; (at = reason.find("HOME")) != std::string::npos;) {
          reason.replace(at, 4, home.Path());
        }
        EXPECT_EQ(r.code, 1) << mode;
        EXPECT_EQ(r.err, "runquirn: " + home.Path() +
                             ": the home folder refused, nothing run: " + reason + "\n");
        EXPECT_EQ(home.Names(), (std::vector<std::string>{"JOBS.CMD", "jobs"})) << mode;
        EXPECT_EQ(home.Read("JOBS.CMD"), schedule);
      }
      if (c.reason.empty()) {
        EXPECT_EQ(home.Read("marks"), "ran\n");
      }
    }
  }
}

// Every folder on a command's way is the user's or root's and writable by
// nobody else, unless it is sticky and the entry on the way is the user's.
TEST(RunquirnTrust, ACommandInAFolderOthersMayWriteIsNotRunInAStickyOneItIs) {
  for (const ScanUser& user : ScanUsers()) {
    struct FolderCase {
      const char* name;
      mode_t mode;
      bool fileOfAnother;
      std::string reason;  // empty: runs
    };
    const FolderCase cases[] = {
        {"0755", 0755, false, ""},
        {"0777", 0777, false,
         "its folder HOME/jobs/shared: writable by others; chmod o-w "
         "HOME/jobs/shared lets it run"},
        {"1777, the file the user's", 01777, false, ""},
        {"1777, the file another's", 01777, true, "owned by another user"},
    };
    for (const FolderCase& c : cases) {
      SCOPED_TRACE(user.name + ": " + c.name);
      if (c.fileOfAnother && ::geteuid() != 0) continue;
      Home home("/tmp", user);
      ASSERT_TRUE(home.Made());
      home.Folder("jobs/shared", c.mode);
      home.Script("jobs/shared/run.sh", "ran");
      if (c.fileOfAnother) home.Own("jobs/shared/run.sh", user.other, user.gid);
      home.Write("JOBS.CMD", DueSchedule("C:\\JOBS\\SHARED\\RUN.SH"));
      const ProcessResult r = home.Run({"--once", "--wait"});
      EXPECT_EQ(r.code, 0) << r.err;
      if (c.reason.empty()) {
        EXPECT_EQ(home.Read("marks"), "ran\n") << home.Read("QRN.LOG");
        continue;
      }
      std::string reason = c.reason;
      for (std::size_t at; (at = reason.find("HOME")) != std::string::npos;) {
        reason.replace(at, 4, home.Path());
      }
      EXPECT_EQ(home.Read("marks"), "");
      EXPECT_EQ(home.Count("job 1 (JOB) not run: command file " +
                           home.PathOf("jobs/shared/run.sh") + " refused: " + reason),
                1)
          << home.Read("QRN.LOG");
    }
  }
}

// A process of `uid` that changes the names in `folder` again and again
// until it is stopped.
class Swapper {
 public:
  Swapper(std::optional<std::pair<uid_t, gid_t>> as, std::function<void()> step) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (as && (::setgid(as->second) != 0 || ::setuid(as->first) != 0)) ::_exit(1);
      for (;;) step();
    }
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Scans of each user in each swap test; with the two users, 2000 a test.
constexpr int kSwapScans = 1000;

// Scans of one due job, one after another from a shell of the scanning
// user's, while another process changes the names under the command: the
// checked file runs or nothing does, never another.
void ScanWhileSwapping(const Home& home, const ScanUser& user, const std::string& command,
                       int scans) {
  home.Write("schedule", DueSchedule(command));
  home.Write("JOBS.CMD", DueSchedule(command));
  const std::string loop =
      "i=0; while [ $i -lt " + std::to_string(scans) + " ]; do cat schedule > JOBS.CMD && '" +
      testing::QuirnProgram("runquirn") + "' --once || exit 1; i=$((i+1)); done";
  const ProcessResult r = testing::RunProcess({.program = "/bin/sh",
                                               .args = {"-c", loop},
                                               .folder = home.Path(),
                                               .environment = {{"QUIRN", home.Path()},
                                                               {"QUIRN_DRIVE_C", home.Path()},
                                                               {"QUIRN_BATCH", std::nullopt},
                                                               {"TZ", "UTC"}},
                                               .runAs = user.runAs});
  EXPECT_EQ(r.code, 0) << r.err;
  home.WaitForKeepers();
  EXPECT_EQ(home.Count("evil", "marks"), 0) << "a file that was not checked ran";
  EXPECT_GT(home.Count("good", "marks"), 0) << home.Read("QRN.LOG").substr(0, 2000);
}

// What a swap test sets up for one user: made one user after another, so
// that no script is open for writing while another thread forks.
struct SwapRun {
  ScanUser user;
  std::unique_ptr<Home> home;
  std::unique_ptr<Swapper> swapper;
};

// Each user's scans in a thread of their own, side by side.
void ScanEachUserAtOnce(std::vector<SwapRun>& runs, const std::string& command) {
  std::vector<std::thread> threads;
  for (SwapRun& run : runs) {
    threads.emplace_back([&run, &command] {
      SCOPED_TRACE(run.user.name);
      ScanWhileSwapping(*run.home, run.user, command, kSwapScans);
    });
  }
  for (std::thread& t : threads) t.join();
}

// A short rest between a swapper's rounds, so that it does not take a whole
// core from the scans it races; a scan still sees many swaps.
void Rest() {
  const timespec pause{0, 20000};
  ::nanosleep(&pause, nullptr);
}

// Another user plants a capitalised folder, QJOBS beside the user's qjobs,
// in a sticky folder both may write, holding a link of theirs to a file of
// root's that the user never chose; and swaps it with a link in a loop:
// the user's qjobs always wins.
TEST(RunquirnTrust, ALookAlikeAndALinkOfAnotherUserSwappedInALoopNeverRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root";
  std::vector<SwapRun> runs;
  for (const ScanUser& user : ScanUsers()) {
    SCOPED_TRACE(user.name);
    runs.push_back({user, std::make_unique<Home>("/tmp", user), nullptr});
    const Home& home = *runs.back().home;
    ASSERT_TRUE(home.Made());
    fs::create_directories(home.PathOf("share"));
    ASSERT_EQ(::chmod(home.PathOf("share").c_str(), 01777), 0);
    ASSERT_EQ(::chown(home.PathOf("share").c_str(), 0, 0), 0);
    home.Folder("share/qjobs");
    home.Script("share/qjobs/backup.sh", "good");
    // Root's file, which the owner check alone would let run.
    fs::create_directories(home.PathOf("share/evil"));
    home.Own("share/evil", 0, 0);
    home.Script("share/evil/BACKUP.SH", "evil");
    home.Own("share/evil/BACKUP.SH", 0, 0);
    fs::create_directories(home.PathOf("share/QJOBS"));
    ASSERT_EQ(::symlink(home.PathOf("share/evil/BACKUP.SH").c_str(),
                        home.PathOf("share/QJOBS/BACKUP.SH").c_str()),
              0);
    home.Own("share/QJOBS/BACKUP.SH", user.other, user.other);
    home.Own("share/QJOBS", user.other, user.other);
    const std::string share = home.PathOf("share");
    runs.back().swapper = std::make_unique<Swapper>(
        std::make_pair(user.other, static_cast<gid_t>(user.other)), [share] {
          const std::string look = share + "/QJOBS", aside = share + "/QJobs";
          ::rename(look.c_str(), aside.c_str());
          [[maybe_unused]] const int made = ::symlink((share + "/evil").c_str(), look.c_str());
          Rest();
          ::unlink(look.c_str());
          ::rename(aside.c_str(), look.c_str());
          Rest();
        });
    ASSERT_TRUE(runs.back().swapper->Started());
  }
  ScanEachUserAtOnce(runs, "C:\\SHARE\\QJOBS\\BACKUP.SH");
  // Not even refused: the user's own qjobs is found at every scan.
  for (const SwapRun& run : runs) EXPECT_EQ(run.home->Count(" not run: "), 0) << run.user.name;
}

// The user's own links under the command's name, swapped in a loop: a
// symbolic link to a script the rule trusts, a hard link of it, and a hard
// link of one others may write. The last never runs: what was checked is
// what runs.
TEST(RunquirnTrust, AnOwnLinkSwappedInALoopRunsOnlyWhatWasChecked) {
  std::vector<SwapRun> runs;
  for (const ScanUser& user : ScanUsers()) {
    SCOPED_TRACE(user.name);
    runs.push_back({user, std::make_unique<Home>("/tmp", user), nullptr});
    const Home& home = *runs.back().home;
    ASSERT_TRUE(home.Made());
    home.Script("jobs/good.sh", "good");
    home.Script("jobs/open.sh", "evil", 0777);
    home.Write("marks", "", 0644);
    const std::string jobs = home.PathOf("jobs");
    runs.back().swapper = std::make_unique<Swapper>(user.runAs, [jobs] {
      const std::string next = jobs + "/next", name = jobs + "/run.sh";
      [[maybe_unused]] int made = ::symlink("good.sh", next.c_str());
      ::rename(next.c_str(), name.c_str());
      Rest();
      for (const char* target : {"/good.sh", "/open.sh"}) {
        made = ::link((jobs + target).c_str(), next.c_str());
        ::rename(next.c_str(), name.c_str());
        Rest();
      }
    });
    ASSERT_TRUE(runs.back().swapper->Started());
  }
  ScanEachUserAtOnce(runs, "C:\\JOBS\\RUN.SH");
  for (const SwapRun& run : runs) {
    EXPECT_GT(run.home->Count("run.sh refused: writable by others"), 0) << run.user.name;
  }
}

// A drive whose folder is relative is refused: the check and the job would
// each take it from wherever they stand.
TEST(RunquirnTrust, ARelativeDriveFolderIsRefused) {
  for (const ScanUser& user : ScanUsers()) {
    SCOPED_TRACE(user.name);
    Home home("/tmp", user);
    ASSERT_TRUE(home.Made());
    home.Folder("share/share");
    home.Script("share/run.sh", "checked");
    home.Script("share/share/run.sh", "unchecked");
    home.Write("JOBS.CMD", DueSchedule("D:\\RUN.SH"));
    const ProcessResult r = home.Run({"--once", "--wait"}, {{"QUIRN_DRIVE_D", "share"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(home.Read("marks"), "");
    EXPECT_EQ(home.Count("job 1 (JOB) not run: the drive of D:\\RUN.SH is no absolute path "
                         "(QUIRN_DRIVE_D=share); give QUIRN_DRIVE_D an absolute one"),
              1)
        << home.Read("QRN.LOG");
  }
}

// What a job gets of the keeper's descriptors: 0, 1 and 2 (and its own lock,
// the one in RUNS), however it is run: a script, an executable text without
// "#!", under QUIRN_BATCH, or a program (run from a file it may not read).
TEST(RunquirnTrust, AJobGetsNoDescriptorButItsStandardStreams) {
  for (const ScanUser& user : ScanUsers()) {
    // A child of the job lists what it inherited.
    const std::string list =
        "sleep 30 & p=$!\n"
        // Once exec'd, sleep's loader and start-up still open and close
        // files on the first free number (4) until it goes to sleep.
        "until tr '\\0' ' ' < /proc/$p/cmdline | grep -q '^sleep' &&\n"
        "  read -r pid name state rest < /proc/$p/stat && [ \"$state\" = S ]; do :; done\n"
        "for f in /proc/$p/fd/*; do echo \"${f##*/} $(readlink $f)\"; done\n"
        "kill $p\n";
    struct RunCase {
      const char* name;
      std::string text;
      mode_t mode;
      std::string batch;
    };
    const RunCase cases[] = {
        {"a script", "#!/bin/sh\n" + list, 0755, ""},
        {"a text without #!", list, 0755, ""},
        {"under QUIRN_BATCH", list, 0644, "/bin/sh"},
    };
    for (const RunCase& c : cases) {
      SCOPED_TRACE(user.name + ": " + c.name);
      Home home("/tmp", user);
      ASSERT_TRUE(home.Made());
      home.Write("jobs/list.sh", c.text, c.mode);
      home.Write("JOBS.CMD", DueSchedule("C:\\JOBS\\LIST.SH"));
      const ProcessResult r = home.Run(
          {"--once", "--wait"},
          {{"QUIRN_BATCH", c.batch.empty() ? std::nullopt : std::optional<std::string>(c.batch)}});
      EXPECT_EQ(r.code, 0) << r.err;
      const std::string output =
          home.Read("RUNS/" + JobRunName("JOB", "C:\\JOBS\\LIST.SH") + ".out");
      std::istringstream lines(output);
      std::set<int> seen;
      for (std::string line; std::getline(lines, line);) {
        const int fd = std::stoi(line);
        seen.insert(fd);
        if (fd == 0) {
          EXPECT_EQ(line, "0 /dev/null");
        }
        if (fd > 2) {
          EXPECT_EQ(fd, 3) << line;
          EXPECT_TRUE(line.ends_with(".lock")) << "only the job's own lock: " << line;
        }
      }
      EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2)) << output;
    }
    // A program run from its handle, by a user who may run it but not read it.
    Home home("/tmp", user);
    ASSERT_TRUE(home.Made());
    fs::copy_file("/usr/bin/id", home.PathOf("jobs/who"));
    home.Chmod("jobs/who", 0111);
    home.Write("JOBS.CMD", DueSchedule("C:\\JOBS\\WHO"));
    const ProcessResult r = home.Run({"--once", "--wait"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(home.Read("RUNS/" + JobRunName("JOB", "C:\\JOBS\\WHO") + ".out")
                  .rfind("uid=" + std::to_string(user.uid), 0),
              0u)
        << home.Read("QRN.LOG");
  }
}

}  // namespace
}  // namespace quirn
