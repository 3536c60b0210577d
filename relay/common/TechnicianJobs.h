// The technician side of a relay object, shared by Linkhaven (over the relay
// server link) and Linkharbor (over its client link): the object's one event
// loop and the jobs that present the remote VCI and DoIP units on this PC
// (VCI impersonation, DoIP relaying, relay-query answer), the dispatch of the
// frames that feed them, the DoIP-mode operations and the teardown order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "relay/common/DoipRelay.h"
#include "relay/common/EventLoop.h"
#include "relay/common/RelayQueryAnswer.h"
#include "relay/common/TechnicianLink.h"
#include "relay/common/VciImpersonation.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class TechnicianJobs : protected TechnicianLink {
 protected:
  explicit TechnicianJobs(TechnicianConfig config);
  ~TechnicianJobs() override;

  // On the loop thread: closes every socket of the jobs.
  void CloseJobs();
  // For the owner's destructor: runs `closeAll` on the loop, stops the loop
  // and releases the jobs; the owner's own sockets go after this, the loop
  // itself last.
  void Shutdown(const std::function<void()>& closeAll);

  // The frames for the jobs, on the loop thread: a datagram (16), data for
  // a link (19), and a link closed by the other side (20, and 18, which a
  // Linkrover client sends for the same).
  void OnJobFrame(const FrameView& frame);

  // The DoIP-mode operations, logged under the owner's class name.
  void GetDoipMode(int32_t* mode);
  void SetDoipMode(int32_t mode);

  // The loop is declared first: every socket of the jobs and of the owner
  // is closed and released before it goes.
  EventLoop loop_;
  TechnicianConfig config_;
  std::unique_ptr<VciImpersonation> vci_;
  std::unique_ptr<DoipRelay> doip_;
  std::unique_ptr<RelayQueryAnswer> queryAnswer_;
};

}  // namespace korvain::relay
