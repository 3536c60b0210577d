// The main window's form: pages, objects, stacking, echo modes and texts.
//
// The expectations below are written out by hand object by object, not read
// from the tables the form is generated from, so a slip in the tables or in the
// generator shows up here.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTranslator>
#include <memory>
#include <vector>

#include "app/ui/UiResources.h"
#include "app/ui/form/FormLanguage.h"
#include "ui_KorvainClass.h"

namespace {

class KorvainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { form.setupUi(&window); }

  template <typename T = QWidget>
  T* Find(const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Position of `name` in its parent's stacking order (higher is on top).
  int StackIndex(const char* name) {
    QWidget* w = Find(name);
    return w ? w->parentWidget()->children().indexOf(w) : -1;
  }

  void ExpectStackedBottomToTop(const std::vector<const char*>& names) {
    for (size_t i = 1; i < names.size(); ++i)
      EXPECT_LT(StackIndex(names[i - 1]), StackIndex(names[i]))
          << names[i - 1] << " should lie below " << names[i];
  }

  QWidget window;
  Ui_KorvainClass form;
};

TEST_F(KorvainFormTest, BuildsTwentyOnePagesWithPageOneCurrent) {
  const char* pages[] = {"page_Device",
                         "page_Remote",
                         "page_Korvain",
                         "page_Firmware_Update",
                         "page_More_VCI",
                         "page_Router_Connect",
                         "page_Service_Vendor",
                         "page_Remote_Info",
                         "page_User__Login",
                         "page_Detection_Update",
                         "page_User_Center",
                         "page_Modify_Name",
                         "page_Retrieve_Password",
                         "page_Register_Account",
                         "page_User_Center_En",
                         "page_Change_Password",
                         "page_User__Login_En",
                         "page_User__Login_1",
                         "page_KorvainNoNet",
                         "page_Diag",
                         "page_P2P_Conn"};
  ASSERT_EQ(form.Tab_Stack->count(), 21);
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(form.Tab_Stack->widget(i)->objectName(), pages[i]) << "page " << i;
  EXPECT_EQ(form.Tab_Stack->currentIndex(), 1);
  EXPECT_EQ(form.Tab_Stack->currentWidget(), form.page_Remote);
  EXPECT_TRUE(form.page_User__Login->children().isEmpty());
  EXPECT_TRUE(form.page_Diag->children().isEmpty());

  EXPECT_EQ(window.objectName(), "KorvainClass");
  EXPECT_EQ(window.size(), QSize(900, 650));
  EXPECT_EQ(window.minimumSize(), QSize(900, 650));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

  // 319 named widgets, plus the two row layouts (Qt's own internal children
  // of list, text and combo boxes carry "qt_" names; the tiles' own labels
  // belong to the tile).
  int named = 0;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
    if (w->parentWidget()->inherits("QDiagCarModel")) continue;
    ++named;
  }
  EXPECT_EQ(named, 319);
  EXPECT_EQ(window.findChildren<QHBoxLayout*>().size(), 2);
}

TEST(KorvainFormName, AWindowThatHasANameKeepsIt) {
  QWidget window;
  window.setObjectName("MainWindow");
  Ui_KorvainClass form;
  form.setupUi(&window);
  EXPECT_EQ(window.objectName(), "MainWindow");
}

struct Placement {
  const char* name;
  const char* cls;
  const char* parent;
  QRect geometry;  // null: placed by a layout
};

