// POSIX access ACLs for tests (libacl, as setfacl would write them): an entry
// that lets one more user or group write a file or folder, and the ACL taken
// back to what the mode says.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace korvain::test {

// Adds (or replaces) a named entry of `tag` (ACL_USER or ACL_GROUP) for `id`
// with `perms` ("rwx", "r-x", ...) to the access ACL of `path`.  With
// `maskWrites` the mask is computed from the entries (as setfacl does, so
// the entry's write counts); without it the mask grants read and execute
// only.  False when the ACL cannot be written (no ACL support).
inline bool AddAclEntry(const std::string& path, acl_tag_t tag, unsigned id,
                        const char* perms = "rwx", bool maskWrites = true) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return false;
  acl_entry_t entry;
  bool ok = acl_create_entry(&acl, &entry) == 0 && acl_set_tag_type(entry, tag) == 0 &&
            acl_set_qualifier(entry, &id) == 0;
  acl_permset_t set;
  if (ok && acl_get_permset(entry, &set) == 0) {
    acl_clear_perms(set);
    const std::string p = perms;
    if (p.find('r') != std::string::npos) acl_add_perm(set, ACL_READ);
    if (p.find('w') != std::string::npos) acl_add_perm(set, ACL_WRITE);
    if (p.find('x') != std::string::npos) acl_add_perm(set, ACL_EXECUTE);
  } else {
    ok = false;
  }
  ok = ok && acl_calc_mask(&acl) == 0;
  if (ok && !maskWrites) {
    acl_entry_t e;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
      acl_tag_t t;
      if (acl_get_tag_type(e, &t) == 0 && t == ACL_MASK && acl_get_permset(e, &set) == 0)
        acl_delete_perm(set, ACL_WRITE);
    }
  }
  ok = ok && acl_valid(acl) == 0 && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  return ok;
}

// The access ACL of `path` back to its owner, group and other entries.
inline bool ClearAcl(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  acl_t acl = acl_from_mode(st.st_mode);
  const bool ok = acl && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  if (acl) acl_free(acl);
  return ok;
}

}  // namespace korvain::test
