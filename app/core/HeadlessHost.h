// What a page gets of the window when it runs without one (the command-line
// drivers in tools/): page switches are only remembered, toasts go to
// `onToast`, the snapshot is empty, dialogs take `window` as their parent,
// and a runner of its own.
#pragma once

#include <QString>
#include <functional>

#include "app/core/BackgroundRunner.h"
#include "app/core/PageHost.h"

namespace korvain::app {

class HeadlessHost : public PageHost {
 public:
  explicit HeadlessHost(QWidget* window = nullptr) : window_(window) {}

  void showPage(Page page) override { current_.set(page); }
  CurrentPage& currentPage() override { return current_; }
  void toast(const QString& text, int) override {
    if (onToast) onToast(text);
  }
  void enableNavigation(bool) override {}
  MonitorSnapshot snapshot() const override { return {}; }
  void wakeMonitor() override {}
  BackgroundRunner& runner() override { return runner_; }
  QWidget* window() override { return window_; }

  std::function<void(const QString&)> onToast;

 private:
  QWidget* window_;
  CurrentPage current_;
  BackgroundRunner runner_;
};

}  // namespace korvain::app
