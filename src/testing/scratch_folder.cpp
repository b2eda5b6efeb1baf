/*
 * Makes a private folder with mkdtemp and, on destruction, gives the owner full rights on the
 * folder and its subfolders before deleting the tree, since removal has to list and change those
 * directories.
 */
#include "testing/scratch_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace quirn::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("quirn-" + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder " << pattern;
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Deleting a file needs rights on its parent folder, not on the file, so only directories are
    // changed, each before the walk enters it. A symlink is left out because the change would
    // reach its target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

bool IsTheWritersLockFile(const std::filesystem::path& path) {
  struct stat st {};
  return path.filename() == ".quirn.lock" && ::lstat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size == 0 && (st.st_mode & 07777) == 0600;
}

}  // namespace quirn::testing
