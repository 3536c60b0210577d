#include "app/remote/DiagnosisHost.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/services/DriverView.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/VehicleDriver.h"
#include "app/ui/MessageYesNo.h"
#include "app/ui/QDiagCarModel.h"
#include "app/ui/UiUtils.h"
#include "platform/RootPath.h"
#include "platform/VerifiedLibrary.h"
#include "ui_KorvainClass.h"
#include "wire/DiagnosisModules.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {

namespace {

using platform::VerifiedLibrary;

// The J2534 driver package, whose install path the entry page asks about.
constexpr const char* kJ2534Package = "J2534_0404";
// Where the question about it stands, from the window's position.
constexpr QPoint kDriverQuestionOffset(250, 165);
// The module brand and folder of each entry of DiagnosisBrands(), by index.
const char* const kModuleBrands[] = {"Bmw"};
constexpr int kTileCount = 8;

const char* const kNoDriver =
    QT_TRANSLATE_NOOP("QObject", "No driver is detected:J2534.Plz download.");
const char* const kNoInternet =
    QT_TRANSLATE_NOOP("QObject", "No internet connection, please \ncheck your network connection.");
const char* const kErrorCaption = QT_TRANSLATE_NOOP("QObject", "err");
const char* const kLoadFailure = QT_TRANSLATE_NOOP("QObject", "Load %1 err!");

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

QString LoadError(const std::string& library) {
  return Tr(kLoadFailure).arg(QString::fromStdString(library));
}

// The module set's libraries by path: each loaded once and kept for the
// rest of the process, as the widgets they make on the page may need them
// up to the window's end.  GUI thread only.
std::map<std::string, std::unique_ptr<VerifiedLibrary>>& LoadedSet() {
  static std::map<std::string, std::unique_ptr<VerifiedLibrary>> loaded;
  return loaded;
}

VerifiedLibrary* FindSetLibrary(const std::string& path) {
  const auto found = LoadedSet().find(path);
  return found == LoadedSet().end() ? nullptr : found->second.get();
}

void LogLoadFailure(const std::string& path, const VerifiedLibrary::Failure& why) {
  const char* reason = "the loader refused it:";
  switch (why.check) {
    case platform::SignatureCheck::NoKey:
      reason = "no publisher key is set:";
      break;
    case platform::SignatureCheck::UnusableKey:
      reason = "the publisher key file cannot be used:";
      break;
    case platform::SignatureCheck::Invalid:
      reason = "no valid signature of the publisher:";
      break;
    case platform::SignatureCheck::Valid:
      break;
  }
  qCWarning(lcDiagnosis).noquote() << "not loaded," << reason << QString::fromStdString(path)
                                   << QString::fromStdString(why.error);
}

VerifiedLibrary* LoadSetLibrary(const std::string& path) {
  if (VerifiedLibrary* loaded = FindSetLibrary(path)) return loaded;
  VerifiedLibrary::Failure why;
  auto library = VerifiedLibrary::Load(DiagnosisModules::publisherKey(), path,
                                       DiagnosisModules::kMaxModuleBytes, &why);
  if (!library) {
    LogLoadFailure(path, why);
    return nullptr;
  }
  library->KeepLoaded();
  return LoadedSet().emplace(path, std::move(library)).first->second.get();
}

void ReportMissingEntry(const std::string& library, const char* entry) {
  qCWarning(lcDiagnosis).noquote()
      << QString::fromStdString(library) << "does not export" << entry << "- skipped";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// What a run shares with the threads it starts; it outlives the host when
// a module entry still blocks.
struct DiagnosisHost::Run {
  std::atomic<int> state{kIdle};
  std::atomic<bool> hostGone{false};
  std::mutex lock;
  std::condition_variable answered;
  int answer = -1;  // under lock: the user's answer to the run's question, -1 none yet
  QString failure;  // under lock: a message the run's end shows

  void setFailure(const QString& text) {
    std::lock_guard<std::mutex> guard(lock);
    failure = text;
  }
  QString takeFailure() {
    std::lock_guard<std::mutex> guard(lock);
    QString text;
    std::swap(text, failure);
    return text;
  }
};

DiagnosisHost::DiagnosisHost(Ui_KorvainClass& ui, PageHost& host, Parts parts)
    : ui_(ui),
      host_(host),
      parts_(std::move(parts)),
      modules_(parts_.programFolder, parts_.timings),
      run_(std::make_shared<Run>()) {
  diagTimer_.setInterval(parts_.timerMs);
  connect(&diagTimer_, &QTimer::timeout, this, &DiagnosisHost::SlotsDiagTimeout);
}

DiagnosisHost::~DiagnosisHost() {
  {
    std::lock_guard<std::mutex> guard(run_->lock);
    run_->hostGone = true;
  }
  run_->answered.notify_all();
}

int DiagnosisHost::diagState() const { return run_->state.load(); }

bool DiagnosisHost::ask(const QString& question, bool besideWindow) {
  if (parts_.ask) return parts_.ask(question, besideWindow);
  MessageYesNo dialog(question);
  // Where the window stands now: the driver question at its place beside
  // the window's corner, the others centred over the window.
  if (QWidget* window = host_.window()) {
    if (besideWindow)
      UiUtils::placeBeside(dialog, *window, kDriverQuestionOffset);
    else
      UiUtils::placeOver(dialog, *window);
  }
  dialog.exec();
  return dialog.isConfirmed();
}

void DiagnosisHost::alert(const QString& text) {
  const QString caption = Tr(kErrorCaption);
  if (parts_.alert) return parts_.alert(text, caption);
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, host_.window());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void DiagnosisHost::showDiagnosisEntry() {
  if (driverCheckState_ == 1) {
    QString unreadable;
    const bool installed =
        VehicleDriver::packageInstalled(QLatin1String(kJ2534Package), &unreadable);
    if (!unreadable.isEmpty()) {
      // Whether the driver is there cannot be told: said so, never taken
      // for "not installed"; the records are read again at the next entry.
      qCWarning(lcDiagnosis).noquote() << "driver package records cannot be read:" << unreadable;
      alert(DriverView::recordsUnreadableText(unreadable));
    } else if (!installed) {
      const bool download = ask(Tr(kNoDriver), true);
      driverCheckState_ = 2;
      if (download) {
        host_.showPage(Page::Drivers);
        AppShared::sendSignal(&AppShared::instance(), ReloadDrivers, QString());
        return;
      }
    }
  }
  if (run_->state.load() == kRunning) {
    host_.showPage(Page::DiagnosisRunning);
    return;
  }
  host_.showPage(Page::Diagnosis);
  std::function<bool()> check = parts_.internetCheck;
  if (!check) check = [] { return true; };
  // The check resolves a name: teardown does not wait for it.
  host_.runner().runAbandonable<bool>(this, check, [this](bool connected) {
    if (connected) {
      scanBrandModules();
    } else if (host_.currentPage().is(Page::Diagnosis)) {
      ui_.label_Tips->setText(Tr(kNoInternet));
      host_.showPage(Page::DiagnosisNoInternet);
    }
  });
}

void DiagnosisHost::scanBrandModules() {
  const std::string root = modules_.scanRoot();
  std::vector<std::string> present;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored))
    if (entry.is_directory(ignored)) present.push_back(Lower(entry.path().filename().string()));
  for (const auto& folder : DiagnosisBrandFolders()) {
    if (std::find(present.begin(), present.end(), folder.first) != present.end()) continue;
    (void)modules_.makeScanFolder(folder.first);  // a failure is logged
  }
  if (!brandTilesPending_) return;
  for (size_t k = 0; k < DiagnosisBrands().size(); ++k) createBrandTile(static_cast<int>(k));
  brandTilesPending_ = false;
}

