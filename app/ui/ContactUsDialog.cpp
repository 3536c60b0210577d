#include "app/ui/ContactUsDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/UiUtils.h"

namespace {

ContactInfo& storedInfo() {
  static ContactInfo info;
  return info;
}

// A link label. The target and the visible text are escaped, so a configured value can
// neither add markup nor change where the link goes; a target that is not one of the
// expected kinds is shown as plain text without a link.
QLabel* linkLabel(const QString& target, const QString& text) {
  QLabel* label = UiUtils::createLabel(QString(), UiUtils::font(12, 50), UiUtils::Black);
  const QUrl url(target, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool linkable =
      url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                        scheme == QLatin1String("mailto") || scheme == QLatin1String("callto"));
  if (!linkable) {
    label->setText(text);
    return label;
  }
  label->setTextFormat(Qt::RichText);
  label->setText(
      QStringLiteral("<a href=\"%1\" style=\"color: #E50113;\">%2</a>")
          .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped()));
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setOpenExternalLinks(true);
  return label;
}

QString digitsOnly(const QString& text) {
  QString digits;
  for (QChar c : text)
    if (c.isDigit()) digits += c;
  return digits;
}

}  // namespace

void ContactUsDialog::setContactInfo(const ContactInfo& info) { storedInfo() = info; }

ContactInfo ContactUsDialog::contactInfo() { return storedInfo(); }

ContactUsDialog::ContactUsDialog(QWidget* parent) : QDialog(parent) {
  const ContactInfo& info = storedInfo();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("ContactUs"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(500, 400);
  setStyleSheet(QStringLiteral("QDialog { background-color: white; }"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 20, 30, 20);
  layout->addStretch();

  auto* table = new QFormLayout;
  table->setHorizontalSpacing(16);
  table->setVerticalSpacing(16);
  auto caption = [](const QString& text) {
    return UiUtils::createLabel(text, UiUtils::font(12, 50), UiUtils::Black);
  };
  table->addRow(caption(tr("Website")), linkLabel(info.website, info.website));
  table->addRow(caption(tr("Email")),
                linkLabel(QStringLiteral("mailto:") + info.email, info.email));
  table->addRow(
      caption(tr("Phone")),
      linkLabel(QStringLiteral("callto:") + digitsOnly(info.phoneDigits), info.phoneText));
  layout->addWidget(UiUtils::wrapLayout(table));
  layout->addStretch();

  auto* qrRow = new QHBoxLayout;
  qrRow->addWidget(
      createQrTile(QStringLiteral(":/img/qr_website.svg"), tr("Website"), info.websiteCaption));
  qrRow->addStretch();
  qrRow->addWidget(
      createQrTile(QStringLiteral(":/img/qr_ticktok.svg"), tr("TickTok"), info.tickTokAccount));
  qrRow->addStretch();
  // The company name is written in Chinese; the English catalogue gives
  // its English form (a name it does not know shows as written).
  const QByteArray company = info.companyName.toUtf8();
  qrRow->addWidget(createQrTile(QStringLiteral(":/img/qr_wechat_public.svg"), tr("WechatPublic"),
                                tr(company.constData())));
  layout->addWidget(UiUtils::wrapLayout(qrRow));
  layout->addStretch();
}

ContactUsDialog::~ContactUsDialog() = default;

int ContactUsDialog::showModal(QWidget* parent, const QWidget* over) {
  QPointer<ContactUsDialog> dialog = new ContactUsDialog(parent);
  if (!over) over = parent;
  if (over) UiUtils::placeOver(*dialog, *over);
  const int result = dialog->exec();
  // exec() has deleted the dialog (it deletes itself on close); should a style or
  // platform keep it, close it so it goes the same way.
  if (dialog) dialog->close();
  return result;
}

QWidget* ContactUsDialog::createQrTile(const QString& svgPath, const QString& caption,
                                       const QString& subCaption) {
  auto* tile = new QVBoxLayout;
  tile->setSpacing(0);
  tile->addWidget(UiUtils::createSvgIcon(svgPath, QSize(80, 80), Qt::transparent), 0,
                  Qt::AlignHCenter);
  tile->addSpacing(10);
  tile->addWidget(UiUtils::createLabel(caption, UiUtils::font(12, 50), UiUtils::Black), 0,
                  Qt::AlignHCenter);
  tile->addWidget(UiUtils::createTextLabel(subCaption, UiUtils::Grey), 0, Qt::AlignHCenter);
  return UiUtils::wrapLayout(tile);
}
