#pragma once
// ContactUsDialog: a fixed 500 x 400 dialog with the maker's web site, support e-mail
// and telephone number as links, and three QR tiles.
//
// The dialog deletes itself when it is closed, and QDialog::exec() of such a dialog
// deletes it before returning. So its destructor is not public: it can neither be made
// on the stack nor deleted by hand. Make it with new and run it through showModal(),
// or keep it in a QPointer.

#include <QDialog>
#include <QString>

// The values the dialog shows: settings of the deployment.
struct ContactInfo {
  QString website = QStringLiteral("https://www.korvain.example");
  QString email = QStringLiteral("support@korvain.example");
  QString phoneDigits = QStringLiteral("4000000000");  // for the "callto:" link
  QString phoneText = QStringLiteral("400-000-0000");  // as written for people
  QString websiteCaption = QStringLiteral("korvain.example");
  QString tickTokAccount = QStringLiteral("@korvain_official");
  QString companyName = QString::fromUtf8("示例科技有限公司");
};

class ContactUsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ContactUsDialog(QWidget* parent = nullptr);

  // The values used by dialogs made after this call.
  static void setContactInfo(const ContactInfo& info);
  static ContactInfo contactInfo();

  // Makes a dialog, runs it modally and returns its result; the dialog is gone when
  // this returns.  It opens centred over the window of `over` (else of
  // `parent`) where that window stands now.
  static int showModal(QWidget* parent = nullptr, const QWidget* over = nullptr);

  // One QR tile: the SVG at 80 x 80, the caption and the grey sub-caption, centred.
  QWidget* createQrTile(const QString& svgPath, const QString& caption, const QString& subCaption);

 protected:
  ~ContactUsDialog() override;
};
