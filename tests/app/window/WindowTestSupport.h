// Helpers of the main window's tests: a window made with a quiet
// environment, the description area written as the service writes it, and
// waits that keep the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "app/core/ServiceStarter.h"
#include "app/window/Korvain.h"
#include "app/ui/TMessageBox.h"
#include "platform/SharedArea.h"
#include "relay/linkrover/Linkrover.h"
#include "wire/SharedAreas.h"
#include "support/SampleVci.h"
#include "wire/VciDescription.h"

namespace korvain::app {

// An environment that starts nothing and records the adapter tool's calls
// (under `echoportLock`: a session set-up calls it from the runner); the
// tool does what it is asked while `echoportWorks` holds, unless
// `echoportOutcomes` (under the same lock) names the argument: then it
// comes out so.
struct QuietEnvironment {
  std::shared_ptr<std::vector<std::string>> echoportCalls =
      std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> echoportLock = std::make_shared<std::mutex>();
  std::shared_ptr<int> quits = std::make_shared<int>(0);
  bool usbPresent = true;
  bool tray = true;
  std::shared_ptr<std::atomic<bool>> echoportWorks = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::map<std::string, AdapterToolRun>> echoportOutcomes =
      std::make_shared<std::map<std::string, AdapterToolRun>>();

  void setOutcome(const std::string& argument, const AdapterToolRun& outcome) {
    std::lock_guard<std::mutex> guard(*echoportLock);
    (*echoportOutcomes)[argument] = outcome;
  }

  Korvain::Environment get() const {
    Korvain::Environment env;
    const bool present = usbPresent;
    env.isVciUsbPresent = [present] { return present; };
    auto calls = echoportCalls;
    auto works = echoportWorks;
    auto outcomes = echoportOutcomes;
    auto lock = echoportLock;
    env.runEchoport = [calls, works, outcomes, lock](const std::string& a) {
      std::lock_guard<std::mutex> guard(*lock);
      calls->push_back(a);
      const auto named = outcomes->find(a);
      return named != outcomes->end() ? named->second : AdapterToolRun(works->load());
    };
    env.internetCheck = [] { return false; };
    const bool hasTray = tray;
    env.hasTray = [hasTray] { return hasTray; };
    auto q = quits;
    env.quit = [q] { ++*q; };
    return env;
  }
};

// Runs the event loop until `cond` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return cond();
    QTest::qWait(20);
  }
  return true;
}

// Clicks a row of a list where the user would, so the list makes it current.
inline void ClickRow(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->item(row)).center());
}

// The runner's jobs once the window's start-up jobs have ended: its
// long-lived loops, counted when the count has held still for a while; -1
// when it never did.
inline int IdleJobs(Korvain& w) {
  int idle = -1, still = 0;
  const bool settled = WaitUntil(
      [&] {
        const int now = w.runner().pending();
        still = now == idle ? still + 1 : 0;
        idle = now;
        return still >= 10;
      },
      8000);
  return settled ? idle : -1;
}

// The service's two areas in the current root, made as the service makes them.
class ServiceAreas {
 public:
  ServiceAreas()
      : description_(platform::SharedArea::Create(wire::kDescriptionAreaName, wire::kAreaSize,
                                                  platform::SharedArea::Writers::OwnerOnly)),
        mailbox_(platform::SharedArea::Create(wire::kMailboxAreaName, wire::kAreaSize,
                                              platform::SharedArea::Writers::Group)) {}
  bool ok() const { return description_ && mailbox_; }
  uint8_t* mailbox() { return mailbox_->data(); }

  void publish(const wire::VciDescription& d) {
    const std::string text = wire::FormatDescription(d);
    std::memset(description_->data(), 0, wire::kAreaSize);
    std::memcpy(description_->data(), text.data(), std::min(text.size(), wire::kAreaSize - 1));
  }
  void clear() { std::memset(description_->data(), 0, wire::kAreaSize); }

 private:
  std::unique_ptr<platform::SharedArea> description_;
  std::unique_ptr<platform::SharedArea> mailbox_;
};

// A test with a root of its own, the service's areas made in it and windows
// made with a quiet environment.
class WindowFixture : public ::testing::Test {
 protected:
  std::unique_ptr<Korvain> Make() {
    return std::make_unique<Korvain>(startPos, &showByte, nullptr, quiet.get());
  }
  static TMessageBox* Toast(Korvain& w) { return w.findChild<TMessageBox*>(); }

  test::TempRoot root;
  ServiceAreas areas;
  QuietEnvironment quiet;
  QPoint startPos{40, 30};
  uint8_t showByte = 0;
};

}  // namespace korvain::app
