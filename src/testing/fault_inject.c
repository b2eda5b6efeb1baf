/* A preloaded library for tests: fails or kills the process at the Nth call
 * of one kind of file operation, so that a test can see what a program leaves
 * behind when the disk fills up, the device errs, or the machine stops.
 *
 * Set by the environment:
 *   QUIRN_FAULT_CALL   write | fsync | rename | close | create | link |
 *                      setxattr | listxattr
 *                      (create: open and openat with O_CREAT or O_TMPFILE,
 *                      creat, and the mkstemp family; setxattr: fsetxattr,
 *                      setxattr, lsetxattr; listxattr: flistxattr,
 *                      listxattr, llistxattr)
 *   QUIRN_FAULT_N      the call to act on, counted from 1
 *   QUIRN_FAULT_MODE   fail (default): that call fails, and so does every later
 *                      call of the kind, as on a full disk; once: that call
 *                      alone fails, as on a passing fault; short: that write
 *                      takes less than asked, every later one fails;
 *                      kill-before / kill-after: SIGKILL before or after it
 *   QUIRN_FAULT_ERRNO  ENOSPC (default) or EIO
 *   QUIRN_FAULT_UNDER  only files under this folder count (default: all but
 *                      the standard streams, which never count)
 *   QUIRN_FAULT_REPORT a file created when the fault is reached, so that a
 *                      test knows when N went past the last call
 *
 * The hooks allocate nothing: the settings are read once at load, and the
 * real functions are looked up then, with dlsym(RTLD_NEXT).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Replaces the C library's file calls with hooks that can fail, shorten or kill at a chosen call.
   Each hook first finds out whether its file is of interest, by descriptor or by path, and hands
   that to Count, whose verdict tells it to refuse, to write less, to make the real call, or to
   make it and then die. The settings and the running count live in g, shared by the whole process;
   a forked child goes on with its own copy. The constructor fills the real_ pointers first and
   sets g.ready last, and until then calls pass through uncounted. */
enum Kind { kNone, kWrite, kFsync, kRename, kClose, kCreate, kLink, kSetXattr, kListXattr };
enum Mode { kFail, kOnce, kShort, kKillBefore, kKillAfter };

/* Zero at load, so a hook called before the constructor sees ready == 0 and lets the call through. */
static struct {
  int ready;
  enum Kind kind;
  enum Mode mode;
  long target;
  int error;
  /* Counted calls so far; it stops at target, because Count no longer adds once the fault is
     reached. */
  long seen;
  /* Set at the Nth call and never cleared; the mode then decides what later calls of the kind get. */
  int reached;
  /* Without trailing slashes; empty means that there is no folder filter. */
  char under[4096];
  size_t underLength;
  char report[4096];
} g;

/* The next definitions after this library's own, reached through pointers so that a hook does not
   call itself. They are NULL until LookUpAll has run. */
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void*, size_t, off_t);
static ssize_t (*real_writev)(int, const struct iovec*, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_close)(int);
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real_creat)(const char*, mode_t);
static int (*real_mkstemp)(char*);
static int (*real_mkostemp)(char*, int);
static int (*real_mkstemps)(char*, int);
static int (*real_mkostemps)(char*, int, int);
static int (*real_link)(const char*, const char*);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_fsetxattr)(int, const char*, const void*, size_t, int);
static int (*real_setxattr)(const char*, const char*, const void*, size_t, int);
static int (*real_lsetxattr)(const char*, const char*, const void*, size_t, int);
static ssize_t (*real_flistxattr)(int, char*, size_t);
static ssize_t (*real_listxattr)(const char*, char*, size_t);
static ssize_t (*real_llistxattr)(const char*, char*, size_t);

/* The cast takes its type from the pointer's own declaration, so one macro serves every signature. */
#define LOOK_UP(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)

/* Runs from the constructor, or earlier from a hook that finds its pointer NULL; a second run
   merely stores the pointers again. */
static void LookUpAll(void) {
  LOOK_UP(write);
  LOOK_UP(pwrite);
  LOOK_UP(pwrite64);
  LOOK_UP(writev);
  LOOK_UP(fsync);
  LOOK_UP(fdatasync);
  LOOK_UP(rename);
  LOOK_UP(renameat);
  LOOK_UP(renameat2);
  LOOK_UP(close);
  LOOK_UP(open);
  LOOK_UP(open64);
  LOOK_UP(openat);
  LOOK_UP(openat64);
  LOOK_UP(creat);
  LOOK_UP(mkstemp);
  LOOK_UP(mkostemp);
  LOOK_UP(mkstemps);
  LOOK_UP(mkostemps);
  LOOK_UP(link);
  LOOK_UP(linkat);
  LOOK_UP(fsetxattr);
  LOOK_UP(setxattr);
  LOOK_UP(lsetxattr);
  LOOK_UP(flistxattr);
  LOOK_UP(listxattr);
  LOOK_UP(llistxattr);
}

