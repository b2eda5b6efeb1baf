#include "marklog/marklog.h"

#include <cstring>
#include <string>

#include "cli/home_dir.h"

namespace quirn {

namespace {

// The words, each followed by a blank, cut after kWordsLimit bytes; true
// when something was cut.
bool AppendWords(int argc, char** argv, std::string& line) {
  std::size_t room = kWordsLimit;
  for (int i = 1; i < argc; ++i) {
    const std::size_t n = std::strlen(argv[i]);
    if (n + 1 > room) {
      line.append(argv[i], room);  // the word, or only its blank, does not fit
      return true;
    }
    line.append(argv[i], n);
    line += ' ';
    room -= n + 1;
  }
  return false;
}

}  // namespace

int RunMarklog(Platform& platform, int argc, char** argv) {
  std::string path = MakeHomeDir(platform.GetEnv("QUIRN")) + "QRN.LOG";
  QrnLog log(platform);
  // The exit code stays 0 whatever happens to the line.
  switch (OpenQrnLog(platform, path, log, kLogWaitMilliseconds)) {
    case LogAppend::kWritten: break;
    case LogAppend::kBusy:
      if (argc > 1) platform.WriteErr(LogBusyText(platform, "marklog", path, "the track mark is"));
      return 0;
    default: return 0;
  }

  Console console(platform);
  StampText stamp;
  BuildStampText(console, stamp);

  if (argc > 1) {
    std::string line(stamp.View());
    line += " - track mark : ";
    if (AppendWords(argc, argv, line)) {
      // Told even when the log then cannot take the line; the exit code stays 0.
      platform.WriteErr("marklog: the words were cut after " + std::to_string(kWordsLimit) +
                        " bytes, so that the line goes into the log whole\n");
    }
    line += "\r\n";
    // A log that cannot take the line is not reported: the exit code stays 0.
    WriteQrnLogLine(log, line);
  } else {
    // Every opening removes the mark, also when nothing is then written.
    RemoveQrnLogMark(log);
  }
  log.file.Close();
  return 0;
}

}  // namespace quirn
