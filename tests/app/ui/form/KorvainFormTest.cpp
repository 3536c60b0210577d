// The main window's form: pages, objects, stacking, echo modes and texts.
//
// Every object of the form's file is checked alike: it is built with its
// class, parent and place.  The other expectations are written out by hand,
// not read from the tables the form is generated from, so a slip in the tables
// or in the generator shows up here.  That the committed form is the
// generator's output for the tables is KorvainForm.GeneratedFilesMatchTheirTables.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTranslator>
#include <QXmlStreamReader>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/ui/UiResources.h"
#include "app/ui/form/FormLanguage.h"
#include "ui_KorvainClass.h"

namespace {

// Each test gets a fresh plain QWidget with the generated form set up on it, and the form's
// members point into that window's children.
class KorvainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { form.setupUi(&window); }

  template <typename T = QWidget>
  T* Find(const char* name) {
    // A missing object records a failure with its name but returns null, so the caller can skip it
    // and the test goes on.
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Position of `name` in its parent's stacking order (higher is on top).
  int StackIndex(const char* name) {
    QWidget* w = Find(name);
    // A widget's children list is its stacking order, since raising a widget moves it to the end;
    // a missing name gives -1, which sorts below any real index.
    return w ? w->parentWidget()->children().indexOf(w) : -1;
  }

  void ExpectStackedBottomToTop(const std::vector<const char*>& names) {
    // Only neighbours are compared, which is enough because a strict order is transitive.
    for (size_t i = 1; i < names.size(); ++i)
      EXPECT_LT(StackIndex(names[i - 1]), StackIndex(names[i]))
          << names[i - 1] << " should lie below " << names[i];
  }

  QWidget window;
  Ui_KorvainClass form;
};

// The 21 pages in index order, from page_Device at 0 to page_P2P_Conn at 20.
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
  // Index 1 is page_Remote, not the first page.
  EXPECT_EQ(form.Tab_Stack->currentIndex(), 1);
  EXPECT_EQ(form.Tab_Stack->currentWidget(), form.page_Remote);
  // The form leaves these two pages empty.
  EXPECT_TRUE(form.page_User__Login->children().isEmpty());
  EXPECT_TRUE(form.page_Diag->children().isEmpty());

  EXPECT_EQ(window.objectName(), "KorvainClass");
  EXPECT_EQ(window.size(), QSize(900, 650));
  EXPECT_EQ(window.minimumSize(), QSize(900, 650));
  // The minimum size equals the starting size, and no maximum is set.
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
  // Layouts are counted on their own: the window has exactly two horizontal ones.
  EXPECT_EQ(window.findChildren<QHBoxLayout*>().size(), 2);
}

// setupUi names the window only when it has no name yet, so a name set before the call stays.
TEST(KorvainFormName, AWindowThatHasANameKeepsIt) {
  QWidget window;
  window.setObjectName("MainWindow");
  Ui_KorvainClass form;
  form.setupUi(&window);
  EXPECT_EQ(window.objectName(), "MainWindow");
}

// One widget or layout of a form as its .ui file describes it.
struct UiObject {
  QString name;
  QString cls;
  QString parent;       // the widget it belongs to (a layout is nobody's parent)
  bool layout = false;  // a layout, not a widget
  bool placed = false;  // an item of a layout, which places it
  QRect geometry;       // null: the file gives none
};

struct UiFile {
  std::vector<UiObject> objects;  // in file order, the form's root first
  QStringList customClasses;      // their insides are their own, not the form's
};