/* An absent or unknown name gives kNone, which no hook passes to Count, so nothing is then
   counted. */
static enum Kind KindNamed(const char* name) {
  if (name == NULL) return kNone;
  if (strcmp(name, "write") == 0) return kWrite;
  if (strcmp(name, "fsync") == 0) return kFsync;
  if (strcmp(name, "rename") == 0) return kRename;
  if (strcmp(name, "close") == 0) return kClose;
  if (strcmp(name, "create") == 0) return kCreate;
  if (strcmp(name, "link") == 0) return kLink;
  if (strcmp(name, "setxattr") == 0) return kSetXattr;
  if (strcmp(name, "listxattr") == 0) return kListXattr;
  return kNone;
}

/* Copies the whole value or nothing: with a capacity of 4096, a value of 4095 characters fits and
   a longer one leaves the setting empty, as if it were not set. */
static void CopySetting(const char* name, char* into, size_t capacity) {
  const char* value = getenv(name);
  into[0] = '\0';
  if (value == NULL) return;
  size_t length = strlen(value);
  if (length >= capacity) return;
  memcpy(into, value, length + 1);
}

__attribute__((constructor)) static void ReadSettings(void) {
  LookUpAll();
  g.kind = KindNamed(getenv("QUIRN_FAULT_CALL"));
  const char* n = getenv("QUIRN_FAULT_N");
  /* Text that is not a number gives 0, which switches the faults off below. */
  g.target = n != NULL ? strtol(n, NULL, 10) : 0;
  const char* mode = getenv("QUIRN_FAULT_MODE");
  /* An unknown mode name stays at fail. */
  g.mode = kFail;
  if (mode != NULL && strcmp(mode, "once") == 0) g.mode = kOnce;
  if (mode != NULL && strcmp(mode, "short") == 0) g.mode = kShort;
  if (mode != NULL && strcmp(mode, "kill-before") == 0) g.mode = kKillBefore;
  if (mode != NULL && strcmp(mode, "kill-after") == 0) g.mode = kKillAfter;
  const char* error = getenv("QUIRN_FAULT_ERRNO");
  g.error = (error != NULL && strcmp(error, "EIO") == 0) ? EIO : ENOSPC;
  CopySetting("QUIRN_FAULT_UNDER", g.under, sizeof g.under);
  /* Trailing slashes are cut off next, since Under looks for the slash right after the prefix:
     "/tmp/a//" becomes "/tmp/a". */
  g.underLength = strlen(g.under);
  while (g.underLength > 1 && g.under[g.underLength - 1] == '/') g.under[--g.underLength] = '\0';
  CopySetting("QUIRN_FAULT_REPORT", g.report, sizeof g.report);
  if (g.target < 1) g.kind = kNone;
  /* Last, once every setting that Count reads is in place. */
  g.ready = 1;
}

/* Matches whole path components: "/tmp/a" covers "/tmp/a" and "/tmp/a/x" but not "/tmp/ab". It
   compares text only and resolves no symbolic links or "..". */
static int Under(const char* path) {
  if (g.underLength == 0) return 1;
  if (strncmp(path, g.under, g.underLength) != 0) return 0;
  return path[g.underLength] == '\0' || path[g.underLength] == '/';
}

/* The folder or file that a descriptor stands for, as /proc shows it. */
static int DescriptorUnder(int fd) {
  if (g.underLength == 0) return 1;
  /* The path is put together by hand, so that nothing on the way can allocate. */
  char link[64] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  unsigned value = (unsigned)fd;
  /* The digits come out last first, 12 as '2' then '1', and are copied back in reverse. The do
     loop gives descriptor 0 its one digit. */
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = strlen(link);
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  char target[4096];
  /* readlink adds no terminator, so one byte is kept free for it. */
  ssize_t length = readlink(link, target, sizeof target - 1);
  /* A descriptor that is not open has no entry and does not count; the real call then reports the
     error. */
  if (length < 0) return 0;
  target[length] = '\0';
  return Under(target);
}

/* An absolute path is judged by itself, a relative one by the folder it starts from, without being
   joined to it: "x" opened from /tmp/a is judged as "/tmp/a". */
static int PathUnder(int dirfd, const char* path) {
  if (g.underLength == 0) return 1;
  if (path == NULL) return 0;
  if (path[0] == '/') return Under(path);
  if (dirfd != AT_FDCWD) return DescriptorUnder(dirfd);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) return 0;
  return Under(cwd);
}