namespace {

QDiagCarModel* Tile(Ui_KorvainClass& ui, int index) {
  QDiagCarModel* const tiles[kTileCount] = {ui.CarModel_01, ui.CarModel_02, ui.CarModel_03,
                                            ui.CarModel_04, ui.CarModel_05, ui.CarModel_06,
                                            ui.CarModel_07, ui.CarModel_08};
  return index >= 0 && index < kTileCount ? tiles[index] : nullptr;
}

void ShowBrand(QDiagCarModel* tile, const std::string& brand) {
  const QString name = QString::fromStdString(brand);
  // The pictures carry their own card on a transparent ground: the tile
  // shows them on the page's grey, not on a white square.
  tile->setPicture(QStringLiteral(":/image/Korvain/") + name + QStringLiteral(".png"),
                   QStringLiteral("background-color:rgba(0,0,0,0)"));
  tile->setName(name);  // shown translated
}

}  // namespace

void DiagnosisHost::createBrandTile(int index) {
  QDiagCarModel* tile = Tile(ui_, index);
  if (!tile || index >= static_cast<int>(DiagnosisBrands().size())) return;
  tile->setCursor(Qt::PointingHandCursor);
  // Only a tile with a brand is clickable.
  tile->installEventFilter(this);
  ShowBrand(tile, DiagnosisBrands()[static_cast<size_t>(index)]);
}

