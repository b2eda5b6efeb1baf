#include "cli/program_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quirn {

// WriteOut returns 0 on success; any other value becomes the number of the run-time error.
void PutOut(Platform& platform, std::string_view text, std::string_view location) {
  if (int error = platform.WriteOut(text); error != 0) platform.RuntimeError(error, location);
}

void PutErr(Platform& platform, std::string_view text, std::string_view location) {
  if (int error = platform.WriteErr(text); error != 0) platform.RuntimeError(error, location);
}

ProgramStep Failure(Platform& platform, std::string_view message, std::string_view location) {
  PutErr(platform, message, location);
  PutErr(platform, "\n\n", location);
  platform.WriteHeldLines();
  return EndRun(1);
}

namespace {

// The drive letter of "X:..." in upper case, or 0.
char DriveOf(std::string_view dosName) {
  // The length is tested before the second character is read. "e:\ORDERS.CMD" gives 'E'; "1:x"
  // gives 0, since a digit is no drive.
  if (dosName.size() < 2 || dosName[1] != ':') return 0;
  // isalpha and toupper are undefined for negative values, which a plain char above 0x7f can have.
  const auto letter = static_cast<unsigned char>(dosName[0]);
  return std::isalpha(letter) ? static_cast<char>(std::toupper(letter)) : 0;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Only its owner (or root) can change a file's permission bits.
bool MayChmod(const struct stat& st) {
  const uid_t user = ::geteuid();
  return user == 0 || st.st_uid == user;
}

bool IsReadOnlyFile(const struct stat& st, const std::string& hostPath) {
  // Root passes access() even when no write bit is set, so the mode bits are looked at first;
  // access() then covers files that are writable for somebody, but not for this user.
  return (st.st_mode & 0222) == 0 || ::access(hostPath.c_str(), W_OK) != 0;
}

// Gives nullptr for a regular file, which tells Explain to go on to the error code.
const char* KindWords(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  return nullptr;
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

struct Explanation {
  std::string reason;
  std::string advice;  // "; "-separated
  void Advise(std::string_view text) {
    // An empty text, such as a hint that was not given, must leave no stray "; " behind.
    if (text.empty()) return;
    if (!advice.empty()) advice += "; ";
    advice += text;
  }
};

// Where the drive of a DOS name lies on this host.
void AdviseDrive(Platform& platform, char drive, Explanation& e) {
  if (drive == 0) return;
  const std::string variable = std::string("QUIRN_DRIVE_") + drive;
  const std::optional<std::string> set = platform.GetEnv(variable);
  const std::optional<std::string> root = platform.DriveRoot(drive);
  // A variable that is set but empty counts as not set, so the second wording is used for it.
  if (set && !set->empty()) {
    e.Advise(std::string(1, drive) + ": is " + *root + " here (" + variable + ")");
  } else if (root) {
    e.Advise(std::string(1, drive) + ": is " + *root + " here unless " + variable + " is set");
  }
}

void AdviseMissing(Platform& platform, const PathReport& r, const std::string& host,
                   Explanation& e) {
  const std::string folder = FolderOf(host);
  struct stat st;
  // With kWriteIn the name is itself the folder, so its parent is not spoken of. For
  // "no/where/out" the advice names "no/where" in its host form.
  if (r.use != FileUse::kWriteIn && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    e.Advise("the folder " + folder + " does not exist");
  }
  AdviseDrive(platform, DriveOf(r.dosName), e);
}

void AdviseFolderWrite(const std::string& folder, Explanation& e) {
  struct stat st;
  // Making a file in a folder takes both write and search permission. Nothing is said when the
  // folder has both or cannot be looked at.
  if (::stat(folder.c_str(), &st) != 0 || ::access(folder.c_str(), W_OK | X_OK) == 0) return;
  if (MayChmod(st)) {
    e.Advise("you may not write in the folder " + folder + ": chmod u+w " + folder +
             " gives you the right");
  } else {
    e.Advise("the folder " + folder + " is another user's and you may not write in it");
  }
}

// Looks for the cause of EACCES or EPERM from the file outwards: first the way to it, then its
// write and read permission, last its folder. The first cause found on an existing file ends the
// search, so the user gets one remedy.
void AdviseDenied(const PathReport& r, const std::string& host, Explanation& e) {
  struct stat st;
  if (r.use == FileUse::kWriteIn) {
    AdviseFolderWrite(host, e);
    return;
  }
  if (::stat(host.c_str(), &st) != 0) {
    // errno still belongs to the stat above; AdviseFolderWrite makes system calls of its own, so
    // this test has to come before it.
    if (errno == EACCES) e.Advise("a folder on the way to it may not be entered");
    if (r.use == FileUse::kCreate) AdviseFolderWrite(FolderOf(host), e);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  const bool wantsWrite = r.use != FileUse::kRead;
  if (wantsWrite && IsReadOnlyFile(st, host)) {
    // A reason given by the caller stays; only the advice is added to it.
    if (r.reason.empty()) e.reason = "is read-only";
    std::string advice;
    if (r.use == FileUse::kOpen)
      advice = std::string(r.program) + " opens it for reading and writing: ";
    advice += MayChmod(st) ? "chmod u+w " + host + " makes it writable"
                           : "it is another user's; a copy of your own will do";
    e.Advise(advice);
    return;
  }
  if (::access(host.c_str(), R_OK) != 0) {
    e.Advise(MayChmod(st) ? "chmod u+r " + host + " makes it readable"
                          : "it is another user's and you may not read it");
    return;
  }
  // The file itself can be read and written here, so what refused its replacement is looked for in
  // the folder.
  if (r.use == FileUse::kCreate) AdviseFolderWrite(FolderOf(host), e);
}

// The caller's reason comes first, then the kind of thing found at the name, then the words for
// the errno.
Explanation Explain(Platform& platform, const PathReport& r) {
  Explanation e;
  const std::optional<std::string> host = platform.HostPath(r.dosName);
  if (!host) {
    const char drive = DriveOf(r.dosName);
    e.reason = r.reason.empty() ? "drive " + std::string(1, drive) + ": is not set"
                                : std::string(r.reason);
    e.Advise("set QUIRN_DRIVE_" + std::string(1, drive) + " to a folder");
    e.Advise(r.hint);
    return e;
  }
  if (!r.reason.empty()) {
    e.reason = r.reason;
  } else if (r.error != 0) {
    e.reason = FileErrorText(r.error);
  }
  // A link of another user, or attributes that could not be kept: the file
  // layer's words say it all, and a look through the link would tell of a
  // file the user was not to learn of.
  if (r.error == kErrorForeignLink || r.error == kErrorForeignLinkOnTheWay ||
      r.error == kErrorAttributesNotKept) {
    e.Advise(r.hint);
    return e;
  }
  struct stat st;
  const bool exists = ::stat(host->c_str(), &st) == 0;
  // For kWriteIn a folder is what the caller wanted, so its kind is no reason.
  const char* kind = exists && r.use != FileUse::kWriteIn ? KindWords(st) : nullptr;
  if (kind != nullptr) {
    // The kind replaces the errno's words, which would mislead: a FIFO that fails with ENXIO is
    // reported as a FIFO. No other advice but the hint follows.
    if (r.reason.empty()) e.reason = kind;
  } else if (r.error == ENOENT || r.error == ENOTDIR) {
    AdviseMissing(platform, r, *host, e);
  } else if (IsPermissionError(r.error)) {
    AdviseDenied(r, *host, e);
  } else if (r.error == EROFS && r.use == FileUse::kOpen) {
    e.Advise(std::string(r.program) + " opens it for reading and writing");
  }
  e.Advise(r.hint);
  return e;
}

// A name's control bytes as visible escapes (\x1b): a name could otherwise
// move the cursor, recolour or retitle the terminal that shows the line.
std::string Visible(std::string_view name) {
  std::string shown;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. Byte 0x1b splits into 1 and
    // 11, which gives \x1b.
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string ShownPath(Platform& platform, std::string_view dosName) {
  const std::optional<std::string> host = platform.HostPath(dosName);
  if (!host) return Visible(dosName);
  // A drive is the one part of a DOS name that a user cannot read as a
  // host path; a backslash, such as the one the home rule adds, can.
  if (DriveOf(dosName) != 0) return Visible(dosName) + " (" + Visible(*host) + ")";
  return Visible(*host);
}

std::string PathReportLine(Platform& platform, const PathReport& report) {
  const Explanation e = Explain(platform, report);
  std::string line(report.program);
  line += ": ";
  line += ShownPath(platform, report.dosName);
  line += ": ";
  if (!report.what.empty()) {
    line += report.what;
    // The colon is written only when a reason follows, so "what" can stand alone.
    if (!e.reason.empty()) line += ": ";
  }
  line += e.reason;
  if (!e.advice.empty()) line += "; " + e.advice;
  // The path was escaped once already; a second pass leaves it alone, because an escape consists
  // of printable characters and the backslash is not escaped.
  return Visible(line);  // the advice names paths too
}

void ReportPathError(Platform& platform, const PathReport& report) {
  PutErr(platform, PathReportLine(platform, report) + "\n");
}

ProgramStep Failure(Platform& platform, std::string_view message, const PathReport& report) {
  // The DOS text whole, its empty line included, as a script that reads it
  // expects; the line of this host after it.
  PutErr(platform, std::string(message) + "\n\n" + PathReportLine(platform, report) + "\n");
  platform.WriteHeldLines();
  return EndRun(1);
}

void StopWithReason(Platform& platform, int error, std::string_view location,
                    const PathReport& report) {
  const std::string line = PathReportLine(platform, report);
  const int number = SystemErrorOf(error);
  platform.WriteErr(RuntimeErrorText(number, location) + line + "\n");
  platform.WriteHeldLines();
  platform.Exit(number);
  std::abort();  // Exit never returns
}

}  // namespace quirn
