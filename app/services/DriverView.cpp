/*
 * Builds and runs the vehicle-driver page. It shows a list of driver rows, with a detail row under
 * each expanded one, filled from the installed records and from the server's latest versions.
 * Every package job (download, check, install, switch, uninstall) runs on the host's
 * BackgroundRunner through runPackageJob, which marks the package in busyPackages_ so that only
 * one job per package runs. Results come back on the GUI thread. A download fetches the package
 * file, then its signature, checks both, and either unpacks locally or hands the file to the
 * service. progress_ holds each row's bar; loadGeneration_ lets a newer load drop older answers.
 */
#include "app/services/DriverView.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/BackgroundRunner.h"
#include "app/core/FileUtils.h"
#include "app/core/GuardTexts.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/core/VersionUtils.h"
#include "app/services/DriverPackageFiles.h"
#include "app/services/DriverRequests.h"
#include "app/services/HttpUtils.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/UiUtils.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/UserFolder.h"
#include "service/DriverChangeIntent.h"
#include "wire/DriverPackageSignature.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {

namespace {

// Each driver row keeps its VehicleDriver under this role. Headers, detail rows and retry items
// carry none, and CarriesDriver tells them apart by that.
constexpr int kDriverRole = Qt::UserRole;
const QSize kLogoSize(50, 50);

QString T(const char* key) { return QCoreApplication::translate("DriverView", key); }
// T looks keys up in the page's own "DriverView" context. Tr looks up full sentences in "QObject",
// the context the QT_TRANSLATE_NOOP texts below are marked in, so those texts must be shown
// through Tr.
QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

// Why a download or install failed, on the line below the page's own text.
const char* const kServerStatus =
    QT_TRANSLATE_NOOP("QObject", "The server answered with status %1");
const char* const kSignatureStatus = QT_TRANSLATE_NOOP(
    "QObject", "The server answered the request for the package's signature with status %1");
const char* const kNoAddress =
    QT_TRANSLATE_NOOP("QObject", "The server's record gives no https address for the package");
const char* const kNoSize =
    QT_TRANSLATE_NOOP("QObject", "The server's record gives no size for the package");
const char* const kNoKey =
    QT_TRANSLATE_NOOP("QObject", "There is no usable key to verify driver packages");
const char* const kLargerThanRecord =
    QT_TRANSLATE_NOOP("QObject", "The package is larger than the server's record says");
const char* const kLargerThanCap =
    QT_TRANSLATE_NOOP("QObject", "The package is larger than the program's download limit");
const char* const kSignatureLargerThanCap = QT_TRANSLATE_NOOP(
    "QObject", "The package's signature record is larger than the program's download limit");
const char* const kRedirectNotHttps = QT_TRANSLATE_NOOP(
    "QObject", "The server redirected the download to an address that is not https");
const char* const kNotWhole = QT_TRANSLATE_NOOP("QObject", "The download did not finish");
const char* const kSizeDiffers =
    QT_TRANSLATE_NOOP("QObject", "The package's size differs from the server's record");
const char* const kHashDiffers =
    QT_TRANSLATE_NOOP("QObject", "The package's SHA-256 hash differs from the server's record");
const char* const kMoved = QT_TRANSLATE_NOOP(
    "QObject", "The downloaded package was moved or replaced before it was checked");
const char* const kNotUnpacked = QT_TRANSLATE_NOOP("QObject", "The package cannot be unpacked");
// In place of the list when the records cannot be read.
const char* const kRecordsUnreadable =
    QT_TRANSLATE_NOOP("QObject", "The records of the installed driver packages cannot be read");

// `text` with `reason` on a line of its own below it (the text alone
// without one).
QString WithReason(const QString& text, const QString& reason) {
  return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

// Why a download failed as the person is told it: the server's status, a
// body larger than expected (a signature larger than a signed record may
// be is no record) or than the download limit, a redirect away from https,
// else the client's own words for it.
QString DownloadReason(const QString& text, const DownloadFailure& why, bool signature) {
  // A positive HTTP status takes precedence over any refusal: a package answered with 404 reads
  // "The server answered with status 404".
  if (why.status > 0) return Tr(signature ? kSignatureStatus : kServerStatus).arg(why.status);
  switch (why.refused) {
    case DownloadFailure::Refusal::kNone:
      break;
    case DownloadFailure::Refusal::kLargerThanExpected:
      // A signature body longer than allowed is taken as no signed record at all, so the service's
      // malformed-signature sentence is reused.
      return signature ? driverRequestReason(wire::DriverRequestResult::kMalformedSignature)
                       : Tr(kLargerThanRecord);
    case DownloadFailure::Refusal::kLargerThanCap:
      return Tr(signature ? kSignatureLargerThanCap : kLargerThanCap);
    case DownloadFailure::Refusal::kRedirectNotHttps:
      return Tr(kRedirectNotHttps);
  }
  // With neither a status nor a refusal, the client's own text is the reason.
  return text;
}

// Wraps a widget or layout so that it can stand in the lists passed to UiUtils::vBox and hBox,
// beside the plain numbers those lists also take.
QVariant Item(QWidget* widget) { return QVariant::fromValue<QWidget*>(widget); }
QVariant Item(QVBoxLayout* layout) { return QVariant::fromValue<QVBoxLayout*>(layout); }
constexpr int kStretch = -1;
// The arrow of a row without details: an empty picture.
constexpr const char* kNoPicture =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";

// Null items, and items without a VehicleDriver under kDriverRole, are not driver rows.
bool CarriesDriver(const QListWidgetItem* item) {
  return item && item->data(kDriverRole).canConvert<VehicleDriver>();
}

// A non-driver item yields a default VehicleDriver. Its empty id is what onStatusClicked tests.
VehicleDriver DriverOf(const QListWidgetItem* item) {
  return CarriesDriver(item) ? item->data(kDriverRole).value<VehicleDriver>() : VehicleDriver();
}

// White, and neither selectable, enabled nor checkable: the row's own
// widgets take the clicks.
void StyleRowItem(QListWidgetItem* item) {
  item->setBackground(QBrush(Qt::white));
  item->setFlags(item->flags() &
                 ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
}

QString RowButtonStyle(int role) {
  return UiUtils::buttonStyle(28, QStringLiteral("0px 10px"), 80, UiUtils::Light, role);
}

template <class W>
W* Child(QWidget* row, const char* name) {
  // A null row gives null, so a chain such as Child<QSvgWidget>(Child<QWidget>(row, "arrow"),
  // "svg") yields null at the first missing link.
  return row ? row->findChild<W*>(QLatin1String(name)) : nullptr;
}

// The ids a server record stands for.
QStringList IdsOfRecord(const QString& name) {
  // One record name maps to a single id spelled differently. The others keep their own name, and
  // some add further ids, so one server record can update several rows.
  if (name == QLatin1String("Korvain_FORD")) return {QStringLiteral("Korvain_Ford")};
  QStringList ids = {name};
  if (name == QLatin1String("Korvain_J2534"))
    ids << QStringLiteral("Korvain_VOLVO") << QStringLiteral("Korvain_Toyota")
        << QStringLiteral("Korvain_Honda") << QStringLiteral("Korvain_PSA")
        << QStringLiteral("Korvain_Mahindra");
  if (name == QLatin1String("Korvain_TATA")) ids << QStringLiteral("Korvain_FORCE");
  return ids;
}

// Whether anything stands at the name of a local archive's signature
// ("<archive>.sig", a link too), or cannot be told: then the archive is
// taken only as its signature names it.
bool HasSignatureBeside(const QString& archive) {
  struct stat st {};
  // lstat does not follow the link, so a dangling link counts as present. Any error other than
  // ENOENT (a folder that cannot be searched, say) also counts as present, so such an archive
  // takes the signed path.
  return ::lstat(QFile::encodeName(archive + QLatin1String(wire::kSignatureSuffix)).constData(),
                 &st) == 0 ||
         errno != ENOENT;
}

}  // namespace

DriverView::DriverView(PageHost& host, AppShared& bus, Dialogs dialogs, QWidget* parent)
    : QWidget(parent), host_(host), bus_(bus), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("DriverView"));
  // Dialogs left unset fall back to the real file picker and alert; injected ones are used as
  // given.
  if (!dialogs_.chooseZipFile)
    dialogs_.chooseZipFile = [](QWidget* parent) {
      return UiUtils::getOpenFileName(parent,
                                      QCoreApplication::translate("QObject", "SelectDriverZipFile"),
                                      QStringLiteral("*.zip;;*.*"));
    };
  if (!dialogs_.confirm)
    dialogs_.confirm = [](QWidget* parent, const QString& title, const QString& text) {
      return AlertDialog::showAlert(parent, title, text, T("Cancel"), UiUtils::Grey, T("Confirm"),
                                    UiUtils::Red);
    };
  buildPage();
  connect(&bus_, &AppShared::signal, this, [this](SharedSignal id, const QVariant&) {
    // Both signals reload for the current serial number. An empty one shows only the installed
    // packages.
    if (id == DeviceChanged || id == ReloadDrivers) reload(bus_.currentSn());
  });
  // DeviceChanged comes only when the VCI changes: one attached before this
  // page listened is loaded now.
  const QString sn = bus_.currentSn();
  if (!sn.isEmpty()) reload(sn);
}

