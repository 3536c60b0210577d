// korvain-gallery [output folder]
// korvain-gallery --show [--en]
// korvain-gallery --help
//
// Renders every widget and dialog of the interface library in Chinese and in English
// to PNG files (default folder: ./gallery), plus a sheet of every compiled-in picture
// and every page of the main window's form, and ends. With --show it shows the form in
// a window for a person to page through (Chinese first, or English with --en).
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Exits with 1 when Qt warned
// about anything (a missing picture, an unreadable catalogue, a bad style sheet) or a
// file could not be written, with 2 on a command line it does not take (an unknown
// option, more than one folder, --en without --show); --help (-h) prints the usage
// and exits with 0, drawing nothing.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "FormGallery.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/ContactUsDialog.h"
#include "app/ui/Detail.h"
#include "app/ui/Loading.h"
#include "app/ui/MessageYesNo.h"
#include "app/ui/QDiagCarModel.h"
#include "app/ui/Switch.h"
#include "app/ui/SysTrayIconWidget.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiResources.h"
#include "app/ui/UiUtils.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"

namespace {

// Collects the text of each Qt warning, critical or fatal message that is not a platform note;
// main lists them at the end, and any entry makes the run exit with 1.
QStringList gWarnings;
// The folder that save writes into; main sets it after making the folder and before the first
// picture is drawn.
QDir gOut;
// Counts files that could not be written, catalogues that did not load, unreadable pictures, a
// contact dialog that outlived its close, and a failed form-page run; any count makes main exit
// with 1.
int gFailures = 0;

// Installed only for the rendering run, not for --show. Every message, whatever its type, is
// echoed to stderr first, so nothing is hidden even when it does not count.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "%s\n", qPrintable(text));
  // What the offscreen platform cannot do (no notification area, no window manager) is
  // not a fault of the widgets.
  static const char* const platformNotes[] = {"This plugin does not support",
                                              "QPlatformNativeInterface", "QSystemTrayIcon",
                                              "XDG_RUNTIME_DIR"};
  // Debug and info messages are printed but never count against the run.
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // A substring match, so a message is dropped when it contains any of the notes anywhere in its
  // text.
  for (const char* note : platformNotes)
    if (text.contains(QLatin1String(note))) return;
  gWarnings << text;
}

// Looks the text up through whichever translator is installed at call time, so the same call gives
// Chinese in the first pass and English in the second; with no entry Qt returns the source text.
QString tr(const char* context, const char* text) {
  return QCoreApplication::translate(context, text);
}