/* SIGKILL cannot be caught, so no handler, exit function or buffer flush runs, much as when the
   machine stops. */
static void Stop(void) {
  syscall(SYS_kill, (long)getpid(), (long)SIGKILL);
  /* Keeps the caller from going on, should the signal take a moment to arrive. */
  for (;;) pause();
}

static void NoteReached(void) {
  if (g.reached) return;
  g.reached = 1;
  /* Goes through the real functions, so that making the report is neither counted nor refused. */
  if (g.report[0] != '\0' && real_open != NULL) {
    int fd = real_open(g.report, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && real_close != NULL) real_close(fd);
  }
}

/* What a counted call does. */
enum Verdict { kGo, kRefuse, kShorten, kStopAfter };

/* With N = 3, calls 1 and 2 go through and call 3 gets the fault. From call 4 on, fail and short
   refuse, while once lets the calls through. Calls of another kind, or on files that do not count,
   leave the number unchanged. */
static enum Verdict Count(enum Kind kind, int counts) {
  if (!g.ready || kind != g.kind || !counts) return kGo;
  /* Tested before the count goes up: a fault that lasts must also catch the calls after the Nth. */
  if (g.reached && (g.mode == kFail || g.mode == kShort)) return kRefuse;
  if (g.reached) return kGo;
  if (++g.seen < g.target) return kGo;
  /* Before the switch, because Stop does not return: a kill leaves the report file too. */
  NoteReached();
  switch (g.mode) {
    case kFail:
    case kOnce: return kRefuse;
    /* Only a write can be cut short; for the other kinds, short acts like fail. */
    case kShort: return kind == kWrite ? kShorten : kRefuse;
    case kKillBefore: Stop(); return kGo;
    /* The hook has to make the real call first and then call Stop itself. */
    case kKillAfter: return kStopAfter;
  }
  return kGo;
}

/* Returns from the hook that uses it; -1 is the failure value of each hooked call. The do-while
   makes it a single statement after an if. */
#define REFUSE()     \
  do {               \
    errno = g.error; \
    return -1;       \
  } while (0)

/* The standard streams and negative descriptors are ruled out first, without a look into /proc. */
static int CountsFd(int fd) { return fd > 2 && DescriptorUnder(fd); }

/* Rounds down: 100 gives 50 and 3 gives 1. Callers refuse lengths of 0 and 1 beforehand, so a
   shortened write asks for at least one byte and for less than was given. */
static size_t Shortened(size_t count) { return count > 1 ? count / 2 : count; }

ssize_t write(int fd, const void* buffer, size_t count) {
  /* Another library's constructor may write before this library's own has run. */
  if (real_write == NULL) LookUpAll();
  enum Verdict v = Count(kWrite, CountsFd(fd));
  if (v == kRefuse) REFUSE();
  if (v == kShorten) {
    /* A one-byte write cannot be short: it fails instead. */
    if (count <= 1) REFUSE();
    /* The caller sees a partial write, such as 5 of 10 bytes, and its attempt to write the rest is
       refused. */
    count = Shortened(count);
  }
  ssize_t result = real_write(fd, buffer, count);
  /* The bytes have been handed to the kernel, but the program never learns the result. */
  if (v == kStopAfter) Stop();
  return result;
}

/* Shares the count with write, pwrite64 and writev: N numbers the calls of all four together. */
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (real_pwrite == NULL) LookUpAll();
  enum Verdict v = Count(kWrite, CountsFd(fd));
  if (v == kRefuse) REFUSE();
  if (v == kShorten) {
    if (count <= 1) REFUSE();
    count = Shortened(count);
  }
  ssize_t result = real_pwrite(fd, buffer, count, offset);
  if (v == kStopAfter) Stop();
  return result;
}

/* A symbol of its own in the C library, used by programs built for 64-bit file offsets, so it
   needs its own hook. */
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  if (real_pwrite64 == NULL) LookUpAll();
  enum Verdict v = Count(kWrite, CountsFd(fd));
  if (v == kRefuse) REFUSE();
  if (v == kShorten) {
    if (count <= 1) REFUSE();
    count = Shortened(count);
  }
  ssize_t result = real_pwrite64(fd, buffer, count, offset);
  if (v == kStopAfter) Stop();
  return result;
}