// The jobs' Stop functions read this flag, so a job still running ends once the page is destroyed.
DriverView::~DriverView() { closing_->store(true); }

DriverView::Stop DriverView::jobStop() const {
  BackgroundRunner* runner = &host_.runner();
  // The function holds closing_ and the runner rather than the page, so it can be called on the
  // runner's thread.
  return [closing = closing_, runner] { return closing->load() || runner->stopping(); };
}

bool DriverView::isChinese() const { return AppSettings::instance().language() == LangZh; }

bool DriverView::busy() const {
  // The page is busy while a version request is out, while any package job runs, or while any row
  // shows progress.
  return requestsRunning_ > 0 || !busyPackages_.isEmpty() || !progress_.isEmpty();
}

void DriverView::toast(const QString& text) { AppShared::sendSignal(&bus_, ShowMessage, text); }

QString DriverView::displayName(const VehicleDriver& driver) const {
  return isChinese() ? driver.entry.nameZh : driver.entry.nameEn;
}

void DriverView::buildPage() {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 20, 0, 10);
  column->addLayout(UiUtils::titleRow(T("VehicleDrivers")));
  list = UiUtils::transparentListWidget();
  list->setObjectName(QStringLiteral("driverList"));
  column->addWidget(list);
  setLayout(UiUtils::centeredRow(1, 28, column));
  connect(list, &QListWidget::itemClicked, this, &DriverView::onItemClicked);
}

void DriverView::reload(const QString& serialNumber) {
  if (serialNumber.isEmpty()) {
    // Bumping the generation makes the callbacks of the previous device's request see a stale
    // number and return.
    ++loadGeneration_;  // an answer still on its way is dropped
    showInstalledDrivers(QString());
    return;
  }
  loadDeviceDrivers();
}

void DriverView::loadDeviceDrivers() {
  // Each load takes a new generation. Unreadable records end the load before any request goes out.
  const quint64 generation = ++loadGeneration_;
  errorText.clear();
  QString unreadable;
  drivers = VehicleDriver::loadInstalled(&unreadable);
  if (!unreadable.isEmpty()) {
    showRecordsUnreadable(unreadable);
    return;
  }
  QStringList ids;
  for (auto it = drivers.cbegin(); it != drivers.cend(); ++it)
    if (!it->entry.archiveKey.isEmpty()) ids << it.key();
  auto* http = new HttpUtils(this, host_.runner());
  ++requestsRunning_;
  http->sendJsonRequest(
      HttpUtils::getLatestSoftwareVersions(
          ids, isChinese() ? QStringLiteral("CN") : QStringLiteral("EN")),
      [this, http, generation](const QJsonValue& answer) {
        // The counter is decremented and the helper freed before the generation test, so a stale
        // answer still ends its request for busy().
        --requestsRunning_;
        http->deleteLater();
        if (generation != loadGeneration_) return;
        applyVersions(answer);
        rebuildList();
      },
      [this, http, generation](int code, const QString& text) {
        --requestsRunning_;
        http->deleteLater();
        if (generation != loadGeneration_) return;
        qCInfo(lcDrivers).noquote() << "version request failed:" << code << text;
        // errorText makes rebuildList show the installed packages with this message and a retry
        // button instead of the full list.
        errorText = text;
        rebuildList();
      });
}

void DriverView::applyVersions(const QJsonValue& answer) {
  const QJsonArray records = answer.isArray() ? answer.toArray() : QJsonArray();
  for (const QJsonValue& element : records) {
    // Records that are not objects are skipped. A record updates every id from IdsOfRecord that
    // this page loaded, and a later record for the same id overwrites an earlier one.
    if (!element.isObject()) continue;
    const QJsonObject record = element.toObject();
    for (const QString& id : IdsOfRecord(record.value(QStringLiteral("name")).toString()))
      if (drivers.contains(id)) drivers[id].latest = record;
  }
}

