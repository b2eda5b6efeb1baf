// batseal, mkkeydef and unseal as processes, on files in a temporary folder
// that also stands for drive C:.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "encryptor/key_file_fixture.h"
#include "testing/process_runner.h"

namespace quirn {
namespace {

using sealfix::AsBytes;
using sealfix::AsText;
using sealfix::Bytes;
using sealfix::KeyFileBytes;
using sealfix::SampleBytes;
using sealfix::WritePrivateFile;
using testing::ProcessResult;

// batseal writes this to standard output before it opens files, so the failing runs below show it
// too; only the run without arguments leaves it out.
const std::string kBanner = "\nBatch File Encryptor - QUIRN suite, version 2.7\n\n";

// `name` run in `folder`, which also stands for drive C:.
testing::ProcessRequest InFolder(const std::string& folder, const std::string& name,
                                 const std::vector<std::string>& args,
                                 const std::string& input = "") {
  // The working folder and drive C: are the same place, so "K.DFF" and "C:\K.DFF" name one file,
  // and the default key file C:\KEYS.DFF is simply KEYS.DFF in the test's folder.
  return {.program = testing::QuirnProgram(name),
          .args = args,
          .folder = folder,
          .input = input,
          .environment = {{"QUIRN_DRIVE_C", folder}}};
}

ProcessResult RunProgram(const std::string& folder, const std::string& name,
                         const std::vector<std::string>& args, const std::string& input = "") {
  return testing::RunProcess(InFolder(folder, name, args, input));
}

// Paths relative to the folder, subfolders included. They are sorted because a directory is read
// in no fixed order, and two listings are compared for equality to show that a run added or
// removed nothing.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lays out a key file without mkkeydef, so tests can have what mkkeydef refuses to write, such as
// a block size of 5000 or a key of under 8 characters.
std::string KeyFile(const std::string& first, const std::string& second,
                    const std::string& block = "512", const std::string& repeat = "0") {
  return KeyFileBytes(
      {.blockText = block, .repeatText = repeat, .firstKey = first, .secondKey = second});
}

TEST(BatsealProcess, UsageAndFailuresWithTheirExitCodesAndNoOutput) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPlatform&)> setup;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The setup functions below capture this by reference, so it has to be declared before the cases
  // and live as long as they do.
  const std::string keys = KeyFile("key one 1", "key two 2");
  const Case cases[] = {
      {"no word", [](ScriptedPlatform&) {}, {}, "", "   Usage : BATSEAL file [keydef.dff]\n\n"},
      {"default key file missing",
       [](ScriptedPlatform&) {},
       {"IN.BAT"},
       kBanner,
       "Could not open keydef file ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): No such file or directory; C: is {dir} here "
       "(QUIRN_DRIVE_C); mkkeydef makes a key file\n"},
      {"named key file missing",
       [&](ScriptedPlatform& f) { WritePrivateFile(f, "KEYS.DFF", keys); },
       {"IN.BAT", "c:\\nowhere\\k.dff"},
       kBanner,
       "Could not open keydef file ! (c:\\nowhere\\k.dff)\n\n"
       "batseal: c:\\nowhere\\k.dff ({dir}/nowhere/k.dff): No such file or directory; the folder "
       "{dir}/nowhere does not exist; C: is {dir} here (QUIRN_DRIVE_C); mkkeydef makes a key "
       "file\n"},
      {"unusable block size",
       [](ScriptedPlatform& f) {
         // The size is one that mkkeydef would not accept, so the file is built by hand to reach
         // batseal's own range check.
         WritePrivateFile(f, "KEYS.DFF", KeyFile("key one 1", "k", "5000"));
       },
       {"IN.BAT"},
       kBanner,
       "Block size 5000 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size 5000 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
      {"input missing",
       [&](ScriptedPlatform& f) { WritePrivateFile(f, "KEYS.DFF", keys); },
       {"GONE.BAT"},
       kBanner,
       "  File not found.\n\nbatseal: {dir}/GONE.BAT: No such file or directory\n"},
      {"input empty",
       [&](ScriptedPlatform& f) {
         WritePrivateFile(f, "KEYS.DFF", keys);
         // An empty input gets the same heading as a missing one; only the second line tells them
         // apart.
         f.WriteHostFile("EMPTY.BAT", "");
       },
       {"EMPTY.BAT"},
       kBanner,
       "  File not found.\n\nbatseal: {dir}/EMPTY.BAT: is empty\n"},
      {"input ends in ebf",
       [&](ScriptedPlatform& f) {
         WritePrivateFile(f, "KEYS.DFF", keys);
         // The mixed case in "Ebf" shows that the ending is recognised however it is written.
         f.WriteHostFile("old.Ebf", "sealed");
       },
       {"old.Ebf"},
       kBanner,
       "  The input already ends in EBF; its output would replace it.\n\n"
       "batseal: {dir}/old.Ebf: ends in EBF, so its sealed copy would take its own name; seal a "
       "copy under another name\n"},
      {"output not creatable",
       [&](ScriptedPlatform& f) {
         WritePrivateFile(f, "KEYS.DFF", keys);
         // The output of IN.BAT is IN.EBF, and a folder of that name stands in its way.
         std::filesystem::create_directory(f.PathOf("IN.EBF"));
       },
       {"IN.BAT"},
       kBanner,
       "  Unable to open output file.\n\n"
       "batseal: {dir}/IN.EBF: is a folder, not a file; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform folder;
    folder.WriteHostFile("IN.BAT", "@echo off\r\n");
    // The setup comes before the listing is taken, so its files count as part of the state that
    // must not change.
    c.setup(folder);
    const auto before = Listing(folder.folder);
    // Read before the run and compared after it, so the same check serves the cases with this file
    // and those without.
    const std::string oldEbf = folder.ReadHostFile("old.Ebf");
    ProcessResult r = RunProgram(folder.folder, "batseal", c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    // Fills in the temporary folder, known only now, for each {dir} in the expected text; 5 is the
    // length of the mark. The loop ends because the folder's own path does not contain the mark.
    for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;) {
      err.replace(at, 5, folder.folder);
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(Listing(folder.folder), before);
    EXPECT_EQ(folder.ReadHostFile("IN.BAT"), "@echo off\r\n");
    EXPECT_EQ(folder.ReadHostFile("old.Ebf"), oldEbf);
  }
}

// The programs themselves on junk key files, /dev/zero among them: refused at
// once (at most 156 bytes are read), with code 1, and nothing written.
TEST(SealPrograms, JunkKeyFilesAreRefused) {
  for (const sealfix::JunkKeyFile& junk : sealfix::JunkKeyFiles()) {
    for (const char* program : {"batseal", "unseal"}) {
      SCOPED_TRACE(std::string(program) + ", " + junk.what);
      ScriptedPlatform folder;
      folder.WriteHostFile("IN.BAT", "@echo off\r\n");
      // Both inputs exist, so the key file is all that can be refused. For batseal this file is
      // also the output name of IN.BAT, and its unchanged text at the end shows that the old
      // output was not touched.
      folder.WriteHostFile("IN.EBF", "sealed before");
      std::string path = "junk.dff";
      // A device is named by its own path and nothing is written for it; any other junk is put
      // into the folder as a file.
      if (junk.device != nullptr) {
        path = junk.device;
      } else {
        WritePrivateFile(folder, path, junk.bytes);
      }
      const auto before = Listing(folder.folder);
      // The key file is the second word for batseal but the third for unseal, which takes the name
      // of its output in between.
      const std::vector<std::string> args =
          std::string(program) == "batseal" ? std::vector<std::string>{"IN.BAT", path}
                                            : std::vector<std::string>{"IN.EBF", "back.bat", path};
      ProcessResult r = RunProgram(folder.folder, program, args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, sealfix::JunkRefusal(program, path, folder.folder, junk));
      EXPECT_EQ(Listing(folder.folder), before);
      EXPECT_EQ(folder.ReadHostFile("IN.EBF"), "sealed before");
    }
  }
}

TEST(BatsealProcess, OutputNamesOffATerminalAndAnExistingOutputReplaced) {
  ScriptedPlatform folder;
  WritePrivateFile(folder, "KEYS.DFF", KeyFile("key one 1", "key two 2"));
  std::filesystem::create_directory(folder.PathOf("jobs"));
  folder.WriteHostFile("jobs/night.bat", "@echo off\r\nmarklog night\r\n");
  // The old output is far longer than the 26 bytes of the new one, so a leftover tail would show
  // in the size check.
  folder.WriteHostFile("jobs/NIGHT.EBF", std::string(9000, 'x'));
  folder.WriteHostFile("TEST", "echo test\r\n");
  folder.WriteHostFile("GO", "go");
  folder.WriteHostFile("RUN", "run it");

  // The output name is told in capitals, yet the file lands in the existing folder "jobs": names
  // on the drive are matched to host names without regard to case.
  ProcessResult night = RunProgram(folder.folder, "batseal", {"c:\\jobs\\night.bat"});
  EXPECT_EQ(night.code, 0) << night.err;
  EXPECT_EQ(night.out, kBanner + "\n Created: 100.00%  \n\n File C:\\JOBS\\NIGHT.EBF created.\n\n")
      << "off a terminal: no carriage return, no cursor movement";
  EXPECT_EQ(night.err, "");
  // Sealing keeps the length: the two lines of night.bat are 11 and 15 bytes, together 26.
  EXPECT_EQ(folder.ReadHostFile("jobs/NIGHT.EBF").size(), 26u);

  // The last three characters give way to EBF whether or not there is a dot: TEST becomes TEBF,
  // and both GO and RUN become plain EBF.
  EXPECT_EQ(RunProgram(folder.folder, "batseal", {"TEST"}).out,
            kBanner + "\n Created: 100.00%  \n\n File TEBF created.\n\n");
  EXPECT_EQ(RunProgram(folder.folder, "batseal", {"GO", "C:\\KEYS.DFF"}).code, 0);
  EXPECT_EQ(folder.ReadHostFile("EBF"), "go") << "two bytes are copied";
  // Words after the key file are ignored, and "keys.dff" finds KEYS.DFF.
  EXPECT_EQ(RunProgram(folder.folder, "batseal", {"RUN", "keys.dff", "further", "words"}).code, 0);
  EXPECT_EQ(folder.ReadHostFile("EBF").size(), 6u) << "RUN replaces what GO made";

  EXPECT_EQ(Listing(folder.folder),
            (std::vector<std::string>{"EBF", "GO", "KEYS.DFF", "RUN", "TEBF", "TEST", "jobs",
                                      "jobs/NIGHT.EBF", "jobs/night.bat"}));
}

// mkkeydef (or, for keys it refuses, a key file laid out by hand), then
// batseal, then unseal gives back the input byte for byte.
// A full disk in the middle of the output: the run stops with its report,
// and the copy made before is there whole, with nothing beside it.
TEST(SealPrograms, AFullDiskLeavesThePreviousOutputWhole) {
  for (const char* program : {"batseal", "unseal"}) {
    SCOPED_TRACE(program);
    ScriptedPlatform folder;
    WritePrivateFile(folder, "KEYS.DFF", KeyFile("key one 1", "key two 2", "64"));
    // Input and expected output are 5000 bytes each, well over the limit of 1000 set below, so the
    // write fails after part of the output is out.
    folder.WriteHostFile("JOB.BAT", std::string(5000, 'j'));
    // This is the previous output for batseal and the input for unseal, so in both runs it has to
    // come through unchanged.
    folder.WriteHostFile("JOB.EBF", std::string(5000, 's'));
    folder.WriteHostFile("back.bat", "the previous output");
    const std::vector<std::string> args = std::string_view(program) == "batseal"
                                              ? std::vector<std::string>{"JOB.BAT"}
                                              : std::vector<std::string>{"JOB.EBF", "back.bat"};
    testing::ProcessRequest request = InFolder(folder.folder, program, args);
    request.fileSizeLimit = 1000;
    ProcessResult r = testing::RunProcess(request);
    // The exact code is left open; what counts is that the run fails and names a runtime error.
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("Runtime error "), std::string::npos) << r.err;
    EXPECT_EQ(folder.ReadHostFile("JOB.EBF"), std::string(5000, 's'));
    EXPECT_EQ(folder.ReadHostFile("back.bat"), "the previous output");
    // The unfinished output must be gone too, whatever name it had while it was being written.
    EXPECT_EQ(Listing(folder.folder),
              (std::vector<std::string>{"JOB.BAT", "JOB.EBF", "KEYS.DFF", "back.bat"}));
  }
}

TEST(SealPrograms, SealAndUnsealGiveBackTheInput) {
  struct Case {
    int blockSize;
    int repeat;
    std::string first;
    std::string second;
    std::size_t size;
  };
  const std::string k8 = "8 chars!";
  const std::string k48(48, 'W');
  // The sizes cover whole blocks and short last ones: 5000 bytes in blocks of 512 are 9 blocks and
  // 392 bytes over, 1001 in blocks of 100 leave a single byte, and 4096 * 3 leaves none. Blocks of
  // 1 and 2 bytes, a file of 1 byte, keys of the shortest and longest allowed length and an empty
  // second key are here as well.
  const Case cases[] = {
      {512, 0, k8, k48, 5000},
      {1, 0, k8, k48, 100},
      {2, 5, k48, k8, 101},
      {3, 9, "a key with blanks", k8, 3000},
      {4096, 1, k8, "second one", 4096 * 3},
      {100, 2, "7 chars", k48, 1000},
      {100, 0, k48, "", 1001},
      {64, 3, "short", "keys", 640},
      {777, 4, k48, k8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.blockSize) + " repeat " + std::to_string(c.repeat) +
                 " keys " + std::to_string(c.first.size()) + "+" + std::to_string(c.second.size()));
    ScriptedPlatform folder;
    // mkkeydef takes no key under 8 characters, so "7 chars", "short", "keys" and the empty key go
    // into a file laid out by hand.
    if (c.first.size() >= 8 && c.second.size() >= 8) {
      // With no terminal, the two keys arrive on standard input, one to a line.
      ProcessResult made =
          RunProgram(folder.folder, "mkkeydef",
                     {"-b", std::to_string(c.blockSize), "-r", std::to_string(c.repeat), "K.DFF"},
                     c.first + "\n" + c.second + "\n");
      ASSERT_EQ(made.code, 0) << made.err;
      EXPECT_EQ(made.out.find(c.first), std::string::npos) << "a key is never shown";
      EXPECT_EQ(made.err.find(c.first), std::string::npos);
    } else {
      WritePrivateFile(
          folder, "K.DFF",
          KeyFile(c.first, c.second, std::to_string(c.blockSize), std::to_string(c.repeat)));
    }
    const Bytes plain = SampleBytes(c.size, static_cast<unsigned>(c.size + c.repeat));
    folder.WriteHostFile("job.bat", AsText(plain));

    ProcessResult sealed = RunProgram(folder.folder, "batseal", {"job.bat", "K.DFF"});
    ASSERT_EQ(sealed.code, 0) << sealed.err;
    const Bytes sealedBytes = AsBytes(folder.ReadHostFile("JOB.EBF"));
    ASSERT_EQ(sealedBytes.size(), plain.size());
    // The file size matters as well as the block size: in the last case the block is 777 bytes,
    // but the only block there is has 1 byte and is copied.
    if (c.blockSize <= 2 || c.size <= 2) {
      EXPECT_EQ(sealedBytes, plain) << "blocks of 1 or 2 bytes are copied";
    } else {
      EXPECT_NE(sealedBytes, plain);
    }

    ProcessResult back = RunProgram(folder.folder, "unseal", {"JOB.EBF", "back.bat", "K.DFF"});
    ASSERT_EQ(back.code, 0) << back.err;
    std::string warnings = sealed.err;
    // Each program puts its own name before a warning, so batseal's name is exchanged for unseal's
    // before comparing; 9 is the length of "batseal: ". The new text does not contain the old, so
    // the loop ends.
    for (std::size_t at; (at = warnings.find("batseal: ")) != std::string::npos;) {
      warnings.replace(at, 9, "unseal: ");
    }
    EXPECT_EQ(back.err, warnings) << "the same warnings for the same key file";
    EXPECT_EQ(AsBytes(folder.ReadHostFile("back.bat")), plain);
  }
}

TEST(SealPrograms, CompanionsAnswerHelpAndUsage) {
  ScriptedPlatform folder;
  for (const char* name : {"mkkeydef", "unseal"}) {
    SCOPED_TRACE(name);
    ProcessResult help = RunProgram(folder.folder, name, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + std::string(name) + " ", 0), 0u) << help.out;
    // Without arguments both fail with code 1 and keep standard output empty, whereas --help
    // succeeds and writes there.
    ProcessResult usage = RunProgram(folder.folder, name, {});
    EXPECT_EQ(usage.code, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err.rfind("   Usage : ", 0), 0u) << usage.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.folder));
}

