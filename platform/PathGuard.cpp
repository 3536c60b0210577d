#include "platform/PathGuard.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "platform/FileUtil.h"

namespace korvain::platform {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// The part of a script that the kernel reads for its "#!" line.
constexpr size_t kScriptLineBytes = 256;
// The only folders a "#!/usr/bin/env NAME" interpreter is looked for in.
constexpr const char* kEnvFolders[] = {"/usr/bin", "/bin"};

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

CheckedFile Refuse(GuardReason reason, std::string place) {
  GuardRefusal refusal;
  refusal.reason = reason;
  refusal.place = std::move(place);
  return CheckedFile(std::move(refusal));
}

struct AclFree {
  void operator()(acl_t acl) const { acl_free(acl); }
};

// Whether the access ACL lets anyone but root, the caller, `owner` (the
// file's owner) and a root group write: a named user or group entry, or the
// owning group's entry, granting write within the mask.  The owner's and
// others' entries are the mode's, counted there.  Null with `error` telling
// that the file system keeps no ACLs: the mode alone decides; null for any
// other reason (an ACL that could not be read) counts as letting them.
bool AclLetsOthersWrite(acl_t raw, int error, gid_t ownerGroup, uid_t owner) {
  if (!raw) return error != ENOTSUP && error != ENODATA;
  const std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree> acl(raw);
  bool maskWrites = true;  // no mask: the entries count as they stand
  bool othersWrite = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return true;
    const int writes = acl_get_perm(perms, ACL_WRITE);
    if (writes < 0) return true;
    if (tag == ACL_MASK) {
      maskWrites = writes == 1;
      continue;
    }
    if (writes == 0) continue;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void* qualifier = acl_get_qualifier(entry);
      if (!qualifier) return true;
      const bool root = tag == ACL_USER ? (*static_cast<uid_t*>(qualifier) == 0 ||
                                           *static_cast<uid_t*>(qualifier) == ::geteuid() ||
                                           *static_cast<uid_t*>(qualifier) == owner)
                                        : *static_cast<gid_t*>(qualifier) == 0;
      acl_free(qualifier);
      if (!root) othersWrite = true;
    } else if (tag == ACL_GROUP_OBJ && ownerGroup != 0) {
      othersWrite = true;
    }
  }
  return othersWrite && maskWrites;
}

// The owner, the mode and the access ACL of the file open at `fd` (an
// O_PATH descriptor's ACL is read through /proc, as fgetxattr refuses one).
// `stickyGuards`: a sticky folder passes whoever may write it.
GuardReason GuardedAt(int fd, const struct stat& st, bool pathOnly, bool stickyGuards = true) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return GuardReason::kForeignOwner;
  // In a sticky folder others cannot move or replace our entries.
  if (stickyGuards && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return GuardReason::kNone;
  if (((st.st_mode & S_IWGRP) && st.st_gid != 0) || (st.st_mode & S_IWOTH))
    return GuardReason::kOthersMayWrite;
  const acl_t acl =
      pathOnly ? acl_get_file(ProcFdPath(fd).c_str(), ACL_TYPE_ACCESS) : acl_get_fd(fd);
  return AclLetsOthersWrite(acl, errno, st.st_gid, st.st_uid) ? GuardReason::kAclLetsOthersWrite
                                                              : GuardReason::kNone;
}

bool PathOnly(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags < 0 || (flags & O_PATH) != 0;
}

std::string Join(const std::vector<std::string>& names) {
  std::string path;
  for (const auto& n : names) path += "/" + n;
  return path.empty() ? "/" : path;
}

// The parts of a path or link target, last part first (the walk takes them
// from the back); "" and "." dropped.
void PushParts(const std::string& text, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
}