void DriverView::rebuildList() {
  recordsError_.clear();
  list->clear();
  const QString model = bus_.currentModel().name;
  // For these two device models the list stays empty.
  if (model == QLatin1String("W9RAF") || model == QLatin1String("W9TE")) return;
  if (!errorText.isEmpty()) {
    showInstalledDrivers(errorText);
    return;
  }
  localMode = false;
  addSectionHeader(T("Available"), true);
  // Every loaded driver gets a row, installed or not; updateRow picks Install, Update, Installed
  // or Disabled from its state.
  for (const VehicleDriver& d : drivers) addDriverRow(d);
}

void DriverView::showInstalledDrivers(const QString& message) {
  QString unreadable;
  // The records are read afresh, not taken from `drivers`, and only installed packages are listed.
  const QMap<QString, VehicleDriver> loaded = VehicleDriver::loadInstalled(&unreadable);
  if (!unreadable.isEmpty()) {
    showRecordsUnreadable(unreadable);
    return;
  }
  recordsError_.clear();
  QList<VehicleDriver> installed;
  for (const VehicleDriver& d : loaded)
    if (d.isInstalled()) installed << d;
  showLocalData(installed, message);
}

QString DriverView::recordsUnreadableText(const QString& why) {
  return WithReason(Tr(kRecordsUnreadable), why);
}

void DriverView::showRecordsUnreadable(const QString& why) {
  qCWarning(lcDrivers).noquote() << "driver package records cannot be read:" << why;
  // localMode marks the list as installed-only. uninstallDriver reads it to drop the row of a
  // removed package.
  recordsError_ = why;
  localMode = true;
  list->clear();
  UiUtils::addRetryItem(list, recordsUnreadableText(why), [this] {
    // The retry button goes with the list: reload once its click is over.
    QTimer::singleShot(0, this, [this] { reload(bus_.currentSn()); });
  });
}

void DriverView::showLocalData(const QList<VehicleDriver>& packages, const QString& message) {
  localMode = true;
  list->clear();
  if (!message.isEmpty())
    UiUtils::addRetryItem(list, message, [this] {
      // The retry button goes with the list: reload once its click is over.
      QTimer::singleShot(0, this, [this] { reload(bus_.currentSn()); });
    });
  addSectionHeader(T("LocalDriver"), true);
  for (const VehicleDriver& d : packages) addDriverRow(d);
}

void DriverView::addSectionHeader(const QString& title, bool withButton) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 5);
  row->addLayout(UiUtils::vBox(0, {12, Item(UiUtils::createTextLabel(title, UiUtils::Grey))}));
  row->addStretch();
  if (withButton) {
    QPushButton* button =
        UiUtils::createButton(T("InstallLocalDriver"), UiUtils::font(10, 50),
                              UiUtils::linkButtonStyle(QStringLiteral("5px 0px"), UiUtils::Red));
    button->setObjectName(QStringLiteral("installLocal"));
    connect(button, &QPushButton::clicked, this, &DriverView::installLocalDriver);
    row->addWidget(button);
  }
  auto* item = new QListWidgetItem;
  // A header carries no flags and no driver, so onItemClicked ignores clicks on it.
  item->setFlags(Qt::NoItemFlags);
  QWidget* widget = UiUtils::wrapLayout(row);
  item->setSizeHint(widget->sizeHint());
  list->addItem(item);
  list->setItemWidget(item, widget);
}

QListWidgetItem* DriverView::addDriverRow(const VehicleDriver& driver) {
  QWidget* logo = UiUtils::createImage(QString(), kLogoSize);
  logo->setObjectName(QStringLiteral("logo"));
  QLabel* title = UiUtils::createLabel(QString(), UiUtils::font(12, 75), UiUtils::Black);
  title->setObjectName(QStringLiteral("title"));
  QLabel* subTitle = UiUtils::createTextLabel(QString(), UiUtils::Grey);
  subTitle->setObjectName(QStringLiteral("subTitle"));
  auto* texts = UiUtils::vBox(0, {Item(title), Item(subTitle)});
  // The status label and the status button share the object name "status". Child tells them apart
  // by type.
  QLabel* statusLabel = UiUtils::createTextLabel(QString(), UiUtils::Black);
  statusLabel->setObjectName(QStringLiteral("status"));
  statusLabel->setFixedWidth(100);
  statusLabel->setAlignment(Qt::AlignCenter);
  QPushButton* statusButton = UiUtils::createButton(
      QString(), UiUtils::font(10, 50),
      UiUtils::buttonStyle(28, QStringLiteral("0px 10px"), 80, UiUtils::Light, UiUtils::Blue));
  statusButton->setObjectName(QStringLiteral("status"));
  QProgressBar* progress = UiUtils::createProgressBar();
  progress->setObjectName(QStringLiteral("progressBar"));
  progress->setFixedSize(100, 20);
  QWidget* arrow = UiUtils::createSvgIcon(QStringLiteral(":/img/back.svg"), 12, 12,
                                          QColor(UiUtils::color(UiUtils::LightGray, false)));
  arrow->setObjectName(QStringLiteral("arrow"));

  QHBoxLayout* line = UiUtils::hBox(20, {Item(logo), Item(texts), kStretch, Item(statusLabel),
                                         Item(statusButton), Item(progress), Item(arrow)});
  line->setContentsMargins(20, 10, 20, 10);
  QWidget* separator = UiUtils::createSeparator(90);
  separator->setWindowOpacity(0.5);
  separator->setObjectName(QStringLiteral("topLine"));
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(separator);
  outer->addLayout(line);
  QWidget* widget = UiUtils::wrapLayout(outer);
  widget->setObjectName(QStringLiteral("content"));

  auto* item = new QListWidgetItem;
  item->setData(kDriverRole, QVariant::fromValue(driver));
  StyleRowItem(item);
  list->addItem(item);
  // The row is filled before its size hint is read, so the hint reflects its texts and shown
  // widgets.
  updateRow(widget, driver);
  item->setSizeHint(widget->sizeHint());
  list->setItemWidget(item, widget);
  const QString id = driver.id;
  // The button captures the id rather than the item and looks the row up at click time, because
  // rows move when detail rows are inserted and the list is rebuilt on reload.
  connect(statusButton, &QPushButton::clicked, this, [this, id] {
    if (QListWidgetItem* row = itemFor(id)) onStatusClicked(row);
  });
  return item;
}