TEST_F(KorvainFormTest, ObjectsHaveTheirClassParentAndGeometry) {
  const Placement rows[] = {
      {"frame", "QFrame", "KorvainClass", {1, 1, 900, 661}},
      {"Tab_Stack", "QStackedWidget", "frame", {167, 0, 733, 661}},
      {"Btn_Min", "QPushButton", "frame", {840, 0, 20, 20}},
      {"Btn_Close", "QPushButton", "frame", {870, 0, 20, 20}},
      {"frame_2", "QFrame", "frame", {-3, 100, 169, 351}},
      {"lbl_upgradeTip", "QLabel", "frame_2", {130, 210, 21, 21}},
      {"Btn_RepairData", "QPushButton", "frame_2", {0, 255, 167, 51}},
      {"label_Versions", "QLabel", "frame", {10, 615, 141, 18}},
      {"Label_VCI_Status", "QLabel", "frame", {75, 567, 51, 18}},
      {"Lable_Print_VCI", "QLabel", "page_Device", {495, 123, 200, 247}},
      {"widget_2", "QWidget", "page_Device", {142, 339, 308, 38}},
      {"vci_btnLogin", "QPushButton", "widget_2", {}},
      {"Btn_Fir_Update", "QPushButton", "page_Device", {568, 502, 20, 20}},
      {"label_118", "QLabel", "page_Device", {595, 420, 1, 230}},
      {"Btn_Router_Connect", "QPushButton", "page_Device", {460, 574, 132, 75}},
      {"Btn_SetAuthCode", "QPushButton", "page_Remote", {41, 221, 171, 47}},
      {"lineEdit_Passcode", "QLineEdit", "widget_Verification", {36, 103, 355, 43}},
      {"comboBox", "QComboBox", "page_Remote", {540, 340, 141, 38}},
      {"layoutWidget", "QWidget", "page_Remote", {40, 550, 651, 61}},
      {"Btn_Shadowlane", "QPushButton", "layoutWidget", {}},
      {"CarModel_08", "QDiagCarModel", "page_Korvain", {549, 299, 130, 130}},
      {"label_103", "QLabel", "page_Korvain", {590, 489, 100, 100}},
      {"VCI_progress", "QProgressBar", "page_Firmware_Update", {280, 425, 128, 10}},
      {"Btn_Firmware_Confirm", "QPushButton", "page_Firmware_Update", {207, 559, 321, 48}},
      {"listWidge__More_VCI", "QListWidget", "page_More_VCI", {18, 144, 658, 357}},
      {"Page_Router_Pass", "QWidget", "page_Router_Connect", {130, 180, 427, 252}},
      {"lineEdit_Router_Pass", "QLineEdit", "Page_Router_Pass", {36, 103, 355, 43}},
      {"Lable_WIFI_Code", "QLabel", "page_Router_Connect", {119, 491, 400, 28}},
      {"lineEdit_Service_Vendor_Search", "QLineEdit", "page_Service_Vendor", {100, 93, 150, 30}},
      {"line_10", "QFrame", "page_Remote_Info", {457, 123, 3, 527}},
      {"Btn_Exit_Remote_Confirm", "QPushButton", "widget_Exit_Remote_Confirm", {295, 202, 160, 44}},
      {"Edit_Update_Date", "QTextEdit", "page_Detection_Update", {35, 280, 642, 295}},
      {"label_detection_Versions", "QLabel", "page_Detection_Update", {110, 152, 151, 24}},
      {"Btn_User_Name", "QPushButton", "page_User_Center", {485, 265, 110, 25}},
      {"lineEdit", "QLineEdit", "page_Modify_Name", {35, 205, 643, 48}},
      {"lnEdit_EmailPW", "QLineEdit", "page_Retrieve_Password", {176, 387, 382, 53}},
      {"Btn_RegisterGetCode", "QPushButton", "page_Register_Account", {420, 309, 138, 53}},
      {"Btn_Nickname", "QPushButton", "page_User_Center_En", {110, 248, 513, 52}},
      {"lineEdit_Password", "QLineEdit", "page_Change_Password", {35, 312, 643, 48}},
      {"cBox_AutoLogIn", "QCheckBox", "page_User__Login_En", {448, 382, 111, 22}},
      {"lineEdit_Pass_2", "QLineEdit", "page_User__Login_1", {230, 326, 131, 21}},
      {"label_14", "QLabel", "page_KorvainNoNet", {303, 170, 132, 128}},
      {"label_565", "QLabel", "widget_Verification_5", {83, 94, 31, 31}},
      {"line", "QFrame", "page_P2P_Conn", {41, 345, 639, 1}},
  };
  for (const Placement& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget* w = Find(row.name);
    if (!w) continue;
    EXPECT_STREQ(w->metaObject()->className(), row.cls);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
    if (!row.geometry.isNull()) {
      EXPECT_EQ(w->geometry(), row.geometry);
    }
  }
}

