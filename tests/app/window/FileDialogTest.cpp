// The driver page's file dialog for a local archive (Qt's own, offscreen)
// as one user meets it across language switches: in the Chinese window, in
// the English one the settings page's switch restarts into, and in the
// Chinese one the next switch restarts into (the system locale stays what
// it is; Qt keeps the dialog's column widths of one window for the next in
// QtProject.conf).  Each time, every column is as wide as its widest text
// -- the header's and the folder's -- and the last ends inside the view (no
// horizontal scroll bar).  Pictures go to <build>/gallery (file_dialog_*.png).
//
// The CTest entry korvain_window_file_dialog_zh_locale runs these under a
// Chinese system locale, whose dates and sizes Qt writes in Chinese forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/services/DriverView.h"
#include "app/services/SettingsView.h"
#include "app/ui/AlertDialog.h"

namespace korvain::app {
namespace {

// A column as the dialog showed it: its header text, its width and the
// width its widest text needs.
struct Column {
  QString header;
  int width = -1;
  int needs = -1;
};

// What one opening of the dialog showed once its folder was listed.
struct DialogLook {
  bool listed = false;
  QString size;  // the Size column's text for the archive
  std::vector<Column> columns;
  int length = -1;    // the columns' widths together
  int viewport = -1;  // the view's width for them
  int scrollRange = -1;
  int dialogWidth = -1;
  int screenWidth = -1;
};

bool Fits(const DialogLook& look) {
  for (const Column& c : look.columns)
    if (c.width < c.needs) return false;
  return look.listed && look.length <= look.viewport && look.scrollRange == 0;
}

DialogLook Read(QTreeView& view, const QString& folder, const QString& archive) {
  DialogLook look;
  auto* model = qobject_cast<QFileSystemModel*>(view.model());
  if (!model) return look;
  const QModelIndex file = model->index(QDir(folder).filePath(archive));
  look.listed = file.isValid() && view.rootIndex() == model->index(folder) &&
                !model->data(file.siblingAtColumn(1)).toString().isEmpty();
  look.size = model->data(file.siblingAtColumn(1)).toString();
  QHeaderView* header = view.header();
  for (int c = 0; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    Column column;
    column.header = model->headerData(c, Qt::Horizontal).toString();
    column.width = header->sectionSize(c);
    column.needs = std::max(static_cast<QAbstractItemView&>(view).sizeHintForColumn(c),
                            header->sectionSizeHint(c));
    look.columns.push_back(column);
  }
  look.length = header->length();
  look.viewport = view.viewport()->width();
  look.scrollRange = view.horizontalScrollBar()->maximum();
  return look;
}

class FileDialogTest : public WindowFixture {
 protected:
  void SetUp() override {
    language = AppSettings::instance().language();
    ASSERT_TRUE(areas.ok());
    folder = QString::fromStdString(root.path()) + QStringLiteral("/archives");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/older")));
    // 651 KiB and a little: Qt writes it with two decimals.
    MakeFile(archive, 651 * 1024 + 300);
  }
  void TearDown() override { AppSettings::instance().setLanguage(language); }

  void MakeFile(const QString& name, off_t bytes) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
  }

  // Opens the driver page's dialog, shows `folder` in it, reads it once it
  // lists the archive with every column whole (or 10 s after it opened),
  // keeps a picture and closes it.
  DialogLook OpenDialog(Korvain& w, const QString& picture) {
    auto* drivers = w.findChild<DriverView*>();
    if (!drivers) return DialogLook();
    DialogLook look;
    QElapsedTimer shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (!view) return dialog->reject();
      if (!shown.isValid()) {
        shown.start();
        dialog->setDirectory(folder);
      }
      look = Read(*view, folder, archive);
      look.dialogWidth = dialog->frameGeometry().width();
      look.screenWidth = dialog->screen()->availableGeometry().width();
      if (!Fits(look) && shown.elapsed() < 10000) return;
      dialog->grab().save(QDir(GalleryDir()).filePath(picture));
      dialog->reject();
    });
    poll.start(20);
    drivers->installLocalDriver();  // back once the dialog is closed
    return look;
  }

  // The settings page's language switch, confirmed: the loop ends with the
  // restart code, as the program restarts.
  static int SwitchLanguage(Korvain& w, bool chinese) {
    w.form().Btn_Setting->click();
    QComboBox* combo = w.settingsView().languageControl();
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget()))
        dialog->firstButton()->click();
    });
    confirm.start(50);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(60000);
    QTimer::singleShot(0, [combo, chinese] { combo->setCurrentIndex(chinese ? 0 : 1); });
    return QApplication::exec();
  }

  static QString GalleryDir() {
    const QByteArray bin = qgetenv("KORVAIN_BIN_DIR");
    const QString dir = bin.isEmpty() ? QStringLiteral("gallery")
                                      : QDir(QString::fromLocal8Bit(bin)).filePath("../gallery");
    QDir().mkpath(dir);
    return dir;
  }

  QString language;
  QString folder;
  // A name whose row fits beside the other columns on the offscreen screen
  // (800 pixels): the dialog grows no wider than its screen.
  const QString archive = QStringLiteral("BMW_1.4.0.zip");
};

TEST_F(FileDialogTest, EveryColumnShowsItsWholeTextAcrossLanguageSwitches) {
  const bool zhLocale = AppSettings::languageForLocale(QLocale::system()) == LangZh;
  struct Step {
    const char* name;
    bool chinese;
  };
  const Step steps[] = {{"zh", true}, {"en after a switch", false}, {"zh after a switch", true}};
  AppSettings::instance().setLanguage(LangZh);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::string(step.name) + (zhLocale ? ", Chinese locale" : ", English locale"));
    auto w = Make();
    ASSERT_EQ(w->isChinese(), step.chinese);
    const DialogLook look =
        OpenDialog(*w, QStringLiteral("file_dialog_%1%2_%3.png")
                           .arg(zhLocale ? QStringLiteral("zhlocale_") : QString())
                           .arg(i)
                           .arg(step.chinese ? QStringLiteral("zh") : QStringLiteral("en")));
    ASSERT_TRUE(look.listed);
    EXPECT_TRUE(look.size.startsWith(QStringLiteral("651"))) << look.size.toStdString();
    EXPECT_EQ(look.columns.size(), 4u);
    for (const Column& c : look.columns) {
      EXPECT_GT(c.needs, 0) << c.header.toStdString();
      EXPECT_GE(c.width, c.needs) << c.header.toStdString();
    }
    EXPECT_LE(look.length, look.viewport);
    EXPECT_EQ(look.scrollRange, 0);
    EXPECT_LE(look.dialogWidth, look.screenWidth);
    if (i + 1 < std::size(steps)) {
      EXPECT_EQ(SwitchLanguage(*w, steps[i + 1].chinese), kRestartExitCode);
    }
  }
}

}  // namespace
}  // namespace korvain::app