void DriverView::setArrow(QWidget* row, bool expanded, bool details) {
  auto* svg = Child<QSvgWidget>(Child<QWidget>(row, "arrow"), "svg");
  if (!svg) return;
  // Rows with details show a right arrow, or a down arrow when expanded. Others load a 1×1 blank
  // picture, so no arrow shows.
  if (details)
    svg->load(expanded ? QStringLiteral(":/img/arrow_down.svg") : QStringLiteral(":/img/back.svg"));
  else
    svg->load(QByteArray(kNoPicture));
  // The icon's box swaps between 8×12 and 12×8 to match the arrow's direction.
  svg->setFixedSize(expanded ? QSize(12, 8) : QSize(8, 12));
}

void DriverView::updateRow(QWidget* row, const VehicleDriver& driver) {
  if (!row) return;
  const bool chinese = isChinese();
  // Only rows with details, the ones that react to a click, get the hover highlight.
  row->setStyleSheet(driver.hasDetails()
                         ? QStringLiteral("QWidget#content:hover { background-color: "
                                          "rgba(60, 60, 67, 0.10); }")
                         : QString());
  UiUtils::setImage(Child<QWidget>(row, "logo"), chinese ? driver.entry.icon : driver.entry.iconEn,
                    kLogoSize);
  if (auto* title = Child<QLabel>(row, "title"))
    title->setText(chinese ? driver.entry.nameZh : driver.entry.nameEn);
  setArrow(row, driver.expanded, driver.hasDetails());
  if (auto* subTitle = Child<QLabel>(row, "subTitle")) {
    subTitle->setText(T("Version") + QLatin1Char(' ') + driver.installState.installVersion);
    subTitle->setVisible(driver.isInstalled());
  }
  auto* label = Child<QLabel>(row, "status");
  auto* button = Child<QPushButton>(row, "status");
  auto* progress = Child<QProgressBar>(row, "progressBar");
  if (!label || !button || !progress) return;
  switch (driver.state()) {
    case DriverState::Install:
      label->hide();
      button->setText(T("Install"));
      button->setStyleSheet(RowButtonStyle(UiUtils::Red));
      button->show();
      break;
    case DriverState::Installed:
      label->setText(T("Installed"));
      UiUtils::setLabelColor(label, UiUtils::Grey);
      label->show();
      button->hide();
      break;
    case DriverState::Update:
      label->hide();
      button->setText(T("Update"));
      button->setStyleSheet(RowButtonStyle(UiUtils::Amber));
      button->show();
      break;
    case DriverState::Disabled:
      label->setText(T("Disabled"));
      UiUtils::setLabelColor(label, UiUtils::ErrorRed);
      label->show();
      button->hide();
      break;
  }
  label->setAlignment(Qt::AlignCenter);
  // A download or package job under way keeps its progress bar.
  const auto job = progress_.constFind(driver.id);
  // A row without a job shows only its state's label or button.
  if (job == progress_.cend()) {
    progress->hide();
    return;
  }
  // A job under way hides both the label and the button, whatever the state, so no second install
  // starts from the row.
  label->hide();
  button->hide();
  // Values are clamped to INT32_MAX because QProgressBar takes ints. A total of 0, as local
  // installs insert, gives a maximum of 0, which QProgressBar shows as a busy bar.
  progress->setMaximum(static_cast<int>(std::min<qint64>(job->total, INT32_MAX)));
  progress->setValue(static_cast<int>(std::min<qint64>(job->received, INT32_MAX)));
  progress->show();
}

void DriverView::refreshRow(QListWidgetItem* item, const VehicleDriver& driver) {
  if (!item) return;
  // The driver is stored on the item before the row is redrawn, so later DriverOf calls see the
  // new state.
  item->setData(kDriverRole, QVariant::fromValue(driver));
  updateRow(list->itemWidget(item), driver);
}

QListWidgetItem* DriverView::itemFor(const QString& id) const {
  // Searches every item in order; headers and detail rows are skipped by CarriesDriver.
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (CarriesDriver(item) && DriverOf(item).id == id) return item;
  }
  return nullptr;
}

QListWidgetItem* DriverView::driverRowAbove(QListWidgetItem* detailItem) const {
  const int row = detailItem ? list->row(detailItem) : -1;
  // A detail row sits right below its driver row. Row 0, an item not in the list, or a non-driver
  // above yields null.
  if (row <= 0) return nullptr;
  QListWidgetItem* above = list->item(row - 1);
  return CarriesDriver(above) ? above : nullptr;
}

void DriverView::onItemClicked(QListWidgetItem* item) {
  if (!CarriesDriver(item)) return;
  VehicleDriver driver = DriverOf(item);
  if (!driver.hasDetails()) return;
  const int row = list->row(item);
  if (driver.expanded) {
    // Collapsing removes the item just below, which is this driver's detail row while `expanded`
    // is set.
    if (row + 1 < list->count()) delete list->takeItem(row + 1);
  } else {
    insertDetailRow(driver, row);
  }
  driver.expanded = !driver.expanded;
  setArrow(list->itemWidget(item), driver.expanded, true);
  // The toggled flag is stored back on the item; collapse and detailOf both read it.
  item->setData(kDriverRole, QVariant::fromValue(driver));
}

void DriverView::collapse(QListWidgetItem* item) {
  if (!CarriesDriver(item)) return;
  VehicleDriver driver = DriverOf(item);
  if (!driver.expanded) return;
  const int row = list->row(item);
  // Clearing `expanded` through refreshRow also resets the arrow, so the next click rebuilds the
  // detail row with fresh buttons.
  if (row + 1 < list->count()) delete list->takeItem(row + 1);
  driver.expanded = false;
  refreshRow(item, driver);
}

