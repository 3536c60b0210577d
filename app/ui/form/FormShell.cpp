#include "app/ui/form/FormShell.h"

#include <QApplication>
#include <QPushButton>

#include "app/ui/UiResources.h"
#include "app/ui/UiUtils.h"
#include "app/ui/form/FormLanguage.h"
#include "ui_KorvainClass.h"

namespace KorvainUi {

FormShell::FormShell(QWidget& window, Ui_KorvainClass& form) : window_(window), form_(form) {
  form_.setupUi(&window_);
  // The pages show serial numbers, network names, versions and messages from
  // the VCI and the servers in the form's labels: never as markup.
  UiUtils::setPlainTextLabels(&window_);
  window_.setWindowFlag(Qt::FramelessWindowHint, true);
  window_.setFixedSize(kWidth, kHeight);
  navigation_.setExclusive(true);
  for (QPushButton* b :
       form_.frame_2->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    b->setCheckable(true);
    navigation_.addButton(b);
  }
}

FormShell::~FormShell() = default;

void FormShell::applyLanguage(bool chinese) {
  chinese_ = chinese;
  const QString theme = loadTheme(chinese);
  if (!theme.isEmpty()) qApp->setStyleSheet(theme);
  catalogues_.reset();  // the previous language's go first
  catalogues_ = std::make_unique<Catalogues>(chinese);
  form_.retranslateUi(&window_);
  adjustFormToLanguage(form_, chinese);
}

}  // namespace KorvainUi
