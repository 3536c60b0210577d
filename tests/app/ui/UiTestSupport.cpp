/*
 * Helpers that drive the Qt event loop: a translator that is installed only if its catalogue loads
 * and is removed again by the destructor, loops that call processEvents in short slices measured
 * by a QElapsedTimer, and a 5 ms polling timer that hands the first visible modal widget to an
 * action.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/ui/UiResources.h"

ScopedCatalogue::ScopedCatalogue(bool chinese) : translator_(std::make_unique<QTranslator>()) {
  loaded_ = translator_->load(KorvainUi::cataloguePath(chinese));
  if (loaded_) QCoreApplication::installTranslator(translator_.get());
}

ScopedCatalogue::~ScopedCatalogue() {
  if (loaded_) QCoreApplication::removeTranslator(translator_.get());
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    // The condition is tested before the clock, so it is always tried at least once.
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void runEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void whenModalOpens(std::function<void(QWidget*)> action) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, action]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Stopping first keeps the action from running again if it runs events itself.
    poll->stop();
    poll->deleteLater();
    action(modal);
  });
  poll->start();
}
