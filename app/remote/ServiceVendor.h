// One technician card of the technician page: name, brief, place and phone
// of a record.  Every text is shown as plain text, never as markup; a click
// on the brief opens its pop-up (Detail), which shows the whole brief, also
// as written.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/remote/ServiceVendorSource.h"
#include "ui_ServiceVendor.h"

class Detail;
class QListWidget;

namespace korvain::app {

class ServiceVendor : public QWidget {
 public:
  // A card in `list` at position `index`; its pop-up is a hidden child of
  // the list.
  ServiceVendor(QListWidget* list, int index);
  ~ServiceVendor() override;

  // Shows `record`; a record without a name is ignored.
  void setRecord(const VendorRecord& record);

  const VendorRecord& record() const { return record_; }
  int index() const { return index_; }
  const Ui_ServiceVendorClass& form() const { return ui_; }
  Detail* detail() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> popup_;  // the Detail pop-up, while it exists
  Ui_ServiceVendorClass ui_;
  VendorRecord record_;
  int index_;
};

}  // namespace korvain::app
