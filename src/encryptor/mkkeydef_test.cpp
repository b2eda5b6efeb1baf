/*
 * Runs RunMkkeydef inside the test process on a ScriptedPlatform and checks the exit code, both
 * output texts, the key prompts and what is left in the folder. Scene holds the platform of one
 * run and queues the keys that would be typed. After a run that should succeed, the file is read
 * back and deciphered, so the tests compare the plain layout and not enciphered bytes. After a
 * refusal they look instead at which prompts were made and whether the folder is as it was.
 */
#include "encryptor/mkkeydef.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "encryptor/key_file_fixture.h"

namespace quirn {
namespace {

using sealfix::AsBytes;
using sealfix::Bytes;
using sealfix::ScheduleFor;

// Without a file, in the style of batseal's; on a usage error, and atop --help.
const char kShortUsage[] = "   Usage : MKKEYDEF [--block-size N] [--repeat D] [--force] file\n";
const char kUsage[] = "Usage: mkkeydef [--block-size N] [--repeat D] [--force] [--] file\n";

// One run with its own platform, so files and captured messages of one case cannot leak into the
// next.
struct Scene {
  int Make(std::vector<std::string> args, std::vector<std::string> lines) {
    // The lines answer the key prompts in order. Passing one line where two keys are asked for
    // plays the part of an input that ends early.
    for (std::string& line : lines) p.secretLines.push_back(std::move(line));
    // The program name goes in front as the first argument, so each test lists only what a user
    // would type after it.
    args.insert(args.begin(), "mkkeydef");
    return sealfix::RunEntry(p, RunMkkeydef, std::move(args));
  }
  // The key file deciphered under the key phrase.
  Bytes Image(const std::string& name) const {
    Bytes image = AsBytes(p.ReadHostFile(name));
    EXPECT_EQ(image.size(), 155u);
    // EXPECT_EQ does not stop the test, so the size is tested again here: deciphering 155 bytes of
    // a shorter image would run past its end. A file of another size comes back still enciphered.
    if (image.size() == 155) DecipherBlock(ScheduleFor(KeyPhrase()), image.data(), 155);
    return image;
  }
  ScriptedPlatform p;
};

// Reads a text stored behind its length byte. With "512" at 50, image[50] is 3 and the text is
// bytes 51 to 53. The offsets used here leave room for 4 characters at 50, 1 at 55, and 48 each at
// 57 and 106, which ends at 155. The image must be whole, since nothing here checks its bounds.
std::string Field(const Bytes& image, std::size_t at) {
  return std::string(image.begin() + static_cast<long>(at) + 1,
                     image.begin() + static_cast<long>(at) + 1 + image[at]);
}

TEST(Mkkeydef, WritesTheImageThatBatsealReads) {
  struct Case {
    std::vector<std::string> options;
    std::string blockText;
    std::string repeatText;
  };
  // The first case relies on the defaults, 512 and 0; the others give the options in short form,
  // in long form with a separate value, and joined with an equals sign.
  const Case cases[] = {
      {{}, "512", "0"},
      {{"-b", "4096", "-r", "9"}, "4096", "9"},
      {{"--block-size", "7", "--repeat", "3"}, "7", "3"},
      {{"--block-size=100", "--repeat=0"}, "100", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockText);
    Scene s;
    std::vector<std::string> args = c.options;
    args.push_back("keys.dff");
    // The second key starts with two blanks and ends in blanks and a tab. Only the end is trimmed,
    // so 12 characters are stored, the leading blanks among them.
    ASSERT_EQ(s.Make(args, {"key number one", "  second key  \t "}), 0) << s.p.err;
    EXPECT_EQ(s.p.secretPrompts, (std::vector<std::string>{"First key: ", "Second key: "}));
    EXPECT_EQ(s.p.out, " Key file keys.dff created.\n\n");
    EXPECT_EQ(s.p.err, "");

    const Bytes image = s.Image("keys.dff");
    ASSERT_EQ(image.size(), 155u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 50), Bytes(50, 0));
    EXPECT_EQ(Field(image, 50), c.blockText);
    EXPECT_EQ(Field(image, 55), c.repeatText);
    EXPECT_EQ(Field(image, 57), "key number one");
    EXPECT_EQ(Field(image, 106), "  second key") << "trailing blanks and controls dropped";
    // Masking with perms::all keeps just the nine permission bits, so the file must be readable
    // and writable by its owner and closed to group and others.
    EXPECT_EQ(
        std::filesystem::status(s.p.PathOf("keys.dff")).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(Mkkeydef, AReplacedKeyFileIsForItsOwnerAlone) {
  Scene s;
  s.p.WriteHostFile("keys.dff", "old");
  // The old file is opened to group and others first; if the new file took over the old mode, the
  // check below would fail.
  std::filesystem::permissions(s.p.PathOf("keys.dff"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  ASSERT_EQ(s.Make({"--force", "keys.dff"}, {"key number one", "key number two"}), 0) << s.p.err;
  EXPECT_EQ(s.Image("keys.dff").size(), 155u);
  EXPECT_EQ(
      std::filesystem::status(s.p.PathOf("keys.dff")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Mkkeydef, HelpUsageAndAWarningForBlocksTooShortToSeal) {
  Scene help;
  EXPECT_EQ(help.Make({"--help"}, {}), 0);
  // rfind from position 0 is a test for a prefix: the usage line must come first, and more help
  // may follow it.
  EXPECT_EQ(help.p.out.rfind(kUsage, 0), 0u) << help.p.out;
  EXPECT_TRUE(help.p.secretPrompts.empty()) << "no key is asked for";

  Scene usage;
  // A missing file name gives code 1 and the short usage, unlike an unreadable option, which gives
  // code 2 and the long one.
  EXPECT_EQ(usage.Make({"-b", "64"}, {}), 1);
  EXPECT_EQ(usage.p.err, std::string(kShortUsage) + "\n");

  Scene tiny;
  // Block size 2 lies within the allowed 1 to 4096, so it earns a warning and not a refusal: the
  // code is 0 and the file is written.
  EXPECT_EQ(tiny.Make({"-b", "2", "k.dff"}, {"key number one", "key number two"}), 0);
  EXPECT_EQ(tiny.p.err, "mkkeydef: " + tiny.p.PathOf("k.dff") +
                            ": batseal copies blocks of 1 or 2 bytes unchanged, so with this "
                            "block size nothing is enciphered\n");
  EXPECT_TRUE(tiny.p.HostFileExists("k.dff"));
}

TEST(Mkkeydef, RefusesWhatBatsealWouldRefuseOrIgnoreAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string err;
    int code = 1;  // 2 for a command line that cannot be read, as in every program
  };
  // At 14 characters this is within the 8 to 48 allowed, so in the option cases the keys give no
  // cause for refusal.
  const std::string goodKey = "key number one";
  const std::string sizeMessage = "  The block size must be a number from 1 to 4096.\n\n";
  const std::string repeatMessage = "  The repeat must be one digit, 0 to 9.\n\n";
  // Sizes are tried just outside both limits, as well as empty and not a number; -1 must be taken
  // as the value of -b, not as another option. "seven77 \t\r" has 10 characters but counts as 7
  // once its end is trimmed. A key of 300 must be reported as 300: cut down to one length byte it
  // would become 44, which would pass.
  const Case cases[] = {
      {{"-b", "0", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"-b", "4097", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"-b", "99999", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"--block-size=", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"-b", "$10", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"-b", "-1", "k.dff"}, {goodKey, goodKey}, sizeMessage},
      {{"-r", "10", "k.dff"}, {goodKey, goodKey}, repeatMessage},
      {{"-r", "x", "k.dff"}, {goodKey, goodKey}, repeatMessage},
      {{"--repeat=", "k.dff"}, {goodKey, goodKey}, repeatMessage},
      {{"k.dff"},
       {"seven77", goodKey},
       "  The first key must have 8 to 48 characters without trailing blanks; it has 7.\n\n"},
      {{"k.dff"},
       {"seven77 \t\r", goodKey},
       "  The first key must have 8 to 48 characters without trailing blanks; it has 7.\n\n"},
      {{"k.dff"},
       {goodKey, std::string(49, 'z')},
       "  The second key must have 8 to 48 characters without trailing blanks; it has 49.\n\n"},
      {{"k.dff"},
       {goodKey, std::string(300, 'z')},
       "  The second key must have 8 to 48 characters without trailing blanks; it has 300.\n\n"},
      {{"k.dff"}, {goodKey}, "  The second key could not be read: two keys are needed.\n\n"},
      {{"-x", "k.dff"},
       {goodKey, goodKey},
       "mkkeydef: -x: unknown option\n" + std::string(kUsage) + "\n",
       2},
      {{"k.dff", "-b"},
       {goodKey, goodKey},
       "mkkeydef: -b needs a value\n" + std::string(kUsage) + "\n",
       2},
      {{"k.dff", "--repeat"},
       {goodKey, goodKey},
       "mkkeydef: --repeat needs a value\n" + std::string(kUsage) + "\n",
       2},
      {{"k.dff", "l.dff"},
       {goodKey, goodKey},
       "mkkeydef: only one key file can be written\n" + std::string(kUsage) + "\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " / " + c.err);
    Scene s;
    EXPECT_EQ(s.Make(c.args, c.lines), c.code);
    EXPECT_EQ(s.p.err, c.err);
    EXPECT_EQ(s.p.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(s.p.folder)) << "no file is written";
  }
}

TEST(Mkkeydef, AnExistingKeyFileIsReplacedWhole) {
  Scene s;
  // The old file has 400 bytes against 155 for the new one, so an overwrite in place without
  // cutting the tail would fail the size check in Image. This run also gives --force after the
  // file name.
  s.p.WriteHostFile("k.dff", std::string(400, 'o'));
  ASSERT_EQ(s.Make({"k.dff", "--force"}, {"key number one", "key number two"}), 0) << s.p.err;
  EXPECT_EQ(Field(s.Image("k.dff"), 106), "key number two");
}

// Every file sealed with a key file is unreadable without it.
TEST(Mkkeydef, AnExistingFileIsReplacedOnlyWithForce) {
  for (const char* existing : {"file", "folder", "dangling link"}) {
    SCOPED_TRACE(existing);
    Scene s;
    if (std::string_view(existing) == "file") {
      s.p.WriteHostFile("k.dff", "the old keys");
    } else if (std::string_view(existing) == "folder") {
      std::filesystem::create_directory(s.p.PathOf("k.dff"));
    } else {
      // The link points to a name that does not exist, so a check that follows links finds nothing
      // there. The name is taken all the same, and the refusal comes only when the file is
      // created.
      std::filesystem::create_symlink("nowhere", s.p.PathOf("k.dff"));
    }
    EXPECT_EQ(s.Make({"k.dff"}, {"key number one", "key number two"}), 1);
    // A folder is no key file: told at once, as with --force.
    EXPECT_EQ(s.p.err, std::string_view(existing) == "folder"
                           ? "  Unable to create key file.\n\nmkkeydef: " + s.p.PathOf("k.dff") +
                                 ": is a folder, not a file\n"
                           : "  The key file k.dff exists already: whatever was sealed with it "
                             "needs it; give --force to replace it.\n\n");
    EXPECT_EQ(s.p.out, "");
    if (std::string_view(existing) != "dangling link") {
      EXPECT_TRUE(s.p.secretPrompts.empty()) << "no key is asked for";
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(s.p.PathOf("k.dff"))) << "found when it is written";
    }
    if (std::string_view(existing) == "file") {
      EXPECT_EQ(s.p.ReadHostFile("k.dff"), "the old keys");
    }
    // One entry means the old one alone: no half-made file may stay beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.p.folder),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(Mkkeydef, AFolderIsToldAtOnceWithForceOrWithout) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "without --force");
    Scene s;
    std::filesystem::create_directory(s.p.PathOf("k.dff"));
    std::vector<std::string> args = {"k.dff"};
    if (force) args.insert(args.begin(), "--force");
    // Keys are queued although none should be read, so the empty prompt list shows that the folder
    // is refused before the asking.
    EXPECT_EQ(s.Make(args, {"key number one", "key number two"}), 1);
    EXPECT_EQ(s.p.err, "  Unable to create key file.\n\nmkkeydef: " + s.p.PathOf("k.dff") +
                           ": is a folder, not a file\n");
    EXPECT_TRUE(s.p.secretPrompts.empty()) << "no key is asked for";
    EXPECT_TRUE(std::filesystem::is_directory(s.p.PathOf("k.dff")));
  }
}

TEST(Mkkeydef, FailuresSayWhy) {
  Scene s;
  s.p.createError = EACCES;
  EXPECT_EQ(s.Make({"k.dff"}, {"key number one", "key number two"}), 1);
  EXPECT_EQ(s.p.err, "  Unable to create key file.\n\nmkkeydef: " + s.p.PathOf("k.dff") + ": " +
                         std::strerror(EACCES) + "\n");

  Scene full;
  // The key file needs 155 bytes, so a budget of 100 makes the write fail partway with ENOSPC.
  full.p.writeBudget = 100;
  EXPECT_EQ(full.Make({"k.dff"}, {"key number one", "key number two"}), 1);
  EXPECT_EQ(full.p.err, "  Unable to write key file.\n\nmkkeydef: " + full.p.PathOf("k.dff") +
                            ": " + std::strerror(ENOSPC) + "\n");

  // A drive that is not set is told before any key is asked for.
  Scene drive;
  EXPECT_EQ(drive.Make({"D:\\KEYS.DFF"}, {"key number one", "key number two"}), 1);
  EXPECT_EQ(drive.p.err,
            "  Unable to create key file.\n\n"
            "mkkeydef: D:\\KEYS.DFF: drive D: is not set; set QUIRN_DRIVE_D to a folder\n");
  EXPECT_TRUE(drive.p.secretPrompts.empty());
  // This looks at the folder of the full disk above: the part that was written must be gone after
  // the failure.
  EXPECT_TRUE(std::filesystem::is_empty(full.p.folder)) << "no file is left";
}

}  // namespace
}  // namespace quirn
