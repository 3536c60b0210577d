#include "app/remote/RemotePage.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/core/PageHost.h"
#include "app/remote/RemoteState.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

RemotePage::RemotePage(Ui_KorvainClass& ui, PageHost& host, RemoteState& state)
    : ui_(ui), host_(host), state_(state) {
  ui_.lineEdit_Num_RemoteVIC->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[A-Z0-9a-z]{1,16}")), ui_.lineEdit_Num_RemoteVIC));
  // The monitor reads the remote serial number from this copy, never from the widget.
  connect(ui_.lineEdit_Num_RemoteVIC, &QLineEdit::textChanged, this, [this](const QString& text) {
    std::lock_guard<std::mutex> guard(state_.lock);
    state_.remoteSnText = text;
  });
}

void RemotePage::open() {
  if (sessionShown_) {
    host_.currentPage().set(Page::RemoteSession);
    return;
  }
  if (selector_ == 1)
    host_.showPage(Page::Remote);
  else if (selector_ == 2)
    host_.showPage(Page::LanSession);
}

}  // namespace korvain::app