void DiagnosisHost::refreshBrandIcons() {
  if (brandTilesPending_) return;  // the tiles are drawn when they are built
  for (size_t k = 0; k < DiagnosisBrands().size(); ++k)
    if (QDiagCarModel* tile = Tile(ui_, static_cast<int>(k))) ShowBrand(tile, DiagnosisBrands()[k]);
}

bool DiagnosisHost::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    if (auto* tile = qobject_cast<QDiagCarModel*>(watched)) selectTile(tile);
  return QObject::eventFilter(watched, event);
}

void DiagnosisHost::selectTile(QDiagCarModel* tile) {
  selectedBrand_ = tile->brandKey().toStdString();
  Solt_Lumbrano_Entry_Daig();
}

void DiagnosisHost::failStart(const char* library) {
  // Back to idle, so the navigation leads to the entry page again.
  run_->state = kIdle;
  alert(LoadError(library));
}

void DiagnosisHost::Solt_Lumbrano_Entry_Daig() {
  const auto& brands = DiagnosisBrands();
  const auto found = std::find_if(brands.begin(), brands.end(), [this](const std::string& b) {
    return Lower(b) == selectedBrand_;
  });
  // A tile without a brand starts nothing and leaves the page as it is.
  if (found == brands.end() || selectedBrand_.empty()) return;
  if (run_->state.load() != kIdle) {
    host_.showPage(Page::DiagnosisRunning);
    return;
  }
  const std::string moduleBrand = kModuleBrands[found - brands.begin()];
  host_.showPage(Page::DiagnosisRunning);
  run_->state = kRunning;

  // The module set's own Qt copies are not loaded: the process has its Qt.
  if (!LoadSetLibrary(modules_.libraryPath(wire::kDiagSupportLibrary)))
    return failStart(wire::kDiagSupportLibrary);

  const std::string installed = modules_.libraryPath(wire::kInstalledVersionsFile);
  if (!platform::PathExists(installed)) std::ofstream(installed).close();
  putDownloadedLibrariesInPlace();

  {
    const DiagnosisModules modules = modules_;
    SharedCloud* cloud = &parts_.cloud;
    BackgroundRunner* runner = &host_.runner();
    auto run = run_;
    runner->run([modules, cloud, runner, run] {
      modules.updateDiagLibrariesThread(
          *cloud, [runner, run] { return runner->stopping() || run->hostGone.load(); });
    });
  }

  for (const char* library :
       {wire::kDiagShareLibrary, wire::kDiagCommLibrary, wire::kDiagDisplayLibrary})
    if (!LoadSetLibrary(modules_.libraryPath(library))) return failStart(library);

  callSetUp(moduleBrand);
  diagTimer_.start();
  startRun(moduleBrand);
}

void DiagnosisHost::putDownloadedLibrariesInPlace() {
  const std::pair<const char*, const char*> swaps[] = {
      {wire::kDiagCommDownload, wire::kDiagCommLibrary},
      {wire::kDiagDisplayDownload, wire::kDiagDisplayLibrary}};
  // Both or neither, and only as their publisher signed them (a file that
  // is not is deleted).
  bool both = true;
  for (const auto& swap : swaps)
    both = DiagnosisModules::keepIfSigned(modules_.libraryPath(swap.first)) && both;
  if (!both) return;
  std::error_code ignored;
  for (const auto& swap : swaps) {
    for (const std::string suffix : {"", wire::kSignatureSuffix}) {
      const std::string from = modules_.libraryPath(swap.first) + suffix;
      const std::string to = modules_.libraryPath(swap.second) + suffix;
      std::filesystem::remove(to, ignored);
      std::filesystem::rename(from, to, ignored);
    }
  }
  qCInfo(lcDiagnosis) << "the newer display and communication libraries are in place";
}

