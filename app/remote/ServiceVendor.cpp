#include "app/remote/ServiceVendor.h"

#include <QListWidget>
#include <QMouseEvent>

#include "app/ui/Detail.h"
#include "app/ui/UiUtils.h"

namespace korvain::app {

namespace {

// A phone text longer than this many characters goes on two lines.
constexpr int kPhoneLineLength = 22;

}  // namespace

ServiceVendor::ServiceVendor(QListWidget* list, int index)
    : popup_(new Detail(list)), index_(index) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  ui_.label_ServiceVendorDescribe->setCursor(Qt::PointingHandCursor);
  ui_.label_ServiceVendorDescribe->installEventFilter(this);
  popup_->hide();
}

Detail* ServiceVendor::detail() const { return static_cast<Detail*>(popup_.data()); }

// The pop-up is the list's child: it goes with its card.
ServiceVendor::~ServiceVendor() { delete popup_.data(); }

void ServiceVendor::setRecord(const VendorRecord& record) {
  if (record.name.isEmpty()) return;
  record_ = record;
  // Long names and places end in "…", whole in their tooltips.
  UiUtils::setElidedText(ui_.label_ServiceVendorName, record.name);
  ui_.label_ServiceVendorDescribe->setText(record.brief);
  UiUtils::setElidedText(ui_.label_ServiceVendorPos, record.address);
  QString phone = record.phone;
  if (phone.size() > kPhoneLineLength) phone.insert(kPhoneLineLength, QLatin1Char('\n'));
  ui_.label_ServiceVendorPhone->setText(phone);
}

bool ServiceVendor::eventFilter(QObject* watched, QEvent* event) {
  Detail* popup = detail();
  if (watched == ui_.label_ServiceVendorDescribe && popup &&
      event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    popup->move(pos() + QPoint(16, 46));
    popup->show();
    popup->showDescription(record_.brief);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvain::app
