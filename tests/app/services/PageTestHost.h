// What a page may use of the window, on a form of its own: page switches,
// recorded toasts, the monitor's snapshot as the test sets it, a runner.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "app/core/BackgroundRunner.h"
#include "app/core/PageHost.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

class FakeHost : public PageHost {
 public:
  FakeHost() { ui.setupUi(&form); }
  void showPage(Page page) override {
    ui.Tab_Stack->setCurrentIndex(PageIndex(page));
    current.set(page);
  }
  CurrentPage& currentPage() override { return current; }
  void toast(const QString& text, int) override { toasts.push_back(text); }
  void enableNavigation(bool) override {}
  MonitorSnapshot snapshot() const override { return snap; }
  void wakeMonitor() override {}
  BackgroundRunner& runner() override { return jobs; }
  QWidget* window() override { return &form; }

  QWidget form;
  Ui_KorvainClass ui;
  CurrentPage current;
  BackgroundRunner jobs;
  MonitorSnapshot snap;
  std::vector<QString> toasts;
};

}  // namespace korvain::app
