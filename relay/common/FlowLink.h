// What a local connection needs of the relay link that carries its bytes:
// flow control both ways.  A local reader stops while the link's write queue
// is above its high mark and goes on once it has drained (WhenDrained); a
// local writer whose own queue is above its high mark holds the link's
// reading until that queue has drained.  Holds count.  Loop-thread only.
#pragma once

#include <functional>

namespace korvain::relay {

class FlowLink {
 public:
  virtual bool Congested() const = 0;
  virtual void WhenDrained(std::function<void()> resume) = 0;
  virtual void HoldReading() = 0;
  virtual void ReleaseReading() = 0;

 protected:
  ~FlowLink() = default;
};

}  // namespace korvain::relay
