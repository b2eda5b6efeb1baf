// A temporary folder of a test's own, removed with everything in it when
// the test is done.
#pragma once

#include <filesystem>
#include <string>

namespace quirn::testing {

// Whether `path` is the writers' lock file of a home folder as the writers
// of JOBS.CMD make it: .quirn.lock, empty, 0600. It stays once made, so a
// folder that holds it holds nothing a run left behind.
bool IsTheWritersLockFile(const std::filesystem::path& path);

class ScratchFolder {
 public:
  // "quirn-<name>-XXXXXX" in the temporary folder; a failure of the running
  // test when it cannot be made.
  explicit ScratchFolder(const std::string& name);
  // Folders that a test left without the owner's rights are removed too.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quirn::testing
