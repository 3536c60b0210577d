// Helpers of the remote page's tests: the toast on show, what the remote
// side did outside the window (adapter tool, mailbox, records), recorded
// from any thread, and a fixture that records it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "WindowTestSupport.h"
#include "app/window/Korvain.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "app/ui/TMessageBox.h"
#include "wire/MappingRecord.h"

namespace korvain::app {

inline QString ToastText(Korvain& w) {
  auto* toast = w.findChild<TMessageBox*>();
  return toast ? toast->tipText() : QString();
}

// What the remote side did outside the window, from any thread.
struct Outside {
  std::mutex m;
  std::vector<std::string> echoport;
  std::vector<int> mailbox;
  std::vector<std::pair<wire::RecordEvent, std::string>> records;

  void watch(SessionControl& sessions) {
    sessions.actions().runEchoport = [this](const std::string& a) {
      std::lock_guard<std::mutex> g(m);
      echoport.push_back(a);
    };
    sessions.actions().writeMailbox = [this](uint8_t c) {
      std::lock_guard<std::mutex> g(m);
      mailbox.push_back(c);
    };
    sessions.actions().postRecord = [this](wire::RecordEvent e, const std::string& sn) {
      std::lock_guard<std::mutex> g(m);
      records.emplace_back(e, sn);
    };
  }
  template <class T>
  T get(const T& field) {
    std::lock_guard<std::mutex> g(m);
    return field;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    echoport.clear();
    mailbox.clear();
    records.clear();
  }
};

// Windows whose remote side's outside calls go to `outside`.
class RemoteWindowFixture : public WindowFixture {
 protected:
  std::unique_ptr<Korvain> MakeWatched() {
    auto w = Make();
    outside.watch(w->remotePage().sessions());
    return w;
  }
  // The technician side's session.
  static std::shared_ptr<Linkhaven> Session(Korvain& w) {
    std::lock_guard<std::mutex> guard(w.remoteState().lock);
    return w.remoteState().remoteSession;
  }

  Outside outside;
};

}  // namespace korvain::app