// The objects under the element the reader is in, each with `parent`; `self`
// is the index of the object whose properties these are (-1: none).
void ReadUiChildren(QXmlStreamReader& xml, const QString& parent, bool placed, int self,
                    UiFile& ui) {
  // readNextStartElement returns false at the end of the current element, so each call reads
  // exactly the children of the element the reader is in.
  while (xml.readNextStartElement()) {
    const QStringRef tag = xml.name();
    if (tag == QLatin1String("widget") || tag == QLatin1String("layout")) {
      // Each widget or layout becomes one record with its name, its class, the widget that owns it
      // and whether a layout places it.
      UiObject o;
      o.name = xml.attributes().value("name").toString();
      o.cls = xml.attributes().value("class").toString();
      o.parent = parent;
      o.layout = tag == QLatin1String("layout");
      o.placed = placed;
      // The object is pushed before its children are read, so a parent always comes before its
      // children, and size - 1 is its own index.
      ui.objects.push_back(o);
      // A widget's children are its own; a layout's belong to its widget.
      ReadUiChildren(xml, o.layout ? parent : o.name, o.layout,
                     static_cast<int>(ui.objects.size()) - 1, ui);
    } else if (tag == QLatin1String("item")) {
      // An item only wraps what a layout places and adds no object of its own; -1 keeps its
      // properties from being taken as some object's.
      ReadUiChildren(xml, parent, placed, -1, ui);
    } else if (tag == QLatin1String("property") && self >= 0 &&
               xml.attributes().value("name") == QLatin1String("geometry")) {
      std::map<QString, int> rect;
      // The outer loop enters <rect> and the inner one reads its fields; a field the file leaves
      // out reads as 0 through the map's default.
      while (xml.readNextStartElement()) {    // <rect>
        while (xml.readNextStartElement()) {  // <x>, <y>, <width>, <height>
          const QString field = xml.name().toString();
          rect[field] = xml.readElementText().toInt();
        }
      }
      ui.objects[self].geometry = QRect(rect["x"], rect["y"], rect["width"], rect["height"]);
    } else if (tag == QLatin1String("customwidgets")) {
      // Only the class names of custom widgets are kept, and their other fields are skipped.
      while (xml.readNextStartElement()) {    // <customwidget>
        while (xml.readNextStartElement()) {  // <class>, <extends>, <header>
          if (xml.name() == QLatin1String("class")) {
            ui.customClasses.append(xml.readElementText());
          } else {
            xml.skipCurrentElement();
          }
        }
      }
    } else {
      // Any other element is skipped whole, with everything inside it.
      xml.skipCurrentElement();
    }
  }
}

// The .ui file at `path`; no objects, with the reason in `error`, when it
// cannot be read.
UiFile ReadUiFile(const QString& path, QString* error) {
  UiFile ui;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = path + ": " + file.errorString();
    return ui;
  }
  QXmlStreamReader xml(&file);
  // A root other than <ui> gives no objects and no error text.
  if (xml.readNextStartElement() && xml.name() == QLatin1String("ui")) {
    ReadUiChildren(xml, QString(), false, -1, ui);
  }
  if (xml.hasError()) {
    *error = path + ": " + xml.errorString();
    // After an XML error the partial list is dropped, so the caller's empty check fails and shows
    // the reason.
    ui.objects.clear();
  }
  return ui;
}

