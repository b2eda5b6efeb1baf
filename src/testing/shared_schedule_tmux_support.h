// For the tmux tests of programs that share one JOBS.CMD with an open
// editor: the editor started in a pane on a folder, and its status line.
#pragma once

#include <filesystem>
#include <string>

#include "testing/process_runner.h"
#include "testing/tmux_session.h"

namespace quirn::testing {

// setquirn in `pane` on the JOBS.CMD of `folder`, its list shown with
// `firstJob` on the first row. False when it did not come up.
inline bool StartEditor(TmuxSession& pane, const std::filesystem::path& folder,
                        const std::string& firstJob) {
  if (!pane.Start("env -u NO_COLOR QUIRN=" + ShellQuoted(folder.string()) + " " +
                  ShellQuoted(QuirnProgram("setquirn")))) {
    return false;
  }
  return Eventually([&] { return pane.Row(7).find(firstJob) != std::string::npos; });
}

inline bool StatusHas(const TmuxSession& pane, const std::string& text) {
  return pane.Row(25).find(text) != std::string::npos;
}

// The editor's question when JOBS.CMD changed under it.
inline constexpr const char* kChangedQuestion = "Another program changed JOBS.CMD";

}  // namespace quirn::testing
