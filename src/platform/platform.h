// platform/: the ground floor. Here the one interface between the suite and the host: text screen,
// text console, keyboard, tones and pauses, clock, environment, files, console streams, exit. Two
// implementations: TerminalPlatform (the user's terminal and files) and ScriptedPlatform (scripted
// keys, readable screen, virtual clock, a scratch folder for files) for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quirn {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// One cell of the text screen: a CP437 character code and its attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

// The 80 x 25 cells, written directly by the program; cells[row-1][column-1].
struct TextScreen {
  Cell cells[kScreenRows][kScreenColumns];
};

struct ClockReading {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// DOS attribute bits, as FileAttributes reports them.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// A new file being written to take its target's place: without a name until
// it is complete, or, where the file system cannot do that, under a
// temporary name.
struct ReplaceJob {
  FileHandle handle = kNoFile;
  std::string temporaryPath;  // host path; empty for a file without a name
  std::string targetPath;     // host path
  bool targetExisted = false;
  unsigned targetMode = 0644;
  long targetOwner = -1;  // of a replaced file: its user and group ids
  long targetGroup = -1;
  // Set before the commit: the commit then fails with EEXIST rather than
  // replace a file that has the target's name by then.
  bool keepExisting = false;
  // Set when the name is a symbolic link to a file not made yet: the file is
  // made where it points, but the name counts as taken for keepExisting.
  bool targetIsDanglingLink = false;
  // A device, a pipe or a socket: written as it is, since no file can take
  // its place (unseal x.ebf /dev/stdout); the commit only closes it.
  bool writesInPlace = false;
  int pendingSlot = -1;  // its place in the pending-file table (pending_files.h)
};

// What the file operations refuse, beside the host's own error codes (none
// of which lies above 133 on Linux): a name that is, or leads through, a
// symbolic link owned by neither the user nor root; an input that is no
// regular file; a replace whose new file cannot take the old one's access
// ACL and extended attributes. FileErrorText gives each one's reason.
constexpr int kErrorForeignLink = 140;
constexpr int kErrorForeignLinkOnTheWay = 141;
constexpr int kErrorIsFifo = 142;
constexpr int kErrorIsDevice = 143;
constexpr int kErrorIsSocket = 144;
constexpr int kErrorAttributesNotKept = 145;
// A lock file that is not the user's own, or is a symbolic link.
constexpr int kErrorNotOwnFile = 150;
constexpr int kErrorIsLink = 151;
// A name that matches more than one entry of a folder without regard to
// case, none of them the exact spelling of the user's or root's; a name on
// a drive whose folder (QUIRN_DRIVE_X) is no absolute path.
constexpr int kErrorAmbiguousName = 152;
constexpr int kErrorRelativeDrive = 153;

// Whether a failed open or replace refused the name for what it is (one of
// the codes above, or EISDIR), rather than failing to find or reach it.
bool IsFileRefusal(int error);
// The system's error code for a file error, where a DOS message shows a
// number (the run-time error report, the editor's "DOS Error [ nn]"): a
// refusal of the codes above is told by the code the kernel itself gives for
// such a name (EACCES for another user's link, as its protected_symlinks
// rule does; ENXIO for a FIFO, a device or a socket, as an open that cannot
// use one; EOPNOTSUPP for attributes that could not be kept); any other
// error is its own code.
int SystemErrorOf(int error);
// What a file error says of the name, for the line "program: path: reason":
// "is a symbolic link of another user", "is a FIFO", "is a device", "is a
// folder", ...; the host's own text for any other error.
std::string FileErrorText(int error);

// Why a program must not write to a name it was given.
enum class OutputNameRisk {
  kNone,
  kIsTheInput,   // the input file itself, through a hard or a symbolic link
  kForeignLink,  // a symbolic link owned by neither the user nor root
};

// "Runtime error N at LOCATION." and a line end.
std::string RuntimeErrorText(int number, std::string_view location);

// What a run of many name lookups lends its platform to keep what it read
// (hostfs/name_cache.h).
struct NameCache;

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Text screen and console (shared by both implementations) ----------
  TextScreen screen;
  // Hardware cursor: 0-based row and column, BIOS shape word (bit 13 hides).
  int cursorRow = 0;
  int cursorColumn = 0;
  std::uint16_t cursorShape = 0x0607;
  // Current attribute of the text console.
  std::uint8_t textAttr = 0x07;