void DriverView::insertDetailRow(const VehicleDriver& driver, int row) {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(90, 6, 20, 16);
  column->setSpacing(5);
  // Without a server record there is no version block, only the switch and uninstall buttons when
  // the package is installed.
  if (!driver.latest.isEmpty()) {
    const QJsonObject& latest = driver.latest;
    QLabel* version = UiUtils::createLabel(
        T("Version") + QLatin1Char(' ') +
            formatVersionText(latest.value(QStringLiteral("versionNo")).toString()) +
            QStringLiteral(" · ") + formatByteSize(latest.value(QStringLiteral("size")).toInt()),
        UiUtils::font(11, 50), UiUtils::Black);
    version->setObjectName(QStringLiteral("latestVersion"));
    QLabel* date = UiUtils::createTextLabel(
        formatDateTimeText(latest.value(QStringLiteral("updatedDate")).toString()), UiUtils::Grey);
    column->addLayout(UiUtils::hBox(20, {Item(version), kStretch, Item(date), 32}));
    QString summary = latest.value(QStringLiteral("summary")).toString().trimmed();
    summary.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    QLabel* text = UiUtils::createTextLabel(summary, UiUtils::Grey);
    text->setObjectName(QStringLiteral("summary"));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(8);
  }
  if (driver.isInstalled()) {
    const QString id = driver.id;
    const bool enabled = driver.installState.enabled;
    QPushButton* toggle =
        UiUtils::createButton(enabled ? T("Disable") : T("Enable"), UiUtils::font(10, 50),
                              RowButtonStyle(UiUtils::Black));
    toggle->setObjectName(QStringLiteral("switch"));
    QPushButton* remove = UiUtils::createButton(T("Uninstall"), UiUtils::font(10, 50),
                                                RowButtonStyle(UiUtils::Black));
    remove->setObjectName(QStringLiteral("uninstall"));
    // Looks the driver row up by id at click time. It returns the detail item only while that row
    // is still expanded, so a click after the list changed does nothing.
    auto detailOf = [this, id]() -> QListWidgetItem* {
      QListWidgetItem* item = itemFor(id);
      const int row = item ? list->row(item) + 1 : -1;
      return item && DriverOf(item).expanded && row < list->count() ? list->item(row) : nullptr;
    };
    // `enabled` is captured when the detail row is built. Each switch collapses the row, so the
    // button is rebuilt with the new state on the next expand.
    connect(toggle, &QPushButton::clicked, this, [this, detailOf, enabled] {
      if (QListWidgetItem* detail = detailOf()) setDriverEnabled(detail, !enabled);
    });
    connect(remove, &QPushButton::clicked, this, [this, detailOf] {
      if (QListWidgetItem* detail = detailOf()) uninstallDriver(detail);
    });
    column->addLayout(UiUtils::hBox(15, {kStretch, Item(toggle), Item(remove), 32}));
  }
  QWidget* widget = UiUtils::wrapLayout(column);
  widget->setObjectName(QStringLiteral("content"));
  auto* item = new QListWidgetItem;
  StyleRowItem(item);
  list->insertItem(row + 1, item);
  item->setSizeHint(widget->sizeHint());
  list->setItemWidget(item, widget);
}

void DriverView::onStatusClicked(QListWidgetItem* item) {
  const VehicleDriver driver = DriverOf(item);
  const DriverState state = driver.state();
  // Only the Install and Update states start a download; a row without a driver id does nothing.
  if (driver.id.isEmpty() || (state != DriverState::Install && state != DriverState::Update))
    return;
  downloadDriver(item, driver);
}

bool DriverView::runPackageJob(const VehicleDriver& driver, std::function<JobResult()> job,
                               std::function<void(const JobResult&)> done) {
  const QString package = driver.entry.packageName;
  // A second job for a package already marked is refused with false.
  if (busyPackages_.contains(package)) return false;
  busyPackages_.insert(package);
  const bool started = host_.runner().run<JobResult>(
      this, std::move(job), [this, driver, done = std::move(done)](JobResult result) {
        // The busy mark and the row's progress are cleared before the caller's handler runs, so
        // that handler sees the package free.
        endPackageJob(driver);
        done(result);
      });
  // When the runner does not start the job, no done callback will run, so the mark is taken back
  // here.
  if (!started) busyPackages_.remove(package);
  return started;
}

void DriverView::endPackageJob(const VehicleDriver& driver) {
  busyPackages_.remove(driver.entry.packageName);
  progress_.remove(driver.id);
}

void DriverView::downloadDriver(QListWidgetItem* item, const VehicleDriver& driver) {
  const QString id = driver.id;
  const QString package = driver.entry.packageName;
  // A download already under way for this package ignores the click.
  if (busyPackages_.contains(package)) return;
  // Nothing is fetched that could not be verified.
  const std::string key =
      platform::CodeSignature::ConfiguredKeyPath(platform::CodeSignature::kPublisherKeySetting);
  // The key is checked before any network traffic. Its path goes on to the check after download,
  // so the same key verifies the signature.
  if (platform::CodeSignature::CheckKey(key) != platform::SignatureCheck::Valid) {
    qCWarning(lcDrivers).noquote()
        << "download of" << id << "not started: no usable publisher key (PublisherKeyFile)";
    showDownloadFailed(id, false, wire::DriverRequestResult::kDone, Tr(kNoKey));
    return;
  }
  // Nor what could not be checked against its size, nor what is not an
  // https address.
  const qint64 size = static_cast<qint64>(driver.latest.value(QStringLiteral("size")).toDouble(0));
  if (size <= 0) {
    qCWarning(lcDrivers).noquote() << "download of" << id << "not started: no size in its record";
    showDownloadFailed(id, false, wire::DriverRequestResult::kDone, Tr(kNoSize));
    return;
  }
  const QUrl url(driver.latest.value(QStringLiteral("url")).toString());
  if (!HttpUtils::isDownloadAddress(url)) {
    qCWarning(lcDrivers).noquote()
        << "download of" << id << "not started: no https address in its record";
    showDownloadFailed(id, false, wire::DriverRequestResult::kDone, Tr(kNoAddress));
    return;
  }
  // Through the service: into a private folder of this user's own, and only
  // when the service could take it.
  const bool throughService = VehicleDriver::changesThroughService();
  QString folder;
  if (throughService) {
    const wire::DriverRequestResult possible = driverRequestsPossible();
    if (possible != wire::DriverRequestResult::kDone) {
      // The service's reason, such as not in the group or no service, becomes the toast's reason.
      showDownloadFailed(id, false, possible);
      return;
    }
    std::string why;
    folder =
        QString::fromStdString(platform::PrivateUserFolder(platform::UserFolderKind::kCache, &why));
    // With no private folder there is nowhere to download to outside the shared data folder, so
    // the download does not start.
    if (folder.isEmpty()) {
      qCWarning(lcDrivers).noquote()
          << "download of" << id
          << "not started: no private folder:" << QString::fromStdString(why);
      showDownloadFailed(id);
      return;
    }
  }
  // From here on the package is busy and its row shows a bar at 0 of the record's size. Every
  // failure below must undo both through endPackageJob.
  busyPackages_.insert(package);
  progress_.insert(id, Progress{0, size});
  refreshRow(item, DriverOf(item));

  // Written to its part file on the runner as it arrives.
  auto download = std::make_shared<PackageDownload>(driver.latest, folder, &host_.runner());
  auto* http = new HttpUtils(this, host_.runner());
  const auto onProgress = [this, id](qint64 received, qint64 total) {
    if (!progress_.contains(id)) return;
    // A non-positive total from the transfer keeps the record's size as the maximum. Updates after
    // the job ended are dropped because progress_ no longer holds the id.
    progress_[id] = Progress{received, total > 0 ? total : progress_[id].total};
    if (QListWidgetItem* row = itemFor(id)) refreshRow(row, DriverOf(row));
  };
  const auto onFailure = [this, http, driver, download](int code, const QString& text,
                                                        const DownloadFailure& why) {
    http->deleteLater();
    qCInfo(lcDrivers).noquote() << "download of" << driver.id << "failed:" << code << text
                                << "status" << why.status;
    // The part file and its job folder go before the marks are cleared. folderUnsafe tells whether
    // begin() refused the data folder, so the toast says so.
    download->discard();
    endPackageJob(driver);
    showDownloadFailed(driver.id, download->folderUnsafe(), wire::DriverRequestResult::kDone,
                       DownloadReason(text, why, false));
  };
  const auto onFinished = [this, http, driver, download, key, throughService](const QString&) {
    http->deleteLater();
    // The package file stays in its job folder, and the package stays busy, while its signature is
    // fetched.
    downloadSignature(driver, download, key, throughService);
  };
  http->download(url, download, onProgress, onFinished, onFailure, size);
}

