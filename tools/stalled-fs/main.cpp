// korvain-stalled-fs: a file system served by this program (FUSE) with one
// file whose reads and closes it never answers -- what any user who may
// mount one (in a user namespace of its own, say) can hand a program that
// reads files for others.  A process that reads the file waits until this
// program ends, and so does one that closes it or ends while holding it:
// the kernel lets no signal, not even SIGKILL, cut that wait short.
//
//   korvain-stalled-fs FOLDER [--answer-reads]
//
// Mounts on FOLDER in a mount namespace of its own (nothing is left in the
// machine's mount table), prints "ready PATH" with the path through which
// other processes of root's reach the file (/proc/PID/root/FOLDER/stalled),
// and serves until it is ended (SIGTERM, SIGINT, or its parent's end);
// ending it ends every wait on the file with an error.  --answer-reads
// answers reads (with zeros) and closes, for comparison.  Needs root and
// /dev/fuse: exits 77 when the kernel does not let it mount.
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/OwnEnvironment.h"

namespace {

constexpr uint64_t kRootNode = FUSE_ROOT_ID;
constexpr uint64_t kFileNode = 2;
constexpr const char* kFileName = "stalled";
constexpr uint64_t kFileBytes = 1024 * 1024;
constexpr uint32_t kMaxWrite = 64 * 1024;

int g_fuse = -1;

void Reply(uint64_t unique, int error, const void* body = nullptr, size_t length = 0) {
  std::vector<char> out(sizeof(fuse_out_header) + length);
  fuse_out_header header{};
  header.len = static_cast<uint32_t>(out.size());
  header.error = error;
  header.unique = unique;
  std::memcpy(out.data(), &header, sizeof header);
  if (length > 0) std::memcpy(out.data() + sizeof header, body, length);
  (void)!::write(g_fuse, out.data(), out.size());
}

fuse_attr Attributes(uint64_t node) {
  fuse_attr attr{};
  attr.ino = node;
  attr.blksize = 4096;
  if (node == kRootNode) {
    attr.mode = S_IFDIR | 0755;
    attr.nlink = 2;
  } else {
    attr.mode = S_IFREG | 0644;
    attr.nlink = 1;
    attr.size = kFileBytes;
    attr.blocks = kFileBytes / 512;
  }
  return attr;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: %s FOLDER [--answer-reads]   (FOLDER an absolute path)\n",
                 argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const bool answerReads = argc > 2 && std::strcmp(argv[2], "--answer-reads") == 0;
  // Ends with whoever started it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);

  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "korvain-stalled-fs: a mount namespace of its own: %s\n",
                 std::strerror(errno));
    return 77;
  }
  g_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  const std::string options =
      "fd=" + std::to_string(g_fuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (g_fuse < 0 || ::mount("korvain-stalled", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV,
                            options.c_str()) != 0) {
    std::fprintf(stderr, "korvain-stalled-fs: mount on %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return 77;
  }
  std::printf("ready /proc/%d/root%s/%s\n", static_cast<int>(::getpid()), folder.c_str(),
              kFileName);
  std::fflush(stdout);

  std::vector<char> in(kMaxWrite + 64 * 1024);
  const std::vector<char> zeros(kMaxWrite);
  for (;;) {
    const ssize_t n = ::read(g_fuse, in.data(), in.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;  // ENOENT: an interrupted request
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return 0;  // unmounted
    fuse_in_header header;
    std::memcpy(&header, in.data(), sizeof header);
    const char* body = in.data() + sizeof header;
    switch (header.opcode) {
      case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = 31;
        out.max_write = kMaxWrite;
        Reply(header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        if (header.nodeid != kRootNode || std::strcmp(body, kFileName) != 0) {
          Reply(header.unique, -ENOENT);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = kFileNode;
        out.attr = Attributes(kFileNode);
        Reply(header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = Attributes(header.nodeid);
        Reply(header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.open_flags = FOPEN_DIRECT_IO;
        Reply(header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ:
        if (answerReads) {
          fuse_read_in read;
          std::memcpy(&read, body, sizeof read);
          const uint64_t left = read.offset < kFileBytes ? kFileBytes - read.offset : 0;
          const size_t length = static_cast<size_t>(
              std::min<uint64_t>({read.size, left, static_cast<uint64_t>(zeros.size())}));
          Reply(header.unique, 0, zeros.data(), length);
        }
        break;  // otherwise never answered
      case FUSE_FLUSH:
        if (answerReads) Reply(header.unique, 0);
        break;  // otherwise never answered
      case FUSE_INTERRUPT:
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break;  // no answer is expected
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
        Reply(header.unique, 0);
        break;
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        Reply(header.unique, 0, &out, sizeof out);
        break;
      }
      default:
        Reply(header.unique, -ENOSYS);
        break;
    }
  }
}
