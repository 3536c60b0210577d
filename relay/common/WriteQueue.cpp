#include "relay/common/WriteQueue.h"

namespace korvain::relay {

std::shared_ptr<WriteQueue> WriteQueue::Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                               std::mutex& lock, Completion completion) {
  return std::shared_ptr<WriteQueue>(
      new WriteQueue(std::move(socket), lock, std::move(completion)));
}

void WriteQueue::Push(std::vector<uint8_t> data) {
  queue_.push_back(std::make_shared<std::vector<uint8_t>>(std::move(data)));
  if (!writing_) StartNext();
}

void WriteQueue::StartNext() {
  if (queue_.empty()) return;
  writing_ = true;
  auto self = shared_from_this();
  auto buffer = queue_.front();
  asio::async_write(*socket_, asio::buffer(*buffer),
                    [self, buffer](const asio::error_code& ec, size_t written) {
                      std::lock_guard<std::mutex> guard(self->lock_);
                      self->writing_ = false;
                      if (!self->queue_.empty()) self->queue_.pop_front();
                      if (ec) self->queue_.clear();
                      if (self->completion_) self->completion_(ec, written);
                      if (!ec && !self->writing_) self->StartNext();
                    });
}

}  // namespace korvain::relay