void DriverView::downloadSignature(const VehicleDriver& driver,
                                   std::shared_ptr<PackageDownload> package,
                                   const std::string& publisherKey, bool throughService) {
  auto* http = new HttpUtils(this, host_.runner());
  auto signature = std::make_shared<MemorySink>();
  const auto onFailure = [this, http, driver, package](int code, const QString& text,
                                                       const DownloadFailure& why) {
    http->deleteLater();
    qCInfo(lcDrivers).noquote() << "signature of" << driver.id << "not downloaded:" << code << text
                                << "status" << why.status;
    package->discard();
    endPackageJob(driver);
    showDownloadFailed(driver.id, false, wire::DriverRequestResult::kDone,
                       DownloadReason(text, why, true));
  };
  const auto onFinished = [this, http, driver, package, signature, publisherKey,
                           throughService](const QString&) {
    http->deleteLater();
    // Checked, unpacked and recorded off the GUI thread; the package stays
    // busy until the result is back.
    busyPackages_.remove(driver.entry.packageName);
    const Stop stop = jobStop();
    const QByteArray bytes = signature->bytes();
    // runPackageJob refuses a package that is already marked, so the mark set in downloadDriver is
    // lifted just before; runPackageJob sets it again at once.
    const bool started = runPackageJob(
        driver,
        [package, bytes, driver, publisherKey, throughService, stop] {
          return installDownload(*package, bytes, driver, publisherKey, throughService, stop);
        },
        [this](const JobResult& result) { finishInstall(result, T("DownloadFailed"), false); });
    // When the runner refused the job, no done callback will run, so the file is discarded and the
    // marks cleared here.
    if (!started) {
      package->discard();
      endPackageJob(driver);
      showDownloadFailed(driver.id);
    }
  };
  // The signature's address is derived from the package's url by wire::SignatureUrl. Its body is
  // kept in memory, capped at kMaxDriverSignatureBytes.
  const QUrl url(QString::fromStdString(
      wire::SignatureUrl(driver.latest.value(QStringLiteral("url")).toString().toStdString())));
  http->download(url, signature, nullptr, onFinished, onFailure,
                 static_cast<qint64>(wire::kMaxDriverSignatureBytes));
}

// Sets result.reason for the toast and returns the text to log. For Signature it returns the
// service's wording of result.answer. A kNoKey answer becomes the page's own kNoKey reason with
// answer kDone, because finishInstall shows a service sentence whenever the answer is not kDone.
const char* DriverView::explainRefusal(PackageCheck check, JobResult& result) {
  switch (check) {
    case PackageCheck::Valid:
      break;
    case PackageCheck::NotWhole:
      result.reason = kNotWhole;
      break;
    case PackageCheck::Size:
      result.reason = kSizeDiffers;
      break;
    case PackageCheck::Hash:
      result.reason = kHashDiffers;
      break;
    case PackageCheck::Moved:
      result.reason = kMoved;
      break;
    case PackageCheck::Signature: {
      // The service's answers say the same, but none a key the page itself
      // lacks: that is the page's own reason.
      const char* said = wire::DriverRequestText(result.answer);
      if (result.answer == wire::DriverRequestResult::kNoKey) {
        result.answer = wire::DriverRequestResult::kDone;
        result.reason = kNoKey;
      }
      return said;
    }
  }
  // Valid leaves the reason unset and logs an empty string.
  return result.reason ? result.reason : "";
}

DriverView::JobResult DriverView::installDownload(PackageDownload& package,
                                                  const QByteArray& signature,
                                                  const VehicleDriver& driver,
                                                  const std::string& publisherKey,
                                                  bool throughService, const Stop& stop) {
  // Runs on the runner. The check passes the page's package name and the server's version, so a
  // signature naming another package or version is refused. A valid check fills `record`.
  JobResult result{false, driver};
  const QString version = driver.latest.value(QStringLiteral("versionNo")).toString();
  wire::DriverPackageSignature record;
  const PackageCheck check = package.check(signature, publisherKey, HttpUtils::downloadCapBytes(),
                                           driver.entry.packageName.toStdString(),
                                           version.toStdString(), &record, &result.answer);
  if (check != PackageCheck::Valid) {
    qCWarning(lcDrivers).noquote()
        << "download of" << driver.id << "refused:" << explainRefusal(check, result);
  } else if (!throughService) {
    // The version installed is the one the signed record names, not the server's text.
    result =
        installFromZip(package.archivePath(), driver, QString::fromStdString(record.version), stop);
  } else {
    // The very file checked, and the signature as it came.
    const int signatureFd = ::memfd_create("signature", MFD_CLOEXEC);
    if (signatureFd < 0 ||
        !platform::WriteAll(signatureFd, signature.constData(), size_t(signature.size()))) {
      // A signature that cannot be put in a descriptor is reported as unreadable, and no request
      // is sent.
      result.answer = wire::DriverRequestResult::kUnreadable;
    } else {
      // archiveFd is the descriptor the file was written and checked through, so the service
      // receives the very bytes that passed the check.
      result.answer =
          result.driver.installThroughService(package.archiveFd(), signatureFd, version, stop);
      result.ok = result.answer == wire::DriverRequestResult::kDone;
    }
    // The descriptor is closed and the download discarded whatever came of the request.
    if (signatureFd >= 0) ::close(signatureFd);
  }
  package.discard();
  return result;
}