void DiagnosisHost::callSetUp(const std::string& moduleBrand) {
  VerifiedLibrary* display = FindSetLibrary(modules_.libraryPath(wire::kDiagDisplayLibrary));
  if (!display) return;
  const std::string name = wire::kDiagDisplayLibrary;
  auto text = [&](const char* entry, const std::string& argument) {
    if (auto call = reinterpret_cast<wire::SetTextEntry>(display->Symbol(entry)))
      call(argument);
    else
      ReportMissingEntry(name, entry);
  };
  text(wire::kSetLanguage,
       isEnglishLanguage ? wire::kDiagLanguageEnglish : wire::kDiagLanguageChinese);
  text(wire::kSetVehiclePath, modules_.diagRootText());
  if (auto call = reinterpret_cast<wire::SetWidgetEntry>(display->Symbol(wire::kSetGloableWidget)))
    call(ui_.page_Diag);
  else
    ReportMissingEntry(name, wire::kSetGloableWidget);
  if (auto call = reinterpret_cast<wire::PlainEntry>(display->Symbol(wire::kMakeStackWid)))
    call();
  else
    ReportMissingEntry(name, wire::kMakeStackWid);
  text(wire::kSetVeh, moduleBrand);
  text(wire::kSetVehiclePath, modules_.brandFolderText(moduleBrand));
}

void DiagnosisHost::startRun(const std::string& moduleBrand) {
  BackgroundRunner& runner = host_.runner();
  auto run = run_;
  QPointer<QObject> self(this);
  DiagnosisModules::CheckCalls calls;
  calls.stop = [run, &runner] { return runner.stopping() || run->hostGone.load(); };
  calls.start = [&runner](std::function<void()> job) { return runner.run(std::move(job)); };
  calls.toast = [self, &runner, this](const QString& text, int ms) {
    runner.deliver(self, [this, text, ms] { host_.toast(text, ms); });
  };
  // The question is the GUI thread's; the check waits for its answer.
  calls.ask = [self, &runner, run, this](const QString& question) {
    {
      std::lock_guard<std::mutex> guard(run->lock);
      run->answer = -1;
    }
    runner.deliver(self, [this, run, question] {
      const bool yes = ask(question, false);
      {
        std::lock_guard<std::mutex> guard(run->lock);
        run->answer = yes ? 1 : 0;
      }
      run->answered.notify_all();
    });
    std::unique_lock<std::mutex> guard(run->lock);
    while (run->answer < 0) {
      if (runner.stopping() || run->hostGone) return false;
      run->answered.wait_for(guard, std::chrono::milliseconds(100));
    }
    return run->answer == 1;
  };
  const DiagnosisModules modules = modules_;
  const bool started = runner.run(
      this, [modules, moduleBrand, calls] { modules.checkBrandModule(moduleBrand, calls); },
      [this, moduleBrand] { enterModule(moduleBrand); });
  if (!started) run_->state = kEnded;
}

void DiagnosisHost::enterModule(const std::string& moduleBrand) {
  auto run = run_;
  const std::string path = modules_.brandModulePath(moduleBrand);
  const std::string key = DiagnosisModules::publisherKey();
  // The entry returns only when the user leaves the diagnosis: a thread of
  // its own that the window's end does not wait for.  It shares only `run`.
  const bool started = host_.runner().runOpenEnded([run, path, key] {
    VerifiedLibrary::Failure why;
    auto module = VerifiedLibrary::Load(key, path, DiagnosisModules::kMaxModuleBytes, &why);
    if (!module) {
      LogLoadFailure(path, why);
      run->setFailure(LoadError(wire::kDiagBrandModule));
    } else if (auto entry = reinterpret_cast<wire::PlainEntry>(module->Symbol(wire::kDiagEntry))) {
      entry();
    } else {
      ReportMissingEntry(wire::kDiagBrandModule, wire::kDiagEntry);
    }
    module.reset();
    run->state = kEnded;
  });
  if (!started) run_->state = kEnded;
}

void DiagnosisHost::SlotsDiagTimeout() {
  if (run_->state.load() != kEnded) return;
  diagTimer_.stop();
  run_->state = kIdle;
  // A failed load of the brand module is shown here, on the GUI thread.
  const QString failure = run_->takeFailure();
  if (!failure.isEmpty()) alert(failure);
  if (VerifiedLibrary* display = FindSetLibrary(modules_.libraryPath(wire::kDiagDisplayLibrary))) {
    if (auto call = reinterpret_cast<wire::PlainEntry>(display->Symbol(wire::kClearStackWid)))
      call();
    else
      ReportMissingEntry(wire::kDiagDisplayLibrary, wire::kClearStackWid);
  }
  showDiagnosisEntry();
}

}  // namespace korvain::app