  Cell& CellAt(int row, int column) {  // 1-based
    return screen.cells[row - 1][column - 1];
  }
  // Writes at the cursor in textAttr and moves it one cell right; past
  // column 80 it goes to the next row, and below row 25 the screen scrolls.
  void WriteChar(std::uint8_t character);
  void WriteText(std::string_view text);
  void WriteLineEnd();               // carriage return and line feed, as the console did
  void GotoXY(int column, int row);  // 1-based, like the console's cursor
  int WhereX() const { return cursorColumn + 1; }
  int WhereY() const { return cursorRow + 1; }
  void ClearScreen();  // every cell blank in textAttr, cursor home

  virtual bool Monochrome() = 0;

  // ---- Keyboard -------------------------------------------------------------
  // One byte as the BIOS gave it: a character code, or 0 followed on the next
  // call by the scan code of an extended key. Shows the screen first.
  virtual std::uint8_t ReadKey() = 0;

  // ---- Leaving where the screen cannot be seen --------------------------------
  // A full-screen program sets this to be told when the user asks to leave
  // while the screen cannot be shown (Esc in the notice of a terminal too
  // small for it). ReadKey calls it from whatever wait for a key the program
  // is in; it is to end the program (through Exit) as the program's own way
  // out does. Without one, such a request is ignored.
  struct LeaveHandler {
    void (*leave)(void* context) = nullptr;
    void* context = nullptr;
  };
  LeaveHandler leaveHandler;
  bool CanLeave() const { return leaveHandler.leave != nullptr; }
  // Runs the handler, unless it is running already (a wait for a key inside
  // it gets no second request); for the implementations of ReadKey.
  void RequestLeave();

  // ---- Sound and time -------------------------------------------------------
  virtual void StartTone(int hertz) = 0;
  virtual void StopTone() = 0;
  virtual void RingBell() = 0;
  virtual void Pause(int milliseconds) = 0;  // shows the screen first
  virtual ClockReading Now() = 0;
  // A steady count of milliseconds, for pacing what is shown; no date.
  virtual std::int64_t SteadyMilliseconds();

  // ---- Environment ----------------------------------------------------------
  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;
  // The folder that relative names start from.
  virtual std::string CurrentDirectory() = 0;

  // ---- Console streams of the command-line programs --------------------------
  // Return 0 or the host's error code.
  virtual int WriteOut(std::string_view text) = 0;
  virtual int WriteErr(std::string_view text) = 0;
  virtual bool StdoutIsTerminal() = 0;
  // One line of input without its line end, for a secret such as a key: when
  // stdin is a terminal it is typed without echo after `prompt` (on stderr),
  // else it is read from stdin as it comes. False at the end of input, or
  // when a terminal's echo cannot be turned off. Without input: always false.
  virtual bool ReadSecretLine(std::string_view prompt, std::string& line);

  // Ends the program (the terminal restored first).
  [[noreturn]] virtual void Exit(int code) = 0;
  // RuntimeErrorText on stderr, the held lines, then Exit(N).
  [[noreturn]] void RuntimeError(int number, std::string_view location);

  // A warning of this host's (a whole line, "program: ...") held back until
  // the program's own text is out, so that a failure's DOS message still
  // comes first on stderr, where a script reads it. WriteHeldLines writes
  // what is held, once: after a failure's text, or at the end of the run.
  void HoldLine(std::string_view line);
  void WriteHeldLines();

