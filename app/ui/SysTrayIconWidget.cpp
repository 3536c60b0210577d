/*
 * Builds a tray icon with a context menu of two actions in the constructor. A double click or the
 * first action calls the owner's callback, and the second action ends the event loop. The icon,
 * menu and actions are held in unique_ptrs while this widget is also their Qt parent.
 */
#include "app/ui/SysTrayIconWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>

SysTrayIconWidget::SysTrayIconWidget(std::function<void()> showMain, QWidget* parent)
    : QWidget(parent), showMain_(std::move(showMain)) {
  trayIcon_ = std::make_unique<QSystemTrayIcon>(this);
  menu_ = std::make_unique<QMenu>(this);
  displayAction_ =
      std::make_unique<QAction>(QCoreApplication::translate("QObject", "Display"), this);
  exitAction_ = std::make_unique<QAction>(QCoreApplication::translate("QObject", "Exit"), this);

  trayIcon_->setIcon(QIcon(QStringLiteral(":/image/Icon/Korvain.png")));
  trayIcon_->setToolTip(QStringLiteral("Korvain Manager"));

  // This is a function-pointer connection, so onActivated works as a target without being declared
  // a slot.
  connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, &SysTrayIconWidget::onActivated);
  connect(displayAction_.get(), &QAction::triggered, this, &SysTrayIconWidget::on_showMainAction);
  connect(exitAction_.get(), &QAction::triggered, this, &SysTrayIconWidget::on_exitAppAction);

  menu_->addAction(displayAction_.get());
  menu_->addSeparator();
  menu_->addAction(exitAction_.get());
  trayIcon_->setContextMenu(menu_.get());
  trayIcon_->show();
}

SysTrayIconWidget::~SysTrayIconWidget() {
  // Each object leaves its Qt parent when deleted here, so the parent does not delete
  // it a second time.
  trayIcon_.reset();
  menu_.reset();
  exitAction_.reset();
  displayAction_.reset();
  showMain_ = nullptr;
}

void SysTrayIconWidget::setLanguage(bool chinese) {
  // Overwrites the texts the constructor took from the catalogue; the tooltip is left as it is.
  displayAction_->setText(chinese ? QString::fromUtf8("显示") : QStringLiteral("Display"));
  exitAction_->setText(chinese ? QString::fromUtf8("退出") : QStringLiteral("Exit"));
}

void SysTrayIconWidget::onActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick && showMain_) showMain_();
}

void SysTrayIconWidget::on_showMainAction() {
  // An empty callback makes the action do nothing, since calling an empty std::function would
  // throw std::bad_function_call.
  if (showMain_) showMain_();
}

void SysTrayIconWidget::on_exitAppAction() { QCoreApplication::exit(0); }
