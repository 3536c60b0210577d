/*
 * Renders every page of the main window's form to PNG files in both languages, and shows the form
 * in a frame for browsing it by hand. FormWindow builds the form on a plain widget with FormShell
 * applying the language. Its showPage switches the stacked page and checks the navigation button
 * that page sits under. renderFormPages writes one image per page and language, plus a "_bare"
 * image with the page's prompt panels hidden, and returns the count written or -1 on any failure.
 * showForm puts the window in a frame with previous/next, language and panel buttons and runs the
 * event loop until the frame closes.
 */
#include "FormGallery.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/Pages.h"
#include "app/ui/form/FormShell.h"
#include "ui_KorvainClass.h"

namespace KorvainGallery {
namespace {

// The form on a window, set up the way the main window sets it up.
class FormWindow {
 public:
  // shell_ is declared after window_ and form_, so it is built after both and receives references
  // to members that already exist; moving the fields would break this.
  FormWindow() : shell_(window_, form_) {}

  QWidget& window() { return window_; }
  Ui_KorvainClass& form() { return form_; }

  void setLanguage(bool chinese) { shell_.applyLanguage(chinese); }
  bool chinese() const { return shell_.chinese(); }

  void showPage(int index) {
    form_.Tab_Stack->setCurrentIndex(index);
    navigationButton(index)->setChecked(true);
  }

  // The prompt panels that the program keeps hidden until it asks something.
  QList<QWidget*> promptPanels() {
    return {form_.widget_Verification, form_.Page_Router_Pass, form_.widget_Exit_Remote_Confirm,
            form_.widget_Verification_5};
  }

 private:
  // The navigation button under which the program shows a page.
  QPushButton* navigationButton(int index) {
    using korvain::app::Page;
    // The stack index is read as a Page, so the stack's order and the enumeration must agree; any
    // page not listed here falls to Btn_Device.
    switch (static_cast<Page>(index)) {
      case Page::Remote:
      case Page::ServiceVendor:
      case Page::RemoteSession:
      case Page::LanSession:
        return form_.Btn_Remote;
      case Page::Diagnosis:
      case Page::DiagnosisNoInternet:
      case Page::DiagnosisRunning:
        return form_.Btn_Korvain;
      case Page::UserLogin:
      case Page::UserCenter:
      case Page::ModifyName:
      case Page::RetrievePassword:
      case Page::RegisterAccount:
      case Page::UserCenterEn:
      case Page::ChangePassword:
      case Page::EmailLogin:
      case Page::SmsLogin:
        return form_.Btn_Setting;
      default:
        return form_.Btn_Device;
    }
  }

  QWidget window_;
  Ui_KorvainClass form_;
  KorvainUi::FormShell shell_;
};

// The objects of the form that set no font size of their own draw in the
// application font; the program's home platform gives it 9 points.
void useInterfaceFont() { QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 9)); }

bool savePage(QWidget& window, const QString& path) {
  // Handling pending events first lets the page switch and the panel changes take effect before
  // the grab, so the image shows the current state.
  QCoreApplication::processEvents();
  return window.grab().save(path);
}

}  // namespace

int renderFormPages(const QString& dir) {
  // mkpath also succeeds when the folder already exists, so reruns overwrite the earlier images.
  if (!QDir().mkpath(dir)) return -1;
  useInterfaceFont();
  int written = 0;
  for (bool chinese : {true, false}) {
    // A new window for each language, so nothing shown in the first pass carries into the second.
    FormWindow w;
    w.setLanguage(chinese);
    w.window().show();
    const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
    for (int i = 0; i < w.form().Tab_Stack->count(); ++i) {
      w.showPage(i);
      // Example: Chinese, page 3 with object name X and dir "out" gives "out/form_zh_03_X"; the
      // page number is padded to two digits with zeros.
      const QString base = QStringLiteral("%1/form_%2_%3_%4")
                               .arg(dir, lang)
                               .arg(i, 2, 10, QLatin1Char('0'))
                               .arg(w.form().Tab_Stack->widget(i)->objectName());
      if (!savePage(w.window(), base + QStringLiteral(".png"))) return -1;
      ++written;
      QList<QWidget*> shown;
      for (QWidget* panel : w.promptPanels())
        if (panel->parentWidget() == w.form().Tab_Stack->widget(i)) shown << panel;
      if (shown.isEmpty()) continue;
      for (QWidget* panel : shown) panel->hide();
      if (!savePage(w.window(), base + QStringLiteral("_bare.png"))) return -1;
      ++written;
      // Shown again, so each panel is back in its earlier visibility for the rest of the run.
      for (QWidget* panel : shown) panel->show();
    }
    w.window().hide();
  }
  return written;
}

int showForm(bool chinese) {
  useInterfaceFont();
  FormWindow w;
  QWidget frame;
  frame.setWindowTitle(QStringLiteral("Korvain form"));
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(0, 0, 0, 0);
  // Qt::Widget makes the form window a child laid out inside the frame rather than a window of its
  // own.
  w.window().setParent(&frame, Qt::Widget);
  layout->addWidget(&w.window());
  auto* bar = new QHBoxLayout;
  layout->addLayout(bar);
  auto* previous = new QPushButton(QStringLiteral("<"), &frame);
  auto* next = new QPushButton(QStringLiteral(">"), &frame);
  auto* caption = new QLabel(&frame);
  auto* language = new QPushButton(&frame);
  auto* panels = new QPushButton(QStringLiteral("Prompt panels"), &frame);
  panels->setCheckable(true);
  panels->setChecked(true);
  for (QWidget* control : {static_cast<QWidget*>(previous), static_cast<QWidget*>(next),
                           static_cast<QWidget*>(caption), static_cast<QWidget*>(language),
                           static_cast<QWidget*>(panels)})
    bar->addWidget(control);

  auto refresh = [&] {
    const int index = w.form().Tab_Stack->currentIndex();
    caption->setText(QStringLiteral("page %1 / %2: %3")
                         .arg(index)
                         .arg(w.form().Tab_Stack->count() - 1)
                         .arg(w.form().Tab_Stack->currentWidget()->objectName()));
    // The button names the language it switches to.
    language->setText(w.chinese() ? QStringLiteral("English") : QStringLiteral("中文"));
  };
  auto go = [&](int step) {
    const int count = w.form().Tab_Stack->count();
    // Adding count keeps the index non-negative: with 40 pages, stepping back from page 0 gives (0
    // - 1 + 40) % 40 = 39.
    w.showPage((w.form().Tab_Stack->currentIndex() + step + count) % count);
    refresh();
  };
  QObject::connect(previous, &QPushButton::clicked, [&] { go(-1); });
  QObject::connect(next, &QPushButton::clicked, [&] { go(1); });
  QObject::connect(language, &QPushButton::clicked, [&] {
    w.setLanguage(!w.chinese());
    refresh();
  });
  QObject::connect(panels, &QPushButton::toggled, [&](bool on) {
    // Every prompt panel is shown or hidden at once, whichever page it sits on.
    for (QWidget* panel : w.promptPanels()) panel->setVisible(on);
  });

  w.setLanguage(chinese);
  w.showPage(0);
  refresh();
  frame.show();
  const int rc = QApplication::exec();
  // The form window belongs to `w`; take it out of the frame before both go.
  w.window().setParent(nullptr);
  return rc;
}

}  // namespace KorvainGallery