  // ---- Files, by DOS name (hostfs/host_files.h gives them) ------
  // Each returns 0 or the host's error code (errno), or a refusal above. A
  // name that is, or leads through, a symbolic link of another user is
  // refused by every one of them, before anything is opened.
  // An input, for reading and writing: a regular file, and nothing else (a
  // FIFO, a device, a socket or a folder is refused without waiting).
  virtual int OpenExisting(std::string_view dosName, FileHandle& handle) = 0;
  // For reading only, read-only files included, for a program that only
  // looks: a regular file or a folder (for its lock).
  virtual int OpenForReading(std::string_view dosName, FileHandle& handle) = 0;
  // An existing file that is written where it stands (a log), for reading
  // and writing: as OpenExisting, but a device or a pipe is taken as it is,
  // as an output is.
  virtual int OpenForAppending(std::string_view dosName, FileHandle& handle) = 0;
  // Waits for the one exclusive advisory lock on the file; it ends with the
  // handle's close.
  virtual int LockFile(FileHandle handle) = 0;
  // Takes that lock only if no one holds it: 0, EWOULDBLOCK when another
  // holds it, or the host's error.
  virtual int TryLockFile(FileHandle handle) = 0;
  // Opens, or makes, the lock file `name` of the folder `dosFolder`: a
  // regular file of the user's own that no one else may open (0600), never
  // through a symbolic link at its name. kErrorNotOwnFile, kErrorIsLink or
  // the kind refusals when what stands there is not that. 0 and no handle
  // (kNoFile) where none is there and none can be made (a folder the user
  // may not write, a read-only file system), since nothing can be written
  // there either.
  virtual int OpenOwnLockFile(std::string_view dosFolder, std::string_view name,
                              FileHandle& handle) = 0;
  virtual int CreateFile(std::string_view dosName, FileHandle& handle) = 0;  // replace
  // Bytes moved, or -errno.
  virtual long ReadFile(FileHandle handle, void* buffer, std::size_t count) = 0;
  virtual long WriteFile(FileHandle handle, const void* buffer, std::size_t count) = 0;
  virtual int FileSize(FileHandle handle, std::int64_t& size) = 0;
  virtual int SeekFile(FileHandle handle, std::int64_t offset) = 0;
  virtual int TruncateFile(FileHandle handle, std::int64_t size) = 0;
  virtual int SyncFile(FileHandle handle) = 0;
  virtual int CloseFile(FileHandle handle) = 0;
  // DOS attribute bits of a name (kAttr...), or an error for a missing one.
  virtual int FileAttributes(std::string_view dosName, std::uint8_t& attributes) = 0;
  // Replacing a file whole: BeginReplace opens a new file in the target's
  // folder (refused with EACCES when the target exists and is read-only, or
  // with kErrorForeignLink when it is a symbolic link of another user);
  // CommitReplace gives it the target's owner, ACL, extended attributes and
  // permission bits, flushes it and renames it over the target in one step
  // (kErrorAttributesNotKept, the target untouched, when the attributes
  // cannot be carried over); AbortReplace removes it. A file without a name is used where the file
  // system allows it (OpenUnnamedFile), so that a killed run leaves nothing.
  virtual int BeginReplace(std::string_view dosName, ReplaceJob& job) = 0;
  virtual int CommitReplace(ReplaceJob& job) = 0;
  virtual void AbortReplace(ReplaceJob& job) = 0;
  // A new file in `folder` (a host path) that has no name yet.
  virtual int OpenUnnamedFile(const std::string& folder, FileHandle& handle) = 0;
  // Checked before anything is written; `input` may be kNoFile.
  virtual OutputNameRisk CheckOutputName(std::string_view dosName, FileHandle input) = 0;
  // Whether two names give one existing file (the same device and inode).
  virtual bool SameFile(std::string_view dosName, std::string_view otherDosName) = 0;
  // The permission bits (07777) of the file a name gives.
  virtual int PermissionBits(std::string_view dosName, unsigned& bits) = 0;
  // The host path for a DOS name, or nullopt when its drive does not exist.
  virtual std::optional<std::string> HostPath(std::string_view dosName) = 0;
  // The host path of a name to be opened and run: 0, ENOENT when its drive
  // does not exist, kErrorAmbiguousName or kErrorRelativeDrive.
  virtual int ResolveName(std::string_view dosName, std::string& hostPath);
  // The host folder of drive X: ($QUIRN_DRIVE_X; C: is / without it).
  virtual std::optional<std::string> DriveRoot(char drive) = 0;
  // While `cache` is set (nullptr ends it), name lookups may answer from
  // what they read before in the run instead of reading each folder again.
  // A platform without host files ignores it.
  virtual void KeepNameLookups(NameCache* cache);

 private:
  bool leaving_ = false;
  std::string heldLines_;
};

}  // namespace quirn