// The folders of the walk, from "/" down, closed when it ends.
class FolderStack {
 public:
  ~FolderStack() {
    for (int fd : fds_) ::close(fd);
  }
  void push(int fd, std::string name) {
    fds_.push_back(fd);
    names_.push_back(std::move(name));
  }
  void pop() {
    if (fds_.size() <= 1) return;  // ".." of "/" is "/"
    ::close(fds_.back());
    fds_.pop_back();
    names_.pop_back();
  }
  void toRoot() {
    while (fds_.size() > 1) pop();
  }
  int top() const { return fds_.back(); }
  std::string path() const {
    return Join(std::vector<std::string>(names_.begin() + 1, names_.end()));
  }
  std::string pathOf(const std::string& name) const {
    const std::string here = path();
    return here == "/" ? "/" + name : here + "/" + name;
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> names_;
};

CheckedFile Walk(const std::string& path, GuardKind kind, bool scriptAllowed);

// The interpreter that the "#!" line of the checked script names, checked.
CheckedFile GuardScript(CheckedFile script, const std::string& head) {
  const std::string& scriptPath = script.path();
  size_t end = head.find('\n');
  if (end == std::string::npos) {
    // A line that fills what the kernel reads may be cut: refused.
    if (head.size() >= kScriptLineBytes) return Refuse(GuardReason::kNoInterpreter, scriptPath);
    end = head.size();
  }
  const std::string line = head.substr(2, end - 2);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t from = 0;
  while (from < line.size() && blank(line[from])) ++from;
  size_t to = from;
  while (to < line.size() && !blank(line[to])) ++to;
  std::string name = line.substr(from, to - from);
  size_t argFrom = to;
  while (argFrom < line.size() && blank(line[argFrom])) ++argFrom;
  size_t argTo = line.size();
  while (argTo > argFrom && (blank(line[argTo - 1]) || line[argTo - 1] == '\r')) --argTo;
  std::string argument = line.substr(argFrom, argTo - argFrom);
  if (name.empty() || name[0] != '/') return Refuse(GuardReason::kNoInterpreter, scriptPath);

  CheckedFile interpreter;
  if (name == "/usr/bin/env" || name == "/bin/env") {
    // One plain name, looked for in fixed folders only.
    if (argument.empty() || argument[0] == '-' ||
        argument.find_first_of(" \t/=") != std::string::npos)
      return Refuse(GuardReason::kNoInterpreter, scriptPath);
    for (const char* folder : kEnvFolders) {
      interpreter = Walk(std::string(folder) + "/" + argument, GuardKind::kProgram, false);
      if (interpreter.valid() || interpreter.refusal().reason != GuardReason::kMissing) break;
    }
    name = argument;
    argument.clear();
  } else {
    interpreter = Walk(name, GuardKind::kProgram, false);
  }
  if (!interpreter.valid()) {
    GuardRefusal refusal = interpreter.refusal();
    refusal.interpreterOf = scriptPath;
    return CheckedFile(std::move(refusal));
  }
  return CheckedFile::Script(std::move(script), std::move(interpreter), std::move(name),
                             std::move(argument));
}

// The last part of the walk, open at `pathFd` (O_PATH) as `st` shows it.
CheckedFile Finish(int pathFd, const struct stat& st, GuardKind kind, const std::string& resolved,
                   bool scriptAllowed) {
  const auto refuse = [&](GuardReason reason) {
    ::close(pathFd);
    return Refuse(reason, resolved);
  };
  if (kind == GuardKind::kFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return refuse(kind == GuardKind::kFolder ? GuardReason::kNotFolder
                                             : GuardReason::kNotRegularFile);
  if (kind == GuardKind::kProgram && (st.st_mode & 0111) == 0)
    return refuse(GuardReason::kNotExecutable);
  // Opened again for reading through the descriptor itself (the same file,
  // whatever its name is given to meanwhile); one that may not be read (a
  // program of mode 0711) stays held by its O_PATH descriptor, which can
  // still be started.
  int fd = ::open(ProcFdPath(pathFd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                  (kind == GuardKind::kFolder ? O_DIRECTORY : 0));
  bool pathOnly = false;
  if (fd < 0) {
    if (errno != EACCES) return refuse(GuardReason::kUnreadable);
    fd = pathFd;
    pathOnly = true;
  } else {
    ::close(pathFd);
    fd = AboveStdio(fd);
    if (fd < 0) return Refuse(GuardReason::kUnreadable, resolved);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return Refuse(GuardReason::kChanged, resolved);
  }
  if (const GuardReason why = GuardedAt(fd, opened, pathOnly); why != GuardReason::kNone) {
    ::close(fd);
    return Refuse(why, resolved);
  }
  CheckedFile file(fd, resolved);
  if (kind != GuardKind::kProgram || pathOnly) return file;
  char head[kScriptLineBytes];
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 2 || head[0] != '#' || head[1] != '!') return file;
  if (!scriptAllowed) return Refuse(GuardReason::kInterpreterIsScript, resolved);
  return GuardScript(std::move(file), std::string(head, static_cast<size_t>(n)));
}

CheckedFile Walk(const std::string& path, GuardKind kind, bool scriptAllowed) {
  if (path.empty() || path[0] != '/') return Refuse(GuardReason::kNotAbsolute, path);
  FolderStack folders;
  {
    const int root = AboveStdio(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root < 0) return Refuse(GuardReason::kUnreadable, "/");
    folders.push(root, "");
    struct stat st {};
    if (::fstat(root, &st) != 0) return Refuse(GuardReason::kUnreadable, "/");
    if (const GuardReason why = GuardedAt(root, st, true); why != GuardReason::kNone)
      return Refuse(why, "/");
  }
  std::vector<std::string> pending;
  PushParts(path, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      folders.pop();
      continue;
    }
    const std::string here = folders.pathOf(name);
    const int fd =
        AboveStdio(::openat(folders.top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0)
      return Refuse(
          errno == ENOENT || errno == ENOTDIR ? GuardReason::kMissing : GuardReason::kUnreadable,
          here);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return Refuse(GuardReason::kUnreadable, here);
    }
    if (S_ISLNK(st.st_mode)) {
      // Only a link nobody else can re-point (its folder is guarded).
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
      ::close(fd);
      if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return Refuse(GuardReason::kForeignLink, here);
      if (++links > kMaxLinks) return Refuse(GuardReason::kTooManyLinks, here);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return Refuse(GuardReason::kUnreadable, here);
      const std::string to(target, static_cast<size_t>(n));
      if (to[0] == '/') folders.toRoot();
      PushParts(to, pending);
      continue;
    }
    if (pending.empty()) return Finish(fd, st, kind, here, scriptAllowed);
    // A folder on the way (also when only ".." follows).
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Refuse(GuardReason::kNotFolder, here);
    }
    if (const GuardReason why = GuardedAt(fd, st, true); why != GuardReason::kNone) {
      ::close(fd);
      return Refuse(why, here);
    }
    folders.push(fd, name);
  }
  // The path ends in a folder reached by ".." (or is "/"): the folder the
  // walk is in.
  const int fd = AboveStdio(::openat(folders.top(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return Refuse(GuardReason::kUnreadable, folders.path());
  }
  return Finish(fd, st, kind, folders.path(), scriptAllowed);
}

}  // namespace

const char* GuardReasonText(GuardReason reason) {
  switch (reason) {
    case GuardReason::kNone:
      return "passed";
    case GuardReason::kNotAbsolute:
      return "not an absolute path";
    case GuardReason::kMissing:
      return "missing";
    case GuardReason::kUnreadable:
      return "cannot be examined";
    case GuardReason::kForeignLink:
      return "a symbolic link that another user owns";
    case GuardReason::kTooManyLinks:
      return "too many symbolic links";
    case GuardReason::kForeignOwner:
      return "owned by another user";
    case GuardReason::kOthersMayWrite:
      return "other users may write to it";
    case GuardReason::kAclLetsOthersWrite:
      return "its access list lets other users write to it";
    case GuardReason::kNotFolder:
      return "not a folder";
    case GuardReason::kNotRegularFile:
      return "not a regular file";
    case GuardReason::kNotExecutable:
      return "not executable";
    case GuardReason::kNoInterpreter:
      return "a script whose first line names no usable interpreter";
    case GuardReason::kInterpreterIsScript:
      return "an interpreter that is a script itself";
    case GuardReason::kChanged:
      return "changed while it was checked";
    case GuardReason::kNotSharedLibrary:
      return "not a shared library whose dependencies can be read";
    case GuardReason::kUnfollowableSearch:
      return "a library search that cannot be checked";
    case GuardReason::kTooManyLibraries:
      return "more libraries than the check follows";
    case GuardReason::kOthersMayAdd:
      return "other users may add entries to it";
  }
  return "refused";
}

std::string GuardRefusal::Describe() const {
  std::string text = place + ": " + GuardReasonText(reason);
  if (!interpreterOf.empty()) text += " (the interpreter of " + interpreterOf + ")";
  if (!folderOf.empty()) text += " (the folder of " + folderOf + ")";
  if (!neededBy.empty())
    text += (searchedFolder ? " (searched for the libraries of " : " (needed by ") + neededBy + ")";
  return text;
}

CheckedFile::CheckedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

CheckedFile::CheckedFile(CheckedFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      refusal_(std::move(other.refusal_)),
      interpreter_(std::move(other.interpreter_)),
      interpreterName_(std::move(other.interpreterName_)),
      interpreterArg_(std::move(other.interpreterArg_)) {
  other.fd_ = -1;
}

CheckedFile& CheckedFile::operator=(CheckedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    refusal_ = std::move(other.refusal_);
    interpreter_ = std::move(other.interpreter_);
    interpreterName_ = std::move(other.interpreterName_);
    interpreterArg_ = std::move(other.interpreterArg_);
    other.fd_ = -1;
  }
  return *this;
}

CheckedFile::~CheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

CheckedFile CheckedFile::Script(CheckedFile script, CheckedFile interpreter, std::string name,
                                std::string argument) {
  script.interpreter_ = std::make_unique<CheckedFile>(std::move(interpreter));
  script.interpreterName_ = std::move(name);
  script.interpreterArg_ = std::move(argument);
  return script;
}

int CheckedFile::execFd() const { return interpreter_ ? interpreter_->fd() : fd_; }

std::vector<std::string> CheckedFile::execArgv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  if (!valid()) return argv;
  if (interpreter_) {
    argv.push_back(interpreterName_);
    if (!interpreterArg_.empty()) argv.push_back(interpreterArg_);
  }
  argv.push_back(path_);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool CheckedFile::readyToStart() const {
  if (!valid()) return false;
  if (!interpreter_) return true;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

CheckedFile GuardPath(const std::string& path, GuardKind kind) { return Walk(path, kind, true); }

bool IsGuardedAt(int fd, GuardReason* why) {
  GuardReason reason = GuardReason::kUnreadable;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    reason = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) ? GuardReason::kNotRegularFile
                                                          : GuardedAt(fd, st, PathOnly(fd));
  }
  if (why) *why = reason;
  return reason == GuardReason::kNone;
}