ssize_t writev(int fd, const struct iovec* parts, int partCount) {
  if (real_writev == NULL) LookUpAll();
  enum Verdict v = Count(kWrite, CountsFd(fd));
  if (v == kRefuse) REFUSE();
  ssize_t result;
  /* parts[0] may be read only when there is a part; an empty list goes to the real call as it is. */
  if (v == kShorten && partCount > 0) {
    /* Short: half of the first part only. */
    if (parts[0].iov_len <= 1) REFUSE();
    /* For parts of 100 and 50 bytes this writes 50 of the 150, through real_write so that it is
       not counted a second time. */
    result = real_write(fd, parts[0].iov_base, Shortened(parts[0].iov_len));
  } else {
    result = real_writev(fd, parts, partCount);
  }
  if (v == kStopAfter) Stop();
  return result;
}

int fsync(int fd) {
  if (real_fsync == NULL) LookUpAll();
  enum Verdict v = Count(kFsync, CountsFd(fd));
  /* Count gives kShorten for writes alone; here it is treated as a refusal so that each verdict
     has an outcome. */
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_fsync(fd);
  if (v == kStopAfter) Stop();
  return result;
}

int fdatasync(int fd) {
  if (real_fdatasync == NULL) LookUpAll();
  /* Counted together with fsync, so a program may use either and N still means the same step. */
  enum Verdict v = Count(kFsync, CountsFd(fd));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_fdatasync(fd);
  if (v == kStopAfter) Stop();
  return result;
}

int close(int fd) {
  if (real_close == NULL) LookUpAll();
  /* Must come before the real close: afterwards /proc no longer shows which file the descriptor
     stood for. */
  enum Verdict v = Count(kClose, CountsFd(fd));
  if (v == kRefuse || v == kShorten) {
    /* As after a failed close on Linux, the descriptor is gone all the same. */
    real_close(fd);
    REFUSE();
  }
  int result = real_close(fd);
  if (v == kStopAfter) Stop();
  return result;
}

int rename(const char* from, const char* to) {
  if (real_rename == NULL) LookUpAll();
  /* The destination decides: moving a file into the folder counts, moving one out of it does not. */
  enum Verdict v = Count(kRename, PathUnder(AT_FDCWD, to));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_rename(from, to);
  if (v == kStopAfter) Stop();
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (real_renameat == NULL) LookUpAll();
  /* A relative destination is judged by toDir, not by the current folder. */
  enum Verdict v = Count(kRename, PathUnder(toDir, to));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_renameat(fromDir, from, toDir, to);
  if (v == kStopAfter) Stop();
  return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (real_renameat2 == NULL) LookUpAll();
  /* The flags play no part in the count; they just pass to the real call. */
  enum Verdict v = Count(kRename, PathUnder(toDir, to));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_renameat2(fromDir, from, toDir, to, flags);
  if (v == kStopAfter) Stop();
  return result;
}

int link(const char* from, const char* to) {
  if (real_link == NULL) LookUpAll();
  /* Judged by the new name, since that is the folder in which an entry appears. */
  enum Verdict v = Count(kLink, PathUnder(AT_FDCWD, to));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_link(from, to);
  if (v == kStopAfter) Stop();
  return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (real_linkat == NULL) LookUpAll();
  /* Also counts the step that gives a name to a file opened with O_TMPFILE, which is done with
     linkat. */
  enum Verdict v = Count(kLink, PathUnder(toDir, to));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_linkat(fromDir, from, toDir, to, flags);
  if (v == kStopAfter) Stop();
  return result;
}

/* The extended attributes: a failed call fails as the file system would. */
#define XATTR_HOOK(real, kind, counts, call)     \
  do {                                           \
    if (real == NULL) LookUpAll();               \
    enum Verdict v = Count(kind, counts);        \
    if (v == kRefuse || v == kShorten) REFUSE(); \
    __typeof__(call) result = (call);            \
    if (v == kStopAfter) Stop();                 \
    return result;                               \
  } while (0)

/* XATTR_HOOK is the whole body, return included. Its last argument is pasted in as text:
   __typeof__ only takes the type, so the real call is made once, after the verdict. */
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  XATTR_HOOK(real_fsetxattr, kSetXattr, CountsFd(fd), real_fsetxattr(fd, name, value, size, flags));
}
int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  XATTR_HOOK(real_setxattr, kSetXattr, PathUnder(AT_FDCWD, path),
             real_setxattr(path, name, value, size, flags));
}
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  XATTR_HOOK(real_lsetxattr, kSetXattr, PathUnder(AT_FDCWD, path),
             real_lsetxattr(path, name, value, size, flags));
}
/* The size is not looked at: a call with size 0, which only asks how much room the list needs,
   counts like any other. */