TEST_F(KorvainFormTest, RaisedObjectsStackInTheirFixedOrder) {
  ExpectStackedBottomToTop({"layoutWidget", "comboBox", "label_35", "label_77", "label_33",
                            "label_34", "label_23", "Edit_Remote_AuthCode", "Btn_snCopy",
                            "Btn_CodeCopy", "Btn_Remote_Show", "label_36", "lineEdit_Num_RemoteVIC",
                            "Btn_service_vendor", "Btn_SetAuthCode", "label_SN_Remote",
                            "widget_Verification", "label_hint", "Btn_Disable_Remote"});
  ExpectStackedBottomToTop({"label_65", "label_84", "label_85", "label_86", "label_87",
                            "Btn_Exit_User", "label_phone_number", "Btn_Return_8", "label_67",
                            "Btn_User_Name"});
  ExpectStackedBottomToTop({"label_124", "Btn_ResetGetCode", "lnEdit_EmailAutoCodePW",
                            "lnEdit_EmailPW", "label_134", "Btn_UserResetPW", "lnEdit_EmailAddrPW",
                            "label_135", "label_129", "label_133", "Btn_Return_5"});
  ExpectStackedBottomToTop({"Btn_User_Login_2", "label_140", "label_141", "label_142",
                            "lineEdit_Pass_2", "label_143", "Btn_Get_Pass_2", "label_144",
                            "lineEdit_phone_number_2", "Btn_Return_11"});
}

TEST_F(KorvainFormTest, UnraisedObjectsStackInCreationOrder) {
  // The window buttons are created after the page stack, so they lie on it.
  ExpectStackedBottomToTop({"Tab_Stack", "Btn_Min", "Btn_Close", "frame_2"});
  // The e-mail login entries lie on their white strips.
  ExpectStackedBottomToTop(
      {"label_137", "label_138", "lnEdit_LogInEmail", "lnEdit_AuthCodeEmail", "label_139"});
  ExpectStackedBottomToTop({"Btn_Firmware_Confirm", "Btn_Firmware_Cancel", "Btn_Firmware_Upgrade"});
  ExpectStackedBottomToTop({"listWidge_Router_Connect", "Page_Router_Pass", "Label_WIFI_Name"});
}

TEST_F(KorvainFormTest, PassPhraseEntriesHideTheirInput) {
  const char* hidden[] = {"lineEdit_Password", "lnEdit_AuthCodeEmail", "lnEdit_EmailPW",
                          "lnEdit_RegisterPW", "lineEdit_Router_Pass"};
  for (const char* name : hidden) {
    if (auto* e = Find<QLineEdit>(name)) {
      EXPECT_EQ(e->echoMode(), QLineEdit::Password) << name;
    }
  }
  const char* plain[] = {"lineEdit_VCI_Name", "lineEdit_VCI_Pass", "lineEdit_Passcode",
                         "lnEdit_LogInEmail", "lineEdit_ServerPort"};
  for (const char* name : plain) {
    if (auto* e = Find<QLineEdit>(name)) {
      EXPECT_EQ(e->echoMode(), QLineEdit::Normal) << name;
    }
  }
}