// "x,y wxh".
std::string RectText(const QRect& r) {
  // Comparing rectangles as text makes a failure print them readably, for example 10,20 30x40.
  return QStringLiteral("%1,%2 %3x%4")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

// What holds for any form built from its .ui file: each object of the file
// is there once, with its class and its parent, where the file places it;
// and the form has no named object the file does not have (Qt's own parts
// are named "qt_...", custom widgets have insides of their own).
void ExpectBuiltAsTheFileSays(QWidget& root, const QString& uiFile) {
  QString error;
  const UiFile ui = ReadUiFile(uiFile, &error);
  // The assertion ends this helper when the file gives no objects, and it shows the reader's
  // reason.
  ASSERT_FALSE(ui.objects.empty()) << error.toStdString();
  const std::vector<UiObject>& objects = ui.objects;
  // The root is mapped to the given widget whatever its object name, so a window named before
  // setupUi still matches the file's root.
  std::map<QString, QObject*> built{{objects.front().name, &root}};
  for (const UiObject& o : objects) {
    SCOPED_TRACE(o.name.toStdString());
    QObject* object = &root;
    if (&o != &objects.front()) {
      // The search covers all descendants, so each name must be unique in the whole form.
      const QList<QObject*> found = root.findChildren<QObject*>(o.name);
      EXPECT_EQ(found.size(), 1);
      if (found.size() != 1) continue;
      object = found.front();
      // Recording in file order works because each parent is read, and recorded, before its
      // children.
      built[o.name] = object;
    }
    EXPECT_EQ(std::string(object->metaObject()->className()), o.cls.toStdString());
    // An object with no parent, the root, has only its class checked.
    if (o.parent.isEmpty()) continue;
    auto* layout = qobject_cast<QLayout*>(object);
    auto* widget = qobject_cast<QWidget*>(object);
    // Whether the file calls it a layout or a widget must match what was built.
    if (o.layout ? !layout : !widget) {
      ADD_FAILURE() << (o.layout ? "not a layout" : "not a widget");
      continue;
    }
    // The expected parent is the widget the file nests the object in; for a layout, that is the
    // widget the layout belongs to, compared with parentWidget.
    const auto parent = built.find(o.parent);
    EXPECT_TRUE(parent != built.end() &&
                (o.layout ? layout->parentWidget() : widget->parentWidget()) == parent->second)
        << "parent " << o.parent.toStdString();
    // A geometry is compared only for widgets that no layout places, and only when the file gives
    // one; a 0 x 0 rect in the file is null and so counts as none.
    if (widget && !o.placed && !o.geometry.isNull()) {
      EXPECT_EQ(RectText(widget->geometry()), RectText(o.geometry));
    }
  }
  // Walks the built tree for named widgets and layouts that the file lacks, skipping qt_ parts and
  // not descending into custom widgets; unnamed objects are still descended into.
  std::function<void(QObject*)> expectKnown = [&](QObject* parent) {
    for (QObject* child : parent->children()) {
      const QString name = child->objectName();
      if (name.startsWith(QLatin1String("qt_"))) continue;
      if (!name.isEmpty() && (child->isWidgetType() || qobject_cast<QLayout*>(child))) {
        EXPECT_TRUE(built.count(name)) << "not in the file: " << name.toStdString();
      }
      // Custom widgets are recognised by the class name that the file gives them.
      if (!ui.customClasses.contains(QString::fromLatin1(child->metaObject()->className())))
        expectKnown(child);
    }
  };
  expectKnown(&root);
}

TEST_F(KorvainFormTest, ObjectsHaveTheirClassParentAndGeometry) {
  // The .ui path comes from the KORVAIN_FORM_UI definition.
  ExpectBuiltAsTheFileSays(window, QStringLiteral(KORVAIN_FORM_UI));
}

TEST_F(KorvainFormTest, RaisedObjectsStackInTheirFixedOrder) {
  // Each list is one group of siblings that must lie from bottom to top in the given order.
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
  // The confirm and cancel buttons lie under the upgrade button.
  ExpectStackedBottomToTop({"Btn_Firmware_Confirm", "Btn_Firmware_Cancel", "Btn_Firmware_Upgrade"});
  ExpectStackedBottomToTop({"listWidge_Router_Connect", "Page_Router_Pass", "Label_WIFI_Name"});
}

TEST_F(KorvainFormTest, PassPhraseEntriesHideTheirInput) {
  const char* hidden[] = {"lineEdit_Password", "lnEdit_AuthCodeEmail", "lnEdit_EmailPW",
                          "lnEdit_RegisterPW", "lineEdit_Router_Pass"};
  // A missing entry already fails in Find and is skipped here.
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
  // Btn_Device is the default button yet not auto-default, and it is flat; the navigation buttons
  // below take no focus.
  EXPECT_TRUE(form.Btn_Device->isDefault());
  EXPECT_FALSE(form.Btn_Device->autoDefault());
  EXPECT_TRUE(form.Btn_Device->isFlat());
  for (QPushButton* b :
       {form.Btn_Device, form.Btn_Drivers, form.Btn_Remote, form.Btn_Korvain, form.Btn_Setting})
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
  EXPECT_EQ(form.Btn_RepairData->focusPolicy(), Qt::StrongFocus);
  // No cursor of its own is set on the repair button.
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
  // The starting values differ from bar to bar, but no bar shows a percentage.
  const std::pair<QProgressBar*, int> bars[] = {
      {form.MT7628_progress, 50}, {form.CommLib_progress, 24}, {form.VCI_progress, 24}};
  for (const auto& [bar, value] : bars) {
    EXPECT_EQ(bar->value(), value);
    // An empty format leaves the bar with no text at any value.
    EXPECT_EQ(bar->format(), "");
    EXPECT_EQ(bar->text(), "");
  }
}

TEST_F(KorvainFormTest, LanguageAdjustmentsMoveAndResize) {
  // false lays the form out for English and true for Chinese; the second call gives its own values
  // after the first, so each call sets sizes and places outright rather than shifting them.
  KorvainUi::adjustFormToLanguage(form, false);
  EXPECT_EQ(form.Btn_SetAuthCode->size(), QSize(300, 47));
  EXPECT_EQ(form.Lable_WIFI_Code->geometry(), QRect(130, 491, 400, 28));
  EXPECT_EQ(form.label_detection_Versions->geometry(), QRect(110, 152, 151, 24));
  EXPECT_EQ(form.Label_VCI_Status->geometry(), QRect(44, 567, 121, 18));
  // The English call also switches the logo and download pictures, and the Chinese call points
  // label_103 at the Chinese picture.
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
  // Which text of the object is read: its own text, its placeholder or its window title.
  enum Kind { Text, Placeholder, Title } kind;
  const char* chinese;
  const char* english;
};

// Where both columns agree, switching the language must leave the text as it is.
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
    {"label_28", TextRow::Text, " 设备名称：", " Name:"},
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

// Title and Placeholder choose the kind directly; for Text, a label or button gives its text and
// anything else is read as a line edit.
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
    // The previous translator is removed before a new one is made, so only one catalogue is
    // installed at a time.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_ = std::make_unique<QTranslator>();
    ASSERT_TRUE(translator_->load(KorvainUi::cataloguePath(chinese)));
    QCoreApplication::installTranslator(translator_.get());
    // retranslateUi sets the form's texts again through the installed catalogue.
    form.retranslateUi(&window);
  }
  void TearDown() override {
    // The translator is removed here, and the fixture's destruction then frees it.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  std::unique_ptr<QTranslator> translator_;
};

