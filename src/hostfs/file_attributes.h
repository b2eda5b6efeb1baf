// The extended attributes of a replaced file: the mark that a new file
// carries from its start until it has taken its target's name, so that the
// sweep of what killed runs left can tell such a file from anyone else's,
// and the copy of the old file's access ACL and other attributes onto the
// new one.
#pragma once

#include <string>

namespace quirn::host_rules {

// The mark: a user attribute, which only the file's owner (or root) can set.
inline constexpr char kPendingMark[] = "user.quirn.pending";

// Sets the mark on the new file open as `fd`; false where the file system
// takes no user attributes (the file is then never taken for a leftover).
bool MarkPending(int fd);
bool IsMarkedPending(int fd);
// Removes it from the file, which has its target's name by now.
void UnmarkPending(int fd);

// Gives the new file open as `to` every extended attribute of the file at
// `from` (the access ACL, system.posix_acl_access, among them), but the
// mark; an access ACL that the new file took from its folder and the old
// one lacks is removed. 0, or kErrorAttributesNotKept when one cannot be
// read or set. A file system without extended attributes has none to copy.
int CarryAttributes(const std::string& from, int to);

}  // namespace quirn::host_rules