bool IsClosedFolderAt(int fd, GuardReason* why) {
  GuardReason reason = GuardReason::kUnreadable;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    const bool pathOnly = PathOnly(fd);
    if (!S_ISDIR(st.st_mode)) {
      reason = GuardReason::kNotFolder;
    } else {
      reason = GuardedAt(fd, st, pathOnly);
      // Sticky and guarded, but others may still make new names in it.
      if (reason == GuardReason::kNone && GuardedAt(fd, st, pathOnly, false) != GuardReason::kNone)
        reason = GuardReason::kOthersMayAdd;
    }
  }
  if (why) *why = reason;
  return reason == GuardReason::kNone;
}

bool OnlyOwnerMayWriteAt(int fd, GuardReason* why) {
  GuardReason reason = GuardReason::kUnreadable;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    if (((st.st_mode & S_IWGRP) && st.st_gid != 0) || (st.st_mode & S_IWOTH)) {
      reason = GuardReason::kOthersMayWrite;
    } else {
      const acl_t acl =
          PathOnly(fd) ? acl_get_file(ProcFdPath(fd).c_str(), ACL_TYPE_ACCESS) : acl_get_fd(fd);
      reason = AclLetsOthersWrite(acl, errno, st.st_gid, st.st_uid)
                   ? GuardReason::kAclLetsOthersWrite
                   : GuardReason::kNone;
    }
  }
  if (why) *why = reason;
  return reason == GuardReason::kNone;
}

}  // namespace korvain::platform