TEST_F(KorvainFormTextTest, TextsInBothLanguages) {
  // Going back to Chinese after English checks that switching works in both directions.
  for (bool chinese : {true, false, true}) {
    Switch(chinese);
    for (const TextRow& row : kTexts) {
      // The window is looked up directly, since Find searches only its children.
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
  // The choices are made before the switch, to see what retranslation does to them.
  form.comboBox->setCurrentIndex(2);
  form.comboBox_SelDoIp->setCurrentIndex(3);
  Switch(false);
  for (QComboBox* box : {form.comboBox, form.comboBox_SelDoIp}) {
    // Both boxes hold the same four entries in the same order after the switch.
    ASSERT_EQ(box->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box->itemText(i), english[i]);
  }
  // Page 1's box is set back to its first entry, page 20's keeps its choice.
  EXPECT_EQ(form.comboBox->currentIndex(), 0);
  EXPECT_EQ(form.comboBox_SelDoIp->currentIndex(), 3);
  Switch(true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.comboBox_SelDoIp->itemText(i), chinese[i]);
  // In Chinese the first box shows its first entry, which it was reset to.
  EXPECT_EQ(form.comboBox->currentText(), "禁用DoIP");
}

// Texts set at run time are replaced by the form's own when it retranslates: empty for the serial
// and the code, the form's values for the name and the type.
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
  // With no catalogue installed the source texts show, and they are partly Chinese and partly
  // English.
  form.retranslateUi(&window);
  EXPECT_EQ(form.Btn_More_VCI->text(), "More");
  EXPECT_EQ(form.Btn_Korvain->text(), "Lumbrano");
  EXPECT_EQ(form.label_9->text(), "VCI设备信息");
  EXPECT_EQ(form.comboBox->itemText(1), "标准DoIP");
}

}  // namespace
