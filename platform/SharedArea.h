// Named shared memory between processes.
//
// A named area ("Global\KorvainVciShareMemory") is a file under
// $KORVAIN_ROOT/run/shm/ named after the area without its "Global\" prefix,
// mapped MAP_SHARED.  The creator sizes it; openers never create it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvain::platform {

class SharedArea {
 public:
  enum class Access { Read, ReadWrite };
  // Who besides the creator's user may write the area.
  enum class Writers { OwnerOnly, AllLocalUsers };

  ~SharedArea();
  SharedArea(const SharedArea&) = delete;
  SharedArea& operator=(const SharedArea&) = delete;

  // Opens the area if it exists, else creates it with `size` bytes (zeroed).
  // Returns null when it can be neither opened nor created and mapped.
  static std::unique_ptr<SharedArea> OpenOrCreate(const std::string& name, size_t size,
                                                  Writers writers);
  // Opens an existing area; null when there is none or it is too small.
  static std::unique_ptr<SharedArea> Open(const std::string& name, size_t size, Access access);

  // File that backs a named area.
  static std::string PathFor(const std::string& name);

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
