// doip-standin: a vehicle's DoIP unit for the VCI network of a test or demo.
//
//   doip-standin [--bind ADDR] [--port N] [--vin VIN] [-v]
//
// Answers a vehicle identification request (DoIP payload type 0x0001) on
// UDP with a vehicle announcement (0x0004) and echoes every byte of each TCP
// connection on the same port (13400 by default).  Stops on SIGINT/SIGTERM.
#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "wire/Endpoints.h"

namespace {

using asio::ip::tcp;
using asio::ip::udp;

bool gVerbose = false;

// One echoed TCP connection.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket socket) : socket_(std::move(socket)) {}
  void Start() { Read(); }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, size_t n) {
      if (ec || n == 0) return;
      if (gVerbose) std::fprintf(stderr, "doip-standin: tcp %zu bytes\n", n);
      asio::async_write(self->socket_, asio::buffer(self->buffer_, n),
                        [self](const asio::error_code& wec, size_t) {
                          if (!wec) self->Read();
                        });
    });
  }
  tcp::socket socket_;
  char buffer_[65536];
};

class DoipUnit {
 public:
  DoipUnit(asio::io_context& io, const asio::ip::address& address, uint16_t port, std::string vin)
      : acceptor_(io, tcp::endpoint(address, port)), udp_(io), own_(io), vin_(std::move(vin)) {
    // Broadcast requests reach only a socket bound to the wildcard address.
    udp_.open(udp::v4());
    udp_.set_option(asio::socket_base::reuse_address(true));
    udp_.bind(udp::endpoint(udp::v4(), port));
    // A unit with an address of its own answers from it, whichever address
    // of the host the routing would pick; requests sent to that address
    // arrive on this socket.
    if (!address.is_unspecified()) {
      own_.open(udp::v4());
      own_.set_option(asio::socket_base::reuse_address(true));
      own_.bind(udp::endpoint(address, port));
      Receive(own_);
    }
    Accept();
    Receive(udp_);
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<EchoSession>(std::move(socket))->Start();
      Accept();
    });
  }
  void Receive(udp::socket& socket) {
    Datagram& d = socket.native_handle() == udp_.native_handle() ? wildcard_ : bound_;
    socket.async_receive_from(asio::buffer(d.request), d.sender,
                              [this, &socket, &d](const asio::error_code& ec, size_t n) {
                                if (ec) return;
                                if (n >= 8 && (d.request[0] ^ d.request[1]) == 0xFF &&
                                    d.request[2] == 0x00 && d.request[3] == 0x01) {
                                  Announce(d.request[0], d.sender);
                                }
                                Receive(socket);
                              });
  }
  void Announce(uint8_t version, const udp::endpoint& sender) {
    // Header (version, its inverse, type 0x0004, length 33), VIN, logical
    // address, EID, GID, further action.
    uint8_t answer[8 + 33] = {version, static_cast<uint8_t>(~version), 0x00, 0x04, 0, 0, 0, 33};
    std::memcpy(answer + 8, vin_.data(), std::min<size_t>(vin_.size(), 17));
    answer[25] = 0x10;
    answer[26] = 0x01;
    if (gVerbose) {
      std::fprintf(stderr, "doip-standin: identification from %s\n",
                   sender.address().to_string().c_str());
    }
    asio::error_code ignored;
    (own_.is_open() ? own_ : udp_).send_to(asio::buffer(answer), sender, 0, ignored);
  }

  struct Datagram {
    udp::endpoint sender;
    uint8_t request[1500];
  };

  tcp::acceptor acceptor_;
  udp::socket udp_;
  udp::socket own_;
  Datagram wildcard_, bound_;
  std::string vin_;
};

int Usage() {
  std::fprintf(stderr, "usage: doip-standin [--bind ADDR] [--port N] [--vin VIN] [-v]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string bind = "0.0.0.0";
  int port = korvain::wire::kDoipPort;
  std::string vin = "KORVAINTEST000001";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bind" && i + 1 < argc) {
      bind = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--vin" && i + 1 < argc) {
      vin = argv[++i];
    } else if (arg == "-v") {
      gVerbose = true;
    } else {
      return Usage();
    }
  }
  if (port <= 0 || port > 65535) return Usage();
  try {
    asio::io_context io;
    DoipUnit unit(io, asio::ip::make_address(bind), static_cast<uint16_t>(port), vin);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const asio::error_code&, int) { io.stop(); });
    std::fprintf(stderr, "doip-standin: %s:%d\n", bind.c_str(), port);
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "doip-standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