// Reads what the program writes to its terminal until `until` shows, or the
// end; a generous deadline keeps a stuck program from hanging the test.
bool ReadUntil(int master, std::string& transcript, std::string_view until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // An empty text would be found at once in any transcript, so it is tested first and means
  // reading to the end. The search covers the whole transcript, including what earlier calls read:
  // a prompt that has already been shown counts as seen.
  while (until.empty() || transcript.find(until) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd pfd{master, POLLIN, 0};
    // Waiting at most a second at a time brings the loop back to the deadline even if the program
    // writes nothing.
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    // The end of the output is what was wanted if no text was given, and a failure if a prompt was
    // still awaited.
    if (n <= 0) return until.empty();  // EIO once the program has closed it
    transcript.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

int RunOnTerminal(const std::string& folder, const std::string& name,
                  const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& dialogue,
                  std::string& transcript) {
  // Arguments and environment are made ready before the fork, so the child has little left to do
  // but Exec; memory allocation in a child forked from a process with threads can hang.
  const testing::PreparedProcess process(InFolder(folder, name, args));
  int master = -1;
  // The child gets a new pseudo-terminal as its standard input, output and error, while this
  // process holds the other end.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  // The child must not return from here, or it would go on as a second copy of the test.
  if (pid == 0) process.Exec();
  if (pid < 0) return -1;
  for (const auto& [prompt, answer] : dialogue) {
    // An answer goes out only after its prompt has shown. Sent earlier, it could reach the
    // terminal while echo was still on and turn up in the transcript.
    EXPECT_TRUE(ReadUntil(master, transcript, prompt)) << transcript;
    EXPECT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  }
  // The rest is read before waiting for the child: if nobody read, a program with much to say
  // would block on a full terminal and never exit.
  ReadUntil(master, transcript, "");
  ::close(master);
  // If the reading gave up at its deadline, closing the master has hung up the terminal; the
  // hangup signal ends a stuck program by default, so this wait is not endless.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return testing::ExitCodeOf(status);
}

TEST(SealPrograms, OnATerminalKeysAreNotEchoedAndTheFigureIsRewritten) {
  ScriptedPlatform folder;
  std::string transcript;
  EXPECT_EQ(RunOnTerminal(folder.folder, "mkkeydef", {"-b", "16", "K.DFF"},
                          {{"First key: ", "terminal-first-key\n"},
                           {"Second key: ", "terminal-second-key\n"}},
                          transcript),
            0)
      << transcript;
  // Both keys begin with "terminal-", so one search covers the two of them.
  EXPECT_EQ(transcript.find("terminal-"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" Key file K.DFF created."), std::string::npos) << transcript;

  folder.WriteHostFile("LONG.BAT", std::string(64, 'e'));
  // Cleared so that the checks below see only what batseal writes.
  transcript.clear();
  EXPECT_EQ(RunOnTerminal(folder.folder, "batseal", {"LONG.BAT", "K.DFF"}, {}, transcript), 0);
  // The whole file is one run: its figure, then the final one.
  EXPECT_NE(transcript.find(" Created:  0.00%   \r Created: 100.00%  "), std::string::npos)
      << transcript;

  // Unsealing off the terminal shows that the file sealed on it is sound, and not only that the
  // progress figure looked right.
  ProcessResult back = RunProgram(folder.folder, "unseal", {"LONG.EBF", "back", "K.DFF"});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(folder.ReadHostFile("back"), std::string(64, 'e'));
}

}  // namespace
}  // namespace quirn