ssize_t flistxattr(int fd, char* list, size_t size) {
  XATTR_HOOK(real_flistxattr, kListXattr, CountsFd(fd), real_flistxattr(fd, list, size));
}
ssize_t listxattr(const char* path, char* list, size_t size) {
  XATTR_HOOK(real_listxattr, kListXattr, PathUnder(AT_FDCWD, path),
             real_listxattr(path, list, size));
}
ssize_t llistxattr(const char* path, char* list, size_t size) {
  XATTR_HOOK(real_llistxattr, kListXattr, PathUnder(AT_FDCWD, path),
             real_llistxattr(path, list, size));
}

/* On Linux O_TMPFILE includes the O_DIRECTORY bit, so all its bits must be set; otherwise opening
   a folder would count as creating a file. */
static int Creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* The caller passes a mode only when the flags ask for a file to be made; reading an argument that
   was not passed is undefined, so 0 stands in for it. */
static mode_t ModeArgument(int flags, va_list arguments) {
  return Creates(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

/* The flags are tested first, so a plain open needs no path check. They alone decide: O_CREAT on a
   file that already exists counts too. */
#define OPEN_HOOK(call, dirfd, path, flags)                                    \
  do {                                                                         \
    enum Verdict v = Count(kCreate, Creates(flags) && PathUnder(dirfd, path)); \
    if (v == kRefuse || v == kShorten) REFUSE();                               \
    int result = (call);                                                       \
    if (v == kStopAfter) Stop();                                               \
    return result;                                                             \
  } while (0)

int open(const char* path, int flags, ...) {
  if (real_open == NULL) LookUpAll();
  va_list arguments;
  va_start(arguments, flags);
  /* Read before the hook body, which returns from the function and so must come after va_end. */
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  OPEN_HOOK(real_open(path, flags, mode), AT_FDCWD, path, flags);
}

/* Has its own real function but the same kind, so N runs on across open, open64, openat and
   openat64. */
int open64(const char* path, int flags, ...) {
  if (real_open64 == NULL) LookUpAll();
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  OPEN_HOOK(real_open64(path, flags, mode), AT_FDCWD, path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
  if (real_openat == NULL) LookUpAll();
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  /* dirfd goes to the check as well, so that a relative path is judged by the folder it is opened
     from. */
  OPEN_HOOK(real_openat(dirfd, path, flags, mode), dirfd, path, flags);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  if (real_openat64 == NULL) LookUpAll();
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  OPEN_HOOK(real_openat64(dirfd, path, flags, mode), dirfd, path, flags);
}

/* The checked forms that _FORTIFY_SOURCE calls when no mode is given. */
int __open_2(const char* path, int flags) { return open(path, flags); }
/* These go through the hooks above rather than the real functions, so each such call is counted
   once. */
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

int creat(const char* path, mode_t mode) {
  if (real_creat == NULL) LookUpAll();
  /* creat has no flags to test, as it always asks for a file. */
  enum Verdict v = Count(kCreate, PathUnder(AT_FDCWD, path));
  if (v == kRefuse || v == kShorten) REFUSE();
  int result = real_creat(path, mode);
  if (v == kStopAfter) Stop();
  return result;
}

int creat64(const char* path, mode_t mode) { return creat(path, mode); }

/* The mkstemp family opens inside the C library, out of the hooks' reach. */
#define TEMPORARY_HOOK(call, template_)                              \
  do {                                                               \
    if (real_mkostemps == NULL) LookUpAll();                         \
    enum Verdict v = Count(kCreate, PathUnder(AT_FDCWD, template_)); \
    if (v == kRefuse || v == kShorten) REFUSE();                     \
    int result = (call);                                             \
    if (v == kStopAfter) Stop();                                     \
    return result;                                                   \
  } while (0)

/* LookUpAll fills all the pointers in one go, so TEMPORARY_HOOK tests just one of them. The path
   is judged before its XXXXXX is replaced, and a refused call leaves the template as it was. */
int mkstemp(char* template_) { TEMPORARY_HOOK(real_mkstemp(template_), template_); }
int mkostemp(char* template_, int flags) {
  TEMPORARY_HOOK(real_mkostemp(template_, flags), template_);
}
/* suffix is the length of the text after XXXXXX; it has no bearing on the folder check. */
int mkstemps(char* template_, int suffix) {
  TEMPORARY_HOOK(real_mkstemps(template_, suffix), template_);
}
int mkostemps(char* template_, int suffix, int flags) {
  TEMPORARY_HOOK(real_mkostemps(template_, suffix, flags), template_);
}
/* The 64-bit names lead to the hooks above, which do the counting. */
int mkstemp64(char* template_) { return mkstemp(template_); }
int mkostemp64(char* template_, int flags) { return mkostemp(template_, flags); }