DriverView::JobResult DriverView::installSignedZip(const QString& zipPath,
                                                   const VehicleDriver& driver,
                                                   const std::string& publisherKey,
                                                   const Stop& stop) {
  JobResult result{false, driver};
  std::string signature;
  // O_NONBLOCK keeps the open from waiting when the chosen path is a FIFO or device. The signature
  // is read from "<zip>.sig", at most kMaxDriverSignatureBytes.
  const int archive =
      ::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (archive < 0 || !platform::ReadFileWhole(zipPath.toStdString() + wire::kSignatureSuffix,
                                              wire::kMaxDriverSignatureBytes, 0, signature)) {
    if (archive >= 0) ::close(archive);
    qCWarning(lcDrivers).noquote()
        << "local package" << zipPath << "or its signature cannot be read";
    result.answer = wire::DriverRequestResult::kUnreadable;
    return result;
  }
  // A copy in a job folder of the data folder is what is checked and
  // unpacked: the chosen file may lie where others can change it.
  const qint64 cap = HttpUtils::downloadCapBytes();
  struct stat st {};
  // The record's size is the archive's size when it was opened, 0 when fstat fails. The check
  // compares the bytes copied with it, so a file that changes during the copy is refused.
  const double size = ::fstat(archive, &st) == 0 ? double(st.st_size) : 0;
  PackageDownload copy(QJsonObject{{QStringLiteral("size"), size}});
  // The fixed name "package.zip" is what the copy is called in its job folder, whatever the chosen
  // file was named.
  const bool copied = copy.copyFrom(archive, QStringLiteral("package.zip"), cap, stop);
  ::close(archive);
  wire::DriverPackageSignature record;
  if (!copied) {
    // folderUnsafe tells whether the copy failed because the data folder was not guarded, so the
    // toast can say so.
    result.folderUnsafe = copy.folderUnsafe();
    qCWarning(lcDrivers).noquote() << "local package" << zipPath << "not copied for its check";
  } else if (const PackageCheck check = copy.check(
                 QByteArray::fromStdString(signature), publisherKey, cap,
                 driver.entry.packageName.toStdString(), std::string(), &record, &result.answer);
             check != PackageCheck::Valid) {
    qCWarning(lcDrivers).noquote()
        << "local package" << zipPath << "refused:" << explainRefusal(check, result);
  } else {
    // The copy, not the chosen file, is unpacked; it is discarded afterwards on every path.
    result =
        installFromZip(copy.archivePath(), driver, QString::fromStdString(record.version), stop);
  }
  copy.discard();
  return result;
}

DriverView::JobResult DriverView::installFromZip(const QString& zipPath,
                                                 const VehicleDriver& driver,
                                                 const QString& version, const Stop& stop) {
  JobResult result{false, driver};
  // Used by the direct paths: downloaded, signed local, and unsigned local. An unguarded data
  // folder yields folderUnsafe before the archive is touched.
  if (!dataFolderGuarded()) {
    qCWarning(lcDrivers).noquote() << driver.id << "not installed: the data folder is not guarded";
    result.folderUnsafe = true;
    return result;
  }
  // Recorded (and switched on) once the new folder is in place, before the
  // old one goes: a record that cannot be written puts the old one back.
  bool recorded = true;
  const auto record = [&] {
    recorded = result.driver.install(packageFolder(driver.entry.packageName), version);
    return recorded;
  };
  if (!unpackPackage(zipPath, driver.entry.packageName, false, stop, &result.refused, record,
                     wire::FindDriverPackageById(driver.id.toStdString()), version)) {
    // A record that failed reports kNotStored. A guard refusal stays in result.refused. Any other
    // failure gets the plain unpack reason.
    if (!recorded)
      result.answer = wire::DriverRequestResult::kNotStored;
    else if (result.refused.reason == platform::GuardReason::kNone)
      result.reason = kNotUnpacked;
    return result;
  }
  result.ok = true;
  return result;
}

void DriverView::finishInstall(const JobResult& result, const QString& failureText,
                               bool addMissingRow) {
  const QString id = result.driver.id;
  // The first matching case picks the toast: an unsafe folder, then a service answer, then a guard
  // refusal, then the page's own reason.
  if (!result.ok) {
    if (QListWidgetItem* row = itemFor(id)) refreshRow(row, DriverOf(row));
    if (result.folderUnsafe)
      toast(T("DriverFolderUnsafe"));
    else if (result.answer != wire::DriverRequestResult::kDone)
      toast(withDriverRequestReason(failureText, result.answer, result.driver.entry.packageName));
    else if (result.refused.reason != platform::GuardReason::kNone)
      toast(withRefusal(failureText, result.refused));
    else
      toast(WithReason(failureText, result.reason ? Tr(result.reason) : QString()));
    return;
  }
  // An install that succeeded but left the package switched off shows the enable-failure tip as
  // well.
  if (!result.driver.installState.enabled) toast(T("DriverEnableFailTip"));
  // An existing row collapses, so its detail row is rebuilt with the new state on the next expand.
  // A local install of a driver without a row adds one.
  if (QListWidgetItem* row = itemFor(id))
    collapse(row);
  else if (addMissingRow)
    addDriverRow(result.driver);
  // Every row of the same package is refreshed from the records, since one package can serve
  // several drivers.
  refreshPackageRows(result.driver.entry.packageName);
}

void DriverView::showDownloadFailed(const QString& id, bool folderUnsafe,
                                    wire::DriverRequestResult answer, const QString& reason) {
  // Only the progress mark is removed here; callers that set the busy mark clear it through
  // endPackageJob first.
  progress_.remove(id);
  if (QListWidgetItem* row = itemFor(id)) refreshRow(row, DriverOf(row));
  if (folderUnsafe)
    toast(T("DriverFolderUnsafe"));
  else if (answer != wire::DriverRequestResult::kDone)
    toast(withDriverRequestReason(T("DownloadFailed"), answer));
  else
    toast(WithReason(T("DownloadFailed"), reason));
}

void DriverView::refreshPackageRows(const QString& packageName) {
  QString unreadable;
  const QMap<QString, VehicleDriver> fresh = VehicleDriver::loadInstalled(&unreadable);
  if (!unreadable.isEmpty()) {
    showRecordsUnreadable(unreadable);
    return;
  }
  // Both `drivers` and each row of `packageName` take the fresh install state; rows of other
  // packages are left as they are.
  for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
    if (it->entry.packageName != packageName) continue;
    if (drivers.contains(it.key())) drivers[it.key()].installState = it->installState;
    if (QListWidgetItem* row = itemFor(it.key())) {
      VehicleDriver driver = DriverOf(row);
      driver.installState = it->installState;
      refreshRow(row, driver);
    }
  }
}

