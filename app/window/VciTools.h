// The device page's VCI tools: reboot, beep and release (end the program
// that occupies the VCI), each one WiFi-module call to the current VCI's
// address on the background runner, reported as a toast.  A click while no
// VCI address is known does nothing.  A second click while one runs queues
// behind it (the WiFi-module client runs its calls one after the other).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class Airtuner;

namespace korvain::app {

class PageHost;
class StatusPage;

class VciTools : public QObject {
  Q_OBJECT

 public:
  // How long the toast of an accepted reboot shows.
  static constexpr int kRebootToastMs = 20000;

  VciTools(PageHost& host, std::shared_ptr<Airtuner> airtuner, StatusPage& status);

  // Each is false when nothing was started (no VCI address, or the window
  // is closing).
  bool reboot();
  bool buzz();
  bool release();

 private:
  using Call = std::function<bool(Airtuner&, const std::string& address)>;
  bool start(const char* what, Call call, std::function<void(bool)> done);
  void toastResult(bool delivered);

  PageHost& host_;
  std::shared_ptr<Airtuner> airtuner_;
  StatusPage& status_;
};

}  // namespace korvain::app
