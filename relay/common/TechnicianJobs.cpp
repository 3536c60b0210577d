/*
 * Builds the three technician-side jobs on the object's one event loop, each handed this object as
 * its TechnicianLink, so all their frames and flow control go through the owner's link. Frames
 * from the other side enter OnJobFrame. Datagrams from the VCI's address and port go to the query
 * answer, and other datagrams go to DoIP relaying. TCP data and close frames go to VCI
 * impersonation first and fall through to DoIP relaying when it declines them. Shutdown runs the
 * owner's close step on the loop, stops the loop and then releases the jobs.
 */
#include "relay/common/TechnicianJobs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "relay/common/QuorvexLogger.h"

namespace korvain::relay {

TechnicianJobs::TechnicianJobs(TechnicianConfig config) : config_(std::move(config)) {
  asio::io_context& loop = loop_.context();
  TechnicianLink& link = *this;
  // The jobs read the member config_, which already holds the moved-in value; the parameter is
  // empty by now.
  vci_ = std::make_unique<VciImpersonation>(loop, link, config_);
  doip_ = std::make_unique<DoipRelay>(loop, link, config_);
  queryAnswer_ = std::make_unique<RelayQueryAnswer>(loop);
}

TechnicianJobs::~TechnicianJobs() = default;

void TechnicianJobs::CloseJobs() {
  queryAnswer_->CloseAll();
  doip_->CloseAll();
  vci_->CloseAll();
}

void TechnicianJobs::Shutdown(const std::function<void()>& closeAll) {
  loop_.Run(closeAll);
  // The loop is stopped before the jobs are released, so no completion handler of theirs can run
  // while they are destroyed.
  loop_.Stop();
  // Handlers still queued hold their sessions; they go with the loop.
  queryAnswer_.reset();
  doip_.reset();
  vci_.reset();
}

void TechnicianJobs::OnJobFrame(const FrameView& frame) {
  switch (frame.type()) {
    case RELAY_MSG_UDP:
      if (frame.address() == kVciAddress && frame.port() == kVciPort) {
        // The VCI's discovery answer; a longer one than any datagram is cut.
        queryAnswer_->Keep(frame.data(), std::min(frame.dataLength(), kMaxDatagram));
      } else {
        doip_->OnRelayUdp(frame);
      }
      return;
    case RELAY_MSG_TCP_DATA:
      // VCI impersonation claims a frame only when it is addressed to the VCI's address and port
      // and its local connection is open; any other frame goes to DoIP relaying.
      if (!vci_->OnRelayTcpData(frame)) doip_->OnRelayTcpData(frame);
      return;
    case RELAY_MSG_TCP_CLOSE:
    case RELAY_MSG_PEER_CLOSED:
      // Types 18 and 20 are handled alike, with the same first-claim order as the data frames.
      if (!vci_->OnRelayPeerClosed(frame)) doip_->OnRelayPeerClosed(frame);
      return;
    default:
      return;
  }
}

void TechnicianJobs::GetDoipMode(int32_t* mode) {
  const std::string operation = config_.className + "::GetDoipMod";
  QuorvexLogger::Write(operation.c_str(), "%s", "");
  const int32_t current = doip_->doipMode();
  QuorvexLogger::Write(operation.c_str(), "*mod=%u", static_cast<uint32_t>(current));
  // The mode is read and logged even when the caller passes no pointer to receive it.
  if (mode) *mode = current;
}

void TechnicianJobs::SetDoipMode(int32_t mode) {
  const std::string operation = config_.className + "::SetDoipMod";
  QuorvexLogger::Write(operation.c_str(), "%s", "");
  QuorvexLogger::Write(operation.c_str(), "mod=%u", static_cast<uint32_t>(mode));
  doip_->SetDoipModAndWait(loop_, mode);
}

}  // namespace korvain::relay
