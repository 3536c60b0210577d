// Named shared memory between processes.
//
// A named area ("Global\KorvainVciShareMemory") is a file in the run-time
// folder's "shm" folder (RunDir()), named after the area without its
// "Global\" prefix, mapped MAP_SHARED.  The creator sizes it; openers never
// create it.
//
// Safety between local users: the run-time folder and its "shm" folder are
// 0755 and belong to the service's user, so nobody else can plant, swap or
// remove an area file.  The service makes its areas afresh (Create): a
// leftover is removed and the file created with O_EXCL|O_NOFOLLOW, its owner
// checked and its mode and group set on that descriptor, never by path.
// Readers and writers refuse an area file that is not a regular file with one
// link owned by root, by the service's user (setting "ServiceUser", a name or
// a number) or by themselves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvain::platform {

class SharedArea {
 public:
  enum class Access { Read, ReadWrite };
  // Who besides the creator's user may write the area: nobody (mode 0644),
  // or the members of the area's group (0664).
  enum class Writers { OwnerOnly, Group };

  // No group given: the area keeps the creator's group.
  static constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

  ~SharedArea();
  SharedArea(const SharedArea&) = delete;
  SharedArea& operator=(const SharedArea&) = delete;

  // Makes the run-time folder and its "shm" folder (0755), or gives them back
  // that mode; false (errno set) when one belongs to another user, or when
  // the folder above the run-time folder does not pass the guard
  // (PathGuard.h: EPERM), so that their paths name them while the caller
  // runs.  Create() does it first; the service also does it before it marks
  // itself there.
  static bool MakeFolders();
  // The service's start: removes a leftover area file and makes a new one of
  // `size` zero bytes with the mode `writers` asks for and group `group`.
  // The folders are made (0755) or given back their safe mode; null (errno
  // set) when a folder belongs to another user or the area cannot be made.
  static std::unique_ptr<SharedArea> Create(const std::string& name, size_t size, Writers writers,
                                            gid_t group = kNoGroup);
  // Opens the area if it exists (and has a trusted owner), else creates it
  // with `size` bytes (zeroed).  Null when it can be neither opened nor
  // created and mapped.
  static std::unique_ptr<SharedArea> OpenOrCreate(const std::string& name, size_t size,
                                                  Writers writers);
  // Opens an existing area; null when there is none, it is too small or its
  // owner is not trusted.
  static std::unique_ptr<SharedArea> Open(const std::string& name, size_t size, Access access);

  // File that backs a named area.
  static std::string PathFor(const std::string& name);
  // Whether an area file of owner `uid` may be used: root, the service's
  // user, or the caller's own user.
  static bool TrustedOwner(uid_t uid);
  // The service's user (setting "ServiceUser", a name or a number, default
  // root); -1 when the setting names no user.
  static uid_t ServiceUid();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool writable() const { return writable_; }
  // True when this call created the area (it was not there before).
  bool created() const { return created_; }

 private:
  SharedArea(uint8_t* data, size_t size, bool writable, bool created)
      : data_(data), size_(size), writable_(writable), created_(created) {}
  uint8_t* data_;
  size_t size_;
  bool writable_;
  bool created_;
};

}  // namespace korvain::platform