TEST_F(KorvainFormTest, ButtonsFocusCursorsAndFrames) {
  EXPECT_TRUE(form.Btn_Device->isDefault());
  EXPECT_FALSE(form.Btn_Device->autoDefault());
  EXPECT_TRUE(form.Btn_Device->isFlat());
  for (QPushButton* b :
       {form.Btn_Device, form.Btn_Drivers, form.Btn_Remote, form.Btn_Korvain, form.Btn_Setting})
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
  EXPECT_EQ(form.Btn_RepairData->focusPolicy(), Qt::StrongFocus);
  EXPECT_FALSE(form.Btn_RepairData->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(form.Btn_Drivers->minimumSize(), QSize(167, 51));
  EXPECT_EQ(form.Btn_Drivers->maximumSize(), QSize(167, 51));
  EXPECT_FALSE(form.Btn_Reboot_VCI->isFlat());

  EXPECT_EQ(form.Tab_Stack->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form.Tab_Stack->font().family(), "Microsoft YaHei UI");
  EXPECT_EQ(form.label_Advertisement->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form.label_9->font().pointSize(), 13);
  EXPECT_TRUE(form.label_9->font().bold());

  EXPECT_FALSE(form.comboBox->hasFrame());
  EXPECT_EQ(form.comboBox->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(form.comboBox_SelDoIp->hasFrame());
  EXPECT_EQ(form.Edit_Update_Date->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(form.Edit_Update_Date->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form.line_10->frameShape(), QFrame::VLine);
  EXPECT_EQ(form.line->frameShape(), QFrame::HLine);
  EXPECT_FALSE(form.cBox_RemberPW->isChecked());
  EXPECT_EQ(form.lineEdit_Service_Vendor_Search->focusPolicy(), Qt::StrongFocus);

  EXPECT_EQ(form.horizontalLayout->spacing(), 6);
  EXPECT_EQ(form.horizontalLayout_2->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(form.vci_btnLogin->minimumSize(), QSize(105, 30));
}

TEST_F(KorvainFormTest, ProgressBarsNeverDrawAPercentage) {
  const std::pair<QProgressBar*, int> bars[] = {
      {form.MT7628_progress, 50}, {form.CommLib_progress, 24}, {form.VCI_progress, 24}};
  for (const auto& [bar, value] : bars) {
    EXPECT_EQ(bar->value(), value);
    EXPECT_EQ(bar->format(), "");
    EXPECT_EQ(bar->text(), "");
  }
}

TEST_F(KorvainFormTest, LanguageAdjustmentsMoveAndResize) {
  KorvainUi::adjustFormToLanguage(form, false);
  EXPECT_EQ(form.Btn_SetAuthCode->size(), QSize(300, 47));
  EXPECT_EQ(form.Lable_WIFI_Code->geometry(), QRect(130, 491, 400, 28));
  EXPECT_EQ(form.label_detection_Versions->geometry(), QRect(110, 152, 151, 24));
  EXPECT_EQ(form.Label_VCI_Status->geometry(), QRect(44, 567, 121, 18));
  EXPECT_TRUE(form.label_Logo->styleSheet().contains(":/image/LOGO_New.png"));
  EXPECT_TRUE(form.label_106->styleSheet().contains(":/image/Korvain/Download_En.png"));

  KorvainUi::adjustFormToLanguage(form, true);
  EXPECT_EQ(form.Btn_SetAuthCode->size(), QSize(171, 47));
  EXPECT_EQ(form.Lable_WIFI_Code->geometry(), QRect(119, 491, 400, 28));
  EXPECT_EQ(form.label_detection_Versions->geometry(), QRect(85, 152, 151, 24));
  EXPECT_EQ(form.Label_VCI_Status->geometry(), QRect(75, 567, 90, 18));
  EXPECT_TRUE(form.label_103->styleSheet().contains(":/image/Korvain/Download.png"));
}

// One text of one object in the Chinese and the English interface.
struct TextRow {
  const char* name;
  enum Kind { Text, Placeholder, Title } kind;
  const char* chinese;
  const char* english;
};

const TextRow kTexts[] = {
    {"KorvainClass", TextRow::Title, "Korvain", "Korvain"},
    {"label_9", TextRow::Text, "VCI设备信息", "VCI Device Info"},
    {"Btn_More_VCI", TextRow::Text, "更多设备", "More"},
    {"Btn_Firmware_Update", TextRow::Text, "升级固件", "Update"},
    {"Lab_Vci_CheckCode", TextRow::Text, "  校验码", "  Vuth Code"},
    {"label_AtuoCodeTip", TextRow::Text, "登录后查看", "Login to see"},
    {"vci_btnLogin", TextRow::Text, "登录", "Login"},
    {"Lable_DevType", TextRow::Text, "--", "--"},
    {"Btn_Shadowlane", TextRow::Text, "超级远程", "Shadowlane"},
    {"Btn_Korvain", TextRow::Text, "Lumbrano", "Korvain"},
    {"label_37", TextRow::Text, "Lumbrano", "Korvain"},
    {"label_104", TextRow::Text, "扫码二维码下载\nLumbrano手机app",
     "Scan QR to download \nKorvain app"},
    {"label_MT7628VersionData", TextRow::Text, "当前版本：1.017", "Current：1.017"},
    {"label_MT7628_Latest", TextRow::Text, "最新版本：1.018", "最新版本：1.018"},
    {"label_Remote_Num", TextRow::Text, "W9TQ", "W9TQ"},
    {"label_28", TextRow::Text, " 设备名称：", " Name："},
    {"lineEdit_VCI_Name", TextRow::Text, "CCTV-1", "CCTV-1"},
    {"lineEdit", TextRow::Text, "请输入您的昵称", "请输入您的昵称"},
    {"lineEdit_Router_Pass", TextRow::Text, "", ""},
    {"label_65", TextRow::Text, "用户中心", "用户中心"},
    {"Btn_Return_11", TextRow::Text, "返回", "Back"},
    {"label_143", TextRow::Text, "账号登陆", "User Login"},
    {"label_124", TextRow::Text, "Retrieve Password", "Retrieve Password"},
    {"label_130", TextRow::Text, "邮箱", "Email"},
    {"Btn_ChangePwd_Confirm", TextRow::Text, "确认", "Confirm"},
    {"Btn_ResetGetCode", TextRow::Text, "获取验证码", "Get verification code"},
    {"cBox_RemberPW", TextRow::Text, "Remember Password", "Remember Password"},
    {"label_564", TextRow::Text, "端口监听已启用，请等待客户接入。",
     "Port listening enabled, please \nwait for client to connect."},
    {"label_Versions", TextRow::Text, "版本：", "Version:"},
    {"Btn_Drivers", TextRow::Text, "车型驱动", "Drivers"},
    {"Btn_Device", TextRow::Text, "设备管理", "Device"},
    {"Btn_RepairData", TextRow::Text, "-", "-"},
    {"lineEdit_Num_RemoteVIC", TextRow::Placeholder, "请输入小伙伴设备序列号",
     "Please enter the device serial number for the partner"},
    {"lineEdit_ServerPort", TextRow::Placeholder, "请填写端口(5000以上)",
     "Please fill in the port"},
    {"lnEdit_LogInEmail", TextRow::Placeholder, "Please enter your email address",
     "Please enter your email address"},
    {"lineEdit_Pass_2", TextRow::Placeholder, "输入动态验证码", "输入动态验证码"},
    {"lineEdit_Password", TextRow::Placeholder, " 6-12 characters", " 6-12 characters"},
};

QString TextOf(QWidget* w, TextRow::Kind kind) {
  if (kind == TextRow::Title) return w->windowTitle();
  if (kind == TextRow::Placeholder) return qobject_cast<QLineEdit*>(w)->placeholderText();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return qobject_cast<QLineEdit*>(w)->text();
}

class KorvainFormTextTest : public KorvainFormTest {
 protected:
  void Switch(bool chinese) {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_ = std::make_unique<QTranslator>();
    ASSERT_TRUE(translator_->load(KorvainUi::cataloguePath(chinese)));
    QCoreApplication::installTranslator(translator_.get());
    form.retranslateUi(&window);
  }
  void TearDown() override {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  std::unique_ptr<QTranslator> translator_;
};

TEST_F(KorvainFormTextTest, TextsInBothLanguages) {
  for (bool chinese : {true, false, true}) {
    Switch(chinese);
    for (const TextRow& row : kTexts) {
      QWidget* w = row.name == QLatin1String("KorvainClass") ? &window : Find(row.name);
      if (!w) continue;
      EXPECT_EQ(TextOf(w, row.kind), QString::fromUtf8(chinese ? row.chinese : row.english))
          << row.name << (chinese ? " (Chinese)" : " (English)");
    }
  }
}

TEST_F(KorvainFormTextTest, DoIpBoxesKeepTheirEntriesAndIndices) {
  const char* chinese[] = {"禁用DoIP", "标准DoIP", "宝马DoIP", "奔驰DoIP"};
  const char* english[] = {"DoIP Off", "Standard DoIP", "BMW DoIP", "MB DoIP"};
  form.comboBox->setCurrentIndex(2);
  form.comboBox_SelDoIp->setCurrentIndex(3);
  Switch(false);
  for (QComboBox* box : {form.comboBox, form.comboBox_SelDoIp}) {
    ASSERT_EQ(box->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box->itemText(i), english[i]);
  }
  // Page 1's box is set back to its first entry, page 20's keeps its choice.
  EXPECT_EQ(form.comboBox->currentIndex(), 0);
  EXPECT_EQ(form.comboBox_SelDoIp->currentIndex(), 3);
  Switch(true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.comboBox_SelDoIp->itemText(i), chinese[i]);
  EXPECT_EQ(form.comboBox->currentText(), "禁用DoIP");
}

TEST_F(KorvainFormTextTest, RetranslationResetsRunTimeTexts) {
  form.label_SN_Remote->setText("W9TQ0001");
  form.Edit_Remote_AuthCode->setText("1234");
  form.lineEdit_VCI_Name->setText("workshop");
  form.Lable_DevType->setText("W9");
  Switch(true);
  EXPECT_EQ(form.label_SN_Remote->text(), "");
  EXPECT_EQ(form.Edit_Remote_AuthCode->text(), "");
  EXPECT_EQ(form.lineEdit_VCI_Name->text(), "CCTV-1");
  EXPECT_EQ(form.Lable_DevType->text(), "--");
}

TEST_F(KorvainFormTest, WithoutACatalogueTheSourceTextsShow) {
  form.retranslateUi(&window);
  EXPECT_EQ(form.Btn_More_VCI->text(), "More");
  EXPECT_EQ(form.Btn_Korvain->text(), "Lumbrano");
  EXPECT_EQ(form.label_9->text(), "VCI设备信息");
  EXPECT_EQ(form.comboBox->itemText(1), "标准DoIP");
}

}  // namespace