// Three passes let events posted while handling earlier ones (layout requests, polish, resizes)
// run before a grab; it is a fixed count, not a wait until the queue is empty.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A failed write is counted and the run goes on, so one unwritable file does not stop the others;
// each written path is printed on stdout, so stdout lists the output.
void save(const QPixmap& pixmap, const QString& name) {
  const QString path = gOut.filePath(name + QStringLiteral(".png"));
  if (!pixmap.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++gFailures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// Shows a top-level widget, lets it lay itself out and writes what it draws.
void render(QWidget* widget, const QString& name) {
  // The widget must be shown and settled before grab, or its layout has not given it its final
  // size.
  widget->show();
  settle();
  save(widget->grab(), name);
  // Hidden again so the next top-level picture starts alone; the widget is not deleted here, its
  // owner is the caller.
  widget->hide();
}

// A white board holding one or more widgets, for widgets that live inside the window.
std::unique_ptr<QWidget> board(int w, int h) {
  auto b = std::make_unique<QWidget>();
  b->setAutoFillBackground(true);
  QPalette p = b->palette();
  p.setColor(QPalette::Window, QColor(246, 246, 246));
  b->setPalette(p);
  b->resize(w, h);
  return b;
}

// Three rows: off and on through the factory, and on through the plain constructor, so the
// factory's colours can be compared with the defaults side by side.
void renderSwitches(const QString& lang) {
  auto b = board(300, 110);
  auto* layout = new QGridLayout(b.get());
  const struct {
    bool on;
    bool factory;
    const char* caption;
  } cases[] = {{false, true, "off"},
               {true, true, "on (createSwitch)"},
               {true, false, "on (default colours)"}};
  int row = 0;
  for (const auto& c : cases) {
    // Whichever way the switch is made, addWidget reparents it to the board, which deletes it.
    Switch* sw = c.factory ? UiUtils::createSwitch() : new Switch;
    sw->setState(c.on);
    layout->addWidget(sw, row, 0);
    layout->addWidget(UiUtils::createTextLabel(QString::fromLatin1(c.caption), UiUtils::Grey), row,
                      1);
    ++row;
  }
  render(b.get(), lang + QStringLiteral("_switch"));
}

void renderAlerts(const QString& lang) {
  {
    // The QPointer becomes null if the dialog is destroyed by some other means, and deleting a
    // null pointer does nothing, so the delete below cannot free it twice.
    QPointer<AlertDialog> d = new AlertDialog;
    // The second button gets empty text, which is how this one-button picture is set up.
    d->setup(tr("SettingsView", "Hint"), tr("SettingsView", "LanguageChangedHint"),
             tr("SettingsView", "Confirm"), UiUtils::Red, QString(), UiUtils::Black);
    render(d, lang + QStringLiteral("_alert_one_button"));
    delete d;
  }
  {
    QPointer<AlertDialog> d = new AlertDialog;
    // arg fills the lowest-numbered placeholder in the translated text; if a catalogue entry
    // lacked one, Qt would warn, and the handler would count it.
    d->setup(tr("DriverView", "Hint"), tr("DriverView", "ConfirmToUninstallDriver").arg("BMW"),
             tr("DriverView", "Cancel"), UiUtils::Grey, tr("DriverView", "Confirm"), UiUtils::Red);
    render(d, lang + QStringLiteral("_alert_two_buttons"));
    delete d;
  }
}

void renderMessageYesNo(const QString& lang) {
  // Both dialogs are held by unique_ptr and destroyed when the function returns.
  auto form = std::make_unique<MessageYesNo>();
  render(form.get(), lang + QStringLiteral("_message_yes_no"));
  auto custom =
      std::make_unique<MessageYesNo>(tr("QObject", "New version detected. Whether to upgrade?"));
  render(custom.get(), lang + QStringLiteral("_message_yes_no_text"));
}

void renderToast(const QString& lang) {
  auto parent = board(320, 80);
  // A child of the board, so the board's destruction at the end of the function deletes the toast
  // if it still exists.
  QPointer<TMessageBox> toast = new TMessageBox(parent.get());
  toast->setTipText(tr("QObject", "Please connect OBD power"), 3000);
  render(toast, lang + QStringLiteral("_toast"));
}

void renderLoading(const QString& lang) {
  auto parent = board(185, 210);
  // A child of the never-rendered-alone board: the board itself is grabbed, with the loading
  // widget placed 20 px in from its corner.
  auto* loading = new Loading(parent.get());
  loading->move(20, 20);
  loading->MyShow();
  parent->show();
  settle();
  save(parent->grab(), lang + QStringLiteral("_loading"));
  // Hidden only after the grab, so the picture catches it while shown.
  loading->MyHide();
  parent->hide();
}

void renderDetail(const QString& lang) {
  auto parent = board(534, 200);
  auto* detail = new Detail(parent.get());
  detail->move(10, 10);
  detail->show();
  parent->show();
  settle();
  // Set after the first settle, when the panel already has its laid-out width. The text carries a
  // bold tag so the picture shows that markup is printed as written.
  detail->showDescription(
      lang == QLatin1String("zh")
          ? QString::fromUtf8("专业汽车诊断与编程服务，支持宝马、奔驰、大众等车型的远程诊断、"
                              "模块编程与设码。服务时间：周一至周六 9:00-18:00。"
                              "<b>标记</b>会按原样显示，不会被解释。")
          : QStringLiteral("Professional vehicle diagnosis and programming: remote diagnosis, "
                           "module programming and coding for BMW, Mercedes-Benz, VW and more. "
                           "Open Monday to Saturday 9:00-18:00. <b>Markup</b> shows as written "
                           "and is never interpreted."));
  // The description changes the panel's height, so the board grows to fit it with 10 px above and
  // below: a 300 px panel gives a 320 px board.
  parent->resize(534, detail->height() + 20);
  settle();
  save(parent->grab(), lang + QStringLiteral("_detail"));
  parent->hide();
}

void renderCarModels(const QString& lang) {
  // Four columns and two rows of 140 px cells plus a 10 px margin: a 570 x 290 board.
  auto b = board(4 * 140 + 10, 2 * 140 + 10);
  // Eight entries for the eight cells; BMW and VW appear twice. Entry i goes to column i % 4, row
  // i / 4, so entry 5 sits at (150, 150).
  const QStringList brands = {"BMW", "BENZ", "VW", "Audi", "Porsche", "Ford", "BMW", "VW"};
  for (int i = 0; i < brands.size(); ++i) {
    auto* tile = new QDiagCarModel(b.get());
    tile->move(10 + (i % 4) * 140, 10 + (i / 4) * 140);
    // The picture path is built from the brand, e.g. ":/image/Korvain/Audi.png".
    tile->setPicture(QStringLiteral(":/image/Korvain/") + brands[i] + QStringLiteral(".png"),
                     QStringLiteral("background-color:rgb(255,255,255)"));
    tile->setName(brands[i]);
  }
  render(b.get(), lang + QStringLiteral("_car_models"));
}

void renderTray(const QString& lang) {
  // The owner is never shown; only the menu and the icon are grabbed.
  auto owner = board(10, 10);
  // An empty callback, so choosing a menu entry does nothing here.
  auto* tray = new SysTrayIconWidget([] {}, owner.get());
  // true selects Chinese for the zh pass and false for en.
  tray->setLanguage(lang == QLatin1String("zh"));
  QMenu* menu = tray->menu();
  // The menu is never shown, so adjustSize gives it the size its entries need before it is
  // grabbed.
  menu->adjustSize();
  save(menu->grab(), lang + QStringLiteral("_tray_menu"));
  save(tray->trayIcon()->icon().pixmap(32, 32), lang + QStringLiteral("_tray_icon"));
}

void renderContactUs(const QString& lang) {
  QPointer<ContactUsDialog> dialog = new ContactUsDialog;
  render(dialog, lang + QStringLiteral("_contact_us"));
  // The dialog is expected to delete itself on close, which schedules a deferred deletion.
  dialog->close();  // deletes itself
  settle();
  // Deferred deletions posted outside a running event loop are not carried out by processEvents,
  // so they are sent explicitly; after this the QPointer is null exactly when the dialog was
  // destroyed.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Still alive means the close did not delete it; this is counted as a failure.
  if (dialog) {
    std::fprintf(stderr, "the contact dialog did not delete itself on close\n");
    ++gFailures;
  }
}

// A settings-style page built with the factory: list rows with icons, switches, a combo
// box, progress bar, a retry row and every button kind.
void renderFactory(const QString& lang) {
  auto page = board(640, 620);
  auto* outer = new QVBoxLayout(page.get());
  outer->addLayout(UiUtils::titleRow(tr("SettingsView", "SoftwareSettings")));

  auto* list = new QVBoxLayout;
  list->setSpacing(0);
  const struct {
    const char* svg;
    const char* title;
    const char* tip;
  } rows[] = {{":/img/globe.svg", "SwitchLanguage", "SwitchLanguageTip"},
              {":/img/power.svg", "AutoStart", "AutoStartTip"},
              {":/img/enet.svg", "EnetSimulate", "EnetSimulateTip"},
              {":/img/log.svg", "SystemLog", "SystemLogTip"},
              {":/img/wifi.svg", "UseMireldaCircumscribedWifi", "UseMireldaCircumscribedWifiTip"},
              {":/img/contact.svg", "ContactUs", "ContactUsTip"}};
  // The row index picks the trailing widget: row 0 a language combo box, row 5 a forward arrow,
  // rows 1 to 4 switches that are on for odd rows (1 and 3) and off for even ones (2 and 4).
  int i = 0;
  for (const auto& r : rows) {
    QWidget* trailing = nullptr;
    if (i == 0) {
      QComboBox* combo = UiUtils::createComboBox();
      combo->addItems({QString::fromUtf8("中文"), QStringLiteral("English")});
      trailing = combo;
    } else if (i == 5) {
      trailing = UiUtils::createSvgIcon(":/img/forward.svg", QSize(16, 16), Qt::transparent);
    } else {
      Switch* sw = UiUtils::createSwitch();
      sw->setState(i % 2 == 1);
      trailing = sw;
    }
    QLabel* title =
        UiUtils::createLabel(tr("SettingsView", r.title), UiUtils::font(12, 50), UiUtils::Black);
    QLabel* sub = UiUtils::createTextLabel(tr("SettingsView", r.tip), UiUtils::Grey);
    sub->setWordWrap(true);
    list->addWidget(UiUtils::createListRow(
        QMargins(20, 8, 10, 4), UiUtils::createSvgIcon(r.svg, QSize(28, 28), QColor("#E50113")),
        title, sub, trailing, i != 5));
    ++i;
  }
  QWidget* listWidget = UiUtils::wrapLayout(list);
  listWidget->setStyleSheet(QStringLiteral("background-color: white;"));
  outer->addLayout(
      UiUtils::centeredRow(1, 28, UiUtils::vBox(0, {QVariant::fromValue(listWidget)})));

  QVariantList buttons;
  // Nine buttons, three kinds each in three roles, kind by kind; the label follows the kind so
  // each kind is recognisable in the picture.
  for (int kind = 0; kind < 3; ++kind)
    for (int role : {3, 7, 6}) {
      QPushButton* b = UiUtils::createButton(kind == 0   ? tr("DriverView", "Install")
                                             : kind == 1 ? tr("DriverView", "Update")
                                                         : tr("DriverView", "Disable"),
                                             UiUtils::font(10, 50),
                                             UiUtils::buttonStyle(30, "0px 10px", 60, kind, role));
      buttons << QVariant::fromValue(b);
    }
  outer->addLayout(UiUtils::hBox(6, buttons));
  QPushButton* link =
      UiUtils::createButton(tr("SettingsView", "CheckUpdate"), UiUtils::font(10, 50),
                            UiUtils::linkButtonStyle("0px 4px", UiUtils::Blue));
  QProgressBar* bar = UiUtils::createProgressBar();
  // A partial value so both the filled and the empty part of the bar show.
  bar->setValue(42);
  outer->addLayout(UiUtils::hBox(10, {QVariant::fromValue(link), QVariant::fromValue(bar)}));

  QListWidget* retry = UiUtils::transparentListWidget();
  // A no-op retry action; only the row's look matters here.
  UiUtils::addRetryItem(retry, tr("QObject", "CannotConnectServerRetryTip"), [] {});
  retry->setFixedHeight(60);
  outer->addWidget(retry);
  // The picture differs by language: ":/image/Drivers/BMW.png" for zh and
  // ":/image/Drivers/BMW_en.png" for en.
  outer->addWidget(UiUtils::createImage(
      ":/image/Drivers/BMW" + QString(lang == QLatin1String("zh") ? "" : "_en") + ".png",
      QSize(50, 50)));
  render(page.get(), lang + QStringLiteral("_factory"));
}

// The theme's navigation column and the device page's tool buttons, so its checked and
// [Enable=false] rules can be seen.
void renderTheme(const QString& lang) {
  auto page = board(480, 330);
  const struct {
    const char* name;
    const char* text;
  } nav[] = {{"Btn_Device", "设备管理"},
             {"Btn_Drivers", "车型驱动"},
             {"Btn_Remote", "远程诊断"},
             {"Btn_Korvain", "Lumbrano"},
             {"Btn_Setting", "软件设置"}};
  // Parallel to nav by index: navEn[i] is the English text of nav[i].
  const char* navEn[] = {"Device", "Drivers", "Remote", "Korvain", "Settings"};
  int y = 10;
  int i = 0;
  for (const auto& n : nav) {
    auto* b = new QPushButton(
        lang == QLatin1String("zh") ? QString::fromUtf8(n.text) : QString::fromLatin1(navEn[i]),
        page.get());
    b->setObjectName(QString::fromLatin1(n.name));
    b->setCheckable(true);
    // Rows 0 and 3 are checked so checked and unchecked looks appear in one picture.
    b->setChecked(i == 0 || i == 3);
    // 51 px high buttons 56 px apart: y = 10, 66, 122, 178, 234.
    b->setGeometry(0, y, 167, 51);
    y += 56;
    ++i;
  }
  const struct {
    const char* name;
    const char* zh;
    const char* en;
  } tools[] = {{"Btn_Reboot_VCI", "重启设备", "Restart"},
               {"Btn_Test_VCI", "测试设备", "Test"},
               {"Btn_Firmware_Update", "升级固件", "Update"},
               {"Btn_More_VCI", "更多设备", "More"},
               {"Btn_Router_Connect", "连接路由", "Router"}};
  i = 0;
  for (const auto& t : tools) {
    auto* b = new QPushButton(
        lang == QLatin1String("zh") ? QString::fromUtf8(t.zh) : QString::fromLatin1(t.en),
        page.get());
    b->setObjectName(QString::fromLatin1(t.name));
    // Two columns 140 px apart, rows 85 px apart: button 3 lands at (330, 95).
    b->setGeometry(190 + (i % 2) * 140, 10 + (i / 2) * 85, 132, 75);
    // Buttons 0, 2 and 4 are enabled; 1 and 3 are disabled.
    const bool enabled = i % 2 == 0;
    b->setEnabled(enabled);
    // The property is false only on disabled buttons, so a style sheet rule on [Enable=false]
    // matches just those.
    b->setProperty("Enable", enabled ? QVariant(QString()) : QVariant(false));
    // Qt does not reapply property selectors when a property changes, so the style is removed and
    // applied again to pick up the new value.
    b->style()->unpolish(b);
    b->style()->polish(b);
    ++i;
  }
  render(page.get(), lang + QStringLiteral("_theme"));
}

// Every picture of the resource groups on one sheet, with its path.
void renderResourceSheet() {
  QStringList paths;
  for (const QString& root :
       {QStringLiteral(":/image"), QStringLiteral(":/img"), QStringLiteral(":/images"),
        QStringLiteral(":/Images"), QStringLiteral(":/Resources")}) {
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
  }
  // The icon lies outside the scanned roots, so it is added by name; the list therefore never ends
  // up empty.
  paths << QStringLiteral(":/Korvain.ico");
  // Sorted so the sheet's order does not depend on the iterator's order.
  paths.sort();
  const int cell = 150, cols = 8;
  // Rounds up, so a partial last row still gets space: 17 pictures give 3 rows of 8.
  const int rows = (paths.size() + cols - 1) / cols;
  QPixmap sheet(cols * cell, rows * cell);
  sheet.fill(QColor(246, 246, 246));
  QPainter p(&sheet);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(9);
  p.setFont(f);
  for (int i = 0; i < paths.size(); ++i) {
    // Each cell keeps a 4 px margin and leaves 22 px under the picture for its path: a 142 x 124
    // box.
    const QRect box((i % cols) * cell + 4, (i / cols) * cell + 4, cell - 8, cell - 26);
    QImage img;
    if (paths[i].endsWith(QLatin1String(".svg"))) {
      QSvgRenderer svg(paths[i]);
      img = QImage(box.size(), QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      QPainter sp(&img);
      // Vector pictures are drawn at 60% of the box, keeping their aspect, and centred.
      QSize s = svg.defaultSize().scaled(box.size() * 0.6, Qt::KeepAspectRatio);
      svg.render(
          &sp,
          QRectF(QPointF((box.width() - s.width()) / 2.0, (box.height() - s.height()) / 2.0), s));
    } else {
      QImageReader reader(paths[i]);
      img = reader.read();
      // Raster pictures are only scaled down; one smaller than the box is drawn at its own size.
      if (img.width() > box.width() || img.height() > box.height())
        img = img.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A null image is counted, but its cell and path are still drawn so the gap can be located on
    // the sheet.
    if (img.isNull()) {
      std::fprintf(stderr, "unreadable picture %s\n", qPrintable(paths[i]));
      ++gFailures;
    }
    p.fillRect(box, Qt::white);
    p.drawImage(box.x() + (box.width() - img.width()) / 2,
                box.y() + (box.height() - img.height()) / 2, img);
    p.setPen(Qt::black);
    p.drawText(QRect(box.x(), box.bottom() + 2, box.width(), 20),
               Qt::AlignCenter | Qt::TextWrapAnywhere, paths[i].mid(2));
  }
  // The painter must finish before the pixmap is saved, or the file could lack what was drawn.
  p.end();
  save(sheet, QStringLiteral("resources"));
}

}  // namespace

constexpr const char* kUsage =
    "Usage: korvain-gallery [OUTPUT-FOLDER]   every widget, picture and form page as PNG files\n"
    "                                         (default folder: ./gallery)\n"
    "       korvain-gallery --show [--en]     the form in a window (English with --en)\n"
    "       korvain-gallery --help            this text\n";

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  bool show = false, english = false;
  QString out;
  // Arguments are taken in order, so --help wins only if it comes before any argument that is
  // rejected.
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == QLatin1String("--show")) {
      show = true;
    } else if (arg == QLatin1String("--en")) {
      english = true;
    } else if (arg.startsWith(QLatin1Char('-')) || !out.isEmpty()) {
      std::fprintf(stderr, "korvain-gallery: %s %s\n%s",
                   arg.startsWith(QLatin1Char('-')) ? "unknown option" : "a second folder", argv[i],
                   kUsage);
      return 2;
    } else {
      out = arg;
    }
  }
  // Checked after the loop, so the order of --en and --show does not matter.
  if (english && !show) {
    std::fprintf(stderr, "korvain-gallery: --en goes with --show\n%s", kUsage);
    return 2;
  }
  if (show && !out.isEmpty()) {
    std::fprintf(stderr, "korvain-gallery: --show writes no folder\n%s", kUsage);
    return 2;
  }
  // The --show run uses the real platform and installs no message handler, so nothing is counted
  // there.
  if (show) {
    QApplication app(argc, argv);
    KorvainUi::initialize();
    return KorvainGallery::showForm(!english);
  }
  // Must precede the QApplication, which picks its platform when constructed; a value already set
  // in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Installed before the application exists so warnings raised during start-up are counted too.
  qInstallMessageHandler(messageHandler);
  QApplication app(argc, argv);
  KorvainUi::initialize();

  // The default folder is relative to the current directory; mkpath also succeeds when the folder
  // already exists.
  if (out.isEmpty()) out = QStringLiteral("gallery");
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
    return 1;
  }
  gOut = QDir(out);

  // Two passes, Chinese then English: each loads its catalogue and theme and draws every widget
  // with its language prefix.
  for (const bool chinese : {true, false}) {
    const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
    auto translator = std::make_unique<QTranslator>();
    // A catalogue that fails to load is counted, but the pass still draws, with untranslated text.
    if (!translator->load(KorvainUi::cataloguePath(chinese))) {
      std::fprintf(stderr, "cannot load %s\n", qPrintable(KorvainUi::cataloguePath(chinese)));
      ++gFailures;
    }
    app.installTranslator(translator.get());
    app.setStyleSheet(KorvainUi::loadTheme(chinese));

    renderSwitches(lang);
    renderAlerts(lang);
    renderMessageYesNo(lang);
    renderToast(lang);
    renderLoading(lang);
    renderDetail(lang);
    renderCarModels(lang);
    renderTray(lang);
    renderContactUs(lang);
    renderFactory(lang);
    renderTheme(lang);

    // Removed before the unique_ptr deletes the translator at the end of the iteration, so the
    // application never holds a deleted translator.
    app.removeTranslator(translator.get());
  }
  // The last pass's theme is cleared so the drawings that follow do not inherit it.
  app.setStyleSheet(QString());
  renderResourceSheet();
  // A -1 from the form pages counts as one failure.
  if (KorvainGallery::renderFormPages(out) < 0) ++gFailures;

  // Warnings are printed after all output paths, so they appear together at the end.
  for (const QString& w : gWarnings) std::fprintf(stderr, "warning: %s\n", qPrintable(w));
  if (!gWarnings.isEmpty() || gFailures) {
    std::fprintf(stderr, "%d warnings, %d failures\n", int(gWarnings.size()), gFailures);
    return 1;
  }
  return 0;
}
