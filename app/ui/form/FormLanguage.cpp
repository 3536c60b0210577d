#include "app/ui/form/FormLanguage.h"

#include "ui_KorvainClass.h"

namespace KorvainUi {

void adjustFormToLanguage(Ui_KorvainClass& form, bool chinese) {
  // The code-kind button holds "长期验证码" or "Persistent verification code".
  form.Btn_SetAuthCode->setFixedSize(chinese ? 171 : 300, 47);

  const QString qrSheet =
      QStringLiteral(
          "background-image:url(:/image/Korvain/%1);"
          "background-origin:content;background-repeat:none;")
          .arg(chinese ? QStringLiteral("Download.png") : QStringLiteral("Download_En.png"));
  form.label_103->setStyleSheet(qrSheet);
  form.label_106->setStyleSheet(qrSheet);
  form.label_Logo->setStyleSheet(chinese ? QStringLiteral("image:url(:/image/logo.png);")
                                         : QStringLiteral("image:url(:/image/LOGO_New.png);"));

  // Values placed after captions whose width differs between the languages.
  form.Label_WIFI_Name->setGeometry(119, 440, 400, 28);
  form.Lable_WIFI_Code->setGeometry(chinese ? 119 : 130, 491, 400, 28);
  form.label_detection_Versions->setGeometry(chinese ? 85 : 110, 152, 151, 24);
  // The VCI state: room for the longest state text up to the frame's edge,
  // and for "Occupied" beside the release button that comes with it.
  form.Label_VCI_Status->setGeometry(chinese ? 75 : 44, 567, chinese ? 90 : 121, 18);
  form.Btn_Release->setGeometry(chinese ? 115 : 106, 566, chinese ? 50 : 60, 18);

  // The LAN page's two explanations, two long lines each: room up to the
  // page's edge and for both lines' full height; the Chinese lines, the
  // wider ones in the fonts at hand, a point smaller.
  const QString explanation =
      QStringLiteral("font:%1pt \"Microsoft JhengHei UI\";\ncolor:#AAAAAA;").arg(chinese ? 11 : 12);
  form.label_22->setGeometry(41, 137, 680, 44);
  form.label_562->setGeometry(41, 395, 680, 44);
  form.label_22->setStyleSheet(explanation);
  form.label_562->setStyleSheet(explanation);

  // The firmware page's tips: the longest (a failure and its advice) takes
  // two lines in English, so each tip has the row's width up to the white
  // panel's edge and the height of two lines within the panel, centred on
  // where a one-line tip always stood.
  const struct {
    QLabel* tip;
    int y;
  } tips[] = {{form.label_MT7628Tip, 169}, {form.label_CommLibTip, 290}, {form.label_VCITip, 413}};
  for (const auto& t : tips) {
    t.tip->setGeometry(39, t.y, 646, 36);
    t.tip->setWordWrap(true);
    t.tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
}

}  // namespace KorvainUi
