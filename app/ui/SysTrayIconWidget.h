#pragma once
// SysTrayIconWidget: owns the program's tray icon (tooltip "Korvain Manager") and its
// menu "Display" / "Exit". A double click or "Display" calls the show-main callback;
// "Exit" ends the event loop with code 0.

#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QMenu;

class SysTrayIconWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SysTrayIconWidget(std::function<void()> showMain, QWidget* parent = nullptr);
  ~SysTrayIconWidget() override;

  // Sets the two menu texts directly, without the catalogue: "显示" / "退出" for
  // Chinese, "Display" / "Exit" otherwise.
  void setLanguage(bool chinese);

  QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  QAction* displayAction() const { return displayAction_.get(); }
  QAction* exitAction() const { return exitAction_.get(); }

  // A double click calls the show-main callback; other reasons do nothing here.
  void onActivated(QSystemTrayIcon::ActivationReason reason);

 public slots:
  void on_showMainAction();
  void on_exitAppAction();

 private:
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QAction> displayAction_;
  std::unique_ptr<QAction> exitAction_;
  std::function<void()> showMain_;
};