void DriverView::installLocalDriver() {
  const QString file = dialogs_.chooseZipFile(this);
  if (file.isEmpty()) return;
  // The chosen file's name decides the driver, and an unknown name is refused before any work.
  const VehicleDriver driver = VehicleDriver::findByFileName(file);
  if (driver.id.isEmpty()) {
    toast(T("UnsupportedFile"));
    return;
  }
  if (VehicleDriver::changesThroughService()) {
    installLocalThroughService(file, driver);
    return;
  }
  // With its signature beside it, the package installs only as what its
  // signed record names; without one it is the user's own choice.
  const bool signedArchive = HasSignatureBeside(file);
  const std::string key =
      platform::CodeSignature::ConfiguredKeyPath(platform::CodeSignature::kPublisherKeySetting);
  // A {0, 0} Progress shows a busy bar while the job runs; runPackageJob's done callback removes
  // it.
  progress_.insert(driver.id, Progress{0, 0});
  if (QListWidgetItem* row = itemFor(driver.id)) refreshRow(row, DriverOf(row));
  const Stop stop = jobStop();
  const bool started = runPackageJob(
      driver,
      [file, driver, signedArchive, key, stop] {
        return signedArchive ? installSignedZip(file, driver, key, stop)
                             : installFromZip(file, driver, QString(), stop);
      },
      [this](const JobResult& result) { finishInstall(result, T("UnzipFileError"), true); });
  // A job refused by the runner leaves no progress behind and the row returns to its state.
  if (!started) {
    progress_.remove(driver.id);
    if (QListWidgetItem* row = itemFor(driver.id)) refreshRow(row, DriverOf(row));
  }
}

void DriverView::installLocalThroughService(const QString& file, const VehicleDriver& driver) {
  const wire::DriverRequestResult possible = driverRequestsPossible();
  if (possible != wire::DriverRequestResult::kDone) {
    toast(withDriverRequestReason(T("UnzipFileError"), possible));
    return;
  }
  // The files as they are now, handed over open; the service checks the
  // signature on its own copy.
  struct Files {
    // Both files are opened on the GUI thread and held in one shared object. Its destructor closes
    // them once the job and its callback let go, and also on the early returns below.
    int archive = -1;
    int signature = -1;
    ~Files() {
      for (const int fd : {archive, signature})
        if (fd >= 0) ::close(fd);
    }
  };
  auto files = std::make_shared<Files>();
  const QString signature = file + QLatin1String(wire::kSignatureSuffix);
  files->archive = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  files->signature = ::open(QFile::encodeName(signature).constData(), O_RDONLY | O_CLOEXEC);
  // A missing archive is reported before a missing signature, and without the signature's path.
  if (files->archive < 0) {
    toast(T("UnzipFileError"));
    return;
  }
  if (files->signature < 0) {
    qCWarning(lcDrivers).noquote() << "local package" << file << "has no signature beside it";
    toast(T("UnzipFileError") + QLatin1Char('\n') + missingLocalSignatureText(signature));
    return;
  }
  progress_.insert(driver.id, Progress{0, 0});
  if (QListWidgetItem* row = itemFor(driver.id)) refreshRow(row, DriverOf(row));
  const Stop stop = jobStop();
  const bool started = runPackageJob(
      driver,
      [files, driver, stop] {
        JobResult result{false, driver};
        result.answer =
            result.driver.installThroughService(files->archive, files->signature, QString(), stop);
        result.ok = result.answer == wire::DriverRequestResult::kDone;
        return result;
      },
      [this](const JobResult& result) { finishInstall(result, T("UnzipFileError"), true); });
  if (!started) {
    progress_.remove(driver.id);
    if (QListWidgetItem* row = itemFor(driver.id)) refreshRow(row, DriverOf(row));
  }
}

void DriverView::setDriverEnabled(QListWidgetItem* detailItem, bool enable) {
  // Works from the detail row, since the driver row just above it carries the driver. Disabling
  // asks for confirmation; enabling does not.
  QListWidgetItem* row = driverRowAbove(detailItem);
  if (!row) return;
  const VehicleDriver driver = DriverOf(row);
  if (busyPackages_.contains(driver.entry.packageName)) return;
  if (!enable &&
      dialogs_.confirm(this, T("Hint"), T("ConfirmToDisableDriver").arg(displayName(driver))) != 2)
    return;
  const Stop stop = jobStop();
  runPackageJob(
      driver,
      [driver, enable, stop]() {
        // A change that a killed job left is ended first (the service does
        // so for its own requests).
        if (!VehicleDriver::changesThroughService()) service::SettleDriverJobFolders();
        JobResult result;
        result.driver = driver;
        // setEnabled fills result.answer when the service refused the change.
        result.ok = result.driver.setEnabled(enable, &result.answer, stop);
        return result;
      },
      [this, enable](const JobResult& result) {
        if (!result.ok)
          toast(withDriverRequestReason(
              enable ? T("DriverEnableFailTip") : T("DriverDisableFailTip"), result.answer));
        // The row collapses on success and on failure alike, and the package's rows are refreshed
        // from the records.
        if (QListWidgetItem* item = itemFor(result.driver.id)) collapse(item);
        refreshPackageRows(result.driver.entry.packageName);
      });
}

void DriverView::uninstallDriver(QListWidgetItem* detailItem) {
  QListWidgetItem* row = driverRowAbove(detailItem);
  if (!row) return;
  const VehicleDriver driver = DriverOf(row);
  // A package with a job under way ignores the click.
  if (busyPackages_.contains(driver.entry.packageName)) return;
  if (dialogs_.confirm(this, T("Hint"), T("ConfirmToUninstallDriver").arg(displayName(driver))) !=
      2)
    return;
  const Stop stop = jobStop();
  runPackageJob(
      driver,
      [driver, stop]() {
        JobResult result;
        result.driver = driver;
        result.ok = result.driver.uninstall(&result.answer, stop);
        return result;
      },
      [this](const JobResult& result) {
        if (!result.ok) {
          toast(withDriverRequestReason(T("UninstallFailed"), result.answer));
          // It may have been switched off before the removal failed.
          refreshPackageRows(result.driver.entry.packageName);
          return;
        }
        QListWidgetItem* item = itemFor(result.driver.id);
        // In the installed-only list the removed package's row is deleted after its detail row
        // goes. In the full list it stays and shows Install after the refresh.
        if (item && localMode) {
          collapse(item);
          delete list->takeItem(list->row(item));
        } else if (item) {
          collapse(item);
        }
        refreshPackageRows(result.driver.entry.packageName);
      });
}

}  // namespace korvain::app
