// The TCP connection to the VCI: TCP_NODELAY, sends that never raise SIGPIPE
// and always go out whole.  The descriptor blocks, but only ReceiveWait
// waits in the kernel: every other read and write is made not to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::passthru {

class DeviceSocket {
 public:
  DeviceSocket() = default;
  ~DeviceSocket() { Close(); }
  DeviceSocket(const DeviceSocket&) = delete;
  DeviceSocket& operator=(const DeviceSocket&) = delete;
  DeviceSocket(DeviceSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DeviceSocket& operator=(DeviceSocket&& o) noexcept;

  // Connects to `addressNbo`:`port` within `timeoutMs`.
  bool Connect(uint32_t addressNbo, uint16_t port, uint32_t timeoutMs);
  void Close();
  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Ends both directions without releasing the descriptor, so a thread
  // blocked in poll() on it wakes up and sees the end of the stream.
  void Shutdown();

  enum class Io { Data, None, Closed, Error };
  // Waits up to `waitMs` (0: no wait) for bytes and takes up to `capacity`.
  Io Receive(uint8_t* buffer, size_t capacity, int waitMs, size_t& received);
  // Takes up to `capacity` bytes that are already there, without waiting.
  Io ReceiveNow(uint8_t* buffer, size_t capacity, size_t& received);
  // Sleeps in the read until bytes come, the stream ends, the socket is shut
  // down, or kReceiveSliceMs pass (None).
  Io ReceiveWait(uint8_t* buffer, size_t capacity, size_t& received);
  static constexpr int kReceiveSliceMs = 50;
  // Sends what the socket takes now, without waiting; `sent` tells how much.
  // False on error.
  bool SendNow(const uint8_t* data, size_t length, size_t& sent);
  // Sends all `length` bytes, continuing partial sends, until `timeoutMs`
  // passes without progress.  False on error or time-out.
  bool SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs);

 private:
  Io Read(uint8_t* buffer, size_t capacity, int flags, size_t& received);

  int fd_ = -1;
};

}  // namespace korvain::passthru
