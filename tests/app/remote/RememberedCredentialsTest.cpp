// Remembered e-mail accounts: at most five, newest first; passwords sealed
// and stored only while remembering or automatic login is chosen; files of
// the user's own with mode 0600; the automatic login at start.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "AccountFixture.h"
#include "app/remote/AccountStore.h"
#include "platform/DataProtection.h"
#include "platform/UserFolder.h"

namespace korvain::app {
namespace {

// Every regular file under `dir`, with its path.
void ForEachFile(const std::string& dir, const std::function<void(const std::string&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ForEachFile(path, visit);
    else if (S_ISREG(st.st_mode))
      visit(path);
  }
  ::closedir(d);
}

unsigned ModeOf(const QString& path) {
  struct stat st;
  return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class RememberedTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 1; i <= 6; ++i) double_->AddUser(User(i).toStdString(), Password(i).toStdString());
  }
  static QString User(int i) { return QStringLiteral("user%1@example.org").arg(i); }
  static QString Password(int i) { return QStringLiteral("pw-%1-Zq8").arg(i); }

  // One login by hand on the e-mail page.
  void LogIn(int i) {
    host->toasts.clear();
    ui.lnEdit_LogInEmail->setText(User(i));
    ui.lnEdit_AuthCodeEmail->setText(Password(i));
    ui.Btn_UserLogInEmail->click();
    ASSERT_TRUE(WaitToast(QStringLiteral("Login Success"))) << i;
  }
  // The files under the root that hold `text` as it stands.
  std::vector<std::string> FilesHolding(const QString& text) const {
    std::vector<std::string> found;
    ForEachFile(root_.path(), [&](const std::string& path) {
      if (test::ReadFile(path).find(text.toStdString()) != std::string::npos) found.push_back(path);
    });
    return found;
  }

  AccountStore store;
};

TEST_F(RememberedTest, SixLoginsLeaveFiveSealedNewestFirst) {
  Make(true);
  pages->init();
  ui.cBox_RemberPW->setChecked(true);
  for (int i = 1; i <= 6; ++i) LogIn(i);
  const QStringList expected = {User(6), User(5), User(4), User(3), User(2)};
  EXPECT_EQ(pages->remembered().savedUsers(), expected);
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")), expected);
  EXPECT_EQ(store.readPasswords(),
            (QStringList{Password(6), Password(5), Password(4), Password(3), Password(2)}));

  // A remembered user logging in again moves to the front, once.
  LogIn(4);
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")),
            (QStringList{User(4), User(6), User(5), User(3), User(2)}));
  EXPECT_EQ(store.readPasswords().value(0), Password(4));

  // No password in clear in any file; the files are the user's alone.
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(FilesHolding(Password(i)).empty()) << i;
  EXPECT_EQ(ModeOf(store.configPath()), 0600u);
  EXPECT_EQ(ModeOf(QString::fromStdString(platform::UserDataDir())), 0700u);
  EXPECT_TRUE(store.configPath().startsWith(QString::fromStdString(platform::UserDataDir())));
  EXPECT_EQ(store.readConfigValue(QStringLiteral("isrembered")), QStringLiteral("true"));
  EXPECT_EQ(store.readConfigValue(QStringLiteral("isautologin")), QStringLiteral("false"));

  // The next start pre-fills the login page.
  Restart(true);
  pages->init();
  EXPECT_TRUE(ui.cBox_RemberPW->isChecked());
  EXPECT_EQ(ui.lnEdit_LogInEmail->text(), User(4));
  EXPECT_EQ(ui.lnEdit_AuthCodeEmail->text(), Password(4));
  EXPECT_TRUE(ui.Btn_UserLogInEmail->isEnabled());
}

TEST_F(RememberedTest, PasswordsAreStoredOnlyWhileAChoiceIsOn) {
  Make(true);
  pages->init();
  LogIn(1);  // neither box checked: the name is kept, the password is not
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")), QStringList{User(1)});
  EXPECT_EQ(store.readPasswords(), QStringList{QString()});

  ui.cBox_AutoLogIn->setChecked(true);
  LogIn(2);
  EXPECT_EQ(store.readPasswords(), (QStringList{Password(2), Password(1)}));
  EXPECT_EQ(store.readConfigValue(QStringLiteral("isautologin")), QStringLiteral("true"));

  // A state that is neither on nor off changes nothing.
  pages->remembered().autoSignInChanged(Qt::PartiallyChecked);
  EXPECT_EQ(store.readConfigValue(QStringLiteral("isautologin")), QStringLiteral("true"));

  // Both choices off: the stored passwords go, the names stay.
  ui.cBox_AutoLogIn->setChecked(false);
  EXPECT_EQ(store.readConfigValue(QStringLiteral("isautologin")), QStringLiteral("false"));
  EXPECT_EQ(store.readPasswords(), (QStringList{QString(), QString()}));
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")), (QStringList{User(2), User(1)}));
}

TEST_F(RememberedTest, AStartWithAutomaticLoginLogsInWithoutAClick) {
  Make(true);
  pages->init();
  ui.cBox_AutoLogIn->setChecked(true);
  LogIn(3);
  store.writeConfigValue(QStringLiteral("nickname"), QStringLiteral("Bay 3"));
  double_->ClearRequests();

  Restart(true);
  host->showPage(Page::Device);
  userChanges.clear();
  pages->init();
  ASSERT_TRUE(WaitUntil([&] { return state.loggedIn.load(); }, 8000));
  EXPECT_EQ(state.loginToken, "test-token-0001");
  EXPECT_EQ(ui.label_Email->text(), User(3));
  EXPECT_EQ(ui.label_Nickname->text(), QStringLiteral("Bay 3"));
  EXPECT_EQ(userChanges, QStringList{QStringLiteral("Bay 3")});
  EXPECT_TRUE(host->toasts.isEmpty());
  EXPECT_EQ(ShownPage(), Page::Device);
  const auto logins = Requests("login-email");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].body.find(User(3).toStdString()), std::string::npos);

  // A refused automatic login shows nothing.
  ASSERT_TRUE(double_->SetAnswer("login-email", "error:badcredentials:401"));
  Restart(true);
  pages->init();
  Settle();
  EXPECT_GE(Requests("login-email").size(), 3u);  // this start tried (and retried after 401)
  EXPECT_FALSE(state.loggedIn);
  EXPECT_TRUE(host->toasts.isEmpty());
}

TEST_F(RememberedTest, AnAutomaticLoginAnsweredAfterTheWindowWentReportsNothing) {
  store.writeConfigList(QStringLiteral("username"), {User(1)});
  store.writeConfigValue(QStringLiteral("isautologin"), QStringLiteral("true"));
  ASSERT_TRUE(store.writePasswords({Password(1)}));
  Make(true);
  // The cloud client is busy elsewhere: the login waits for it.
  std::promise<void> held, release;
  std::thread busy([&] {
    cloud->with([&](Cloudtalker&) {
      held.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  held.get_future().wait();
  pages->init();
  pages.reset();  // the window goes before the login is answered
  release.set_value();
  busy.join();
  Settle();
  EXPECT_EQ(Requests("login-email").size(), 1u);  // it was answered (and accepted)
  EXPECT_FALSE(state.loggedIn);
  EXPECT_TRUE(userChanges.isEmpty());
}

TEST_F(RememberedTest, ChineseStartPreFillsButDoesNotLogIn) {
  Make(true);
  pages->init();
  ui.cBox_RemberPW->setChecked(true);
  ui.cBox_AutoLogIn->setChecked(true);
  LogIn(5);
  double_->ClearRequests();

  Restart(false);
  pages->init();
  EXPECT_EQ(ui.lnEdit_LogInEmail->text(), User(5));
  EXPECT_EQ(ui.lnEdit_AuthCodeEmail->text(), Password(5));
  Settle();
  EXPECT_EQ(double_->RequestCount(), 0u);
  EXPECT_FALSE(state.loggedIn);
}

TEST_F(RememberedTest, AFileWithClearPasswordsIsUsedAndSealedAtTheNextLogin) {
  {
    // As a file written before passwords were sealed, one password short.
    store.writeConfigList(QStringLiteral("username"), {User(1), User(2)});
    QSettings clear(store.configPath(), QSettings::IniFormat);
    clear.setValue(QStringLiteral("config/password"), QStringList{Password(1)});
    clear.setValue(QStringLiteral("config/isrembered"), QStringLiteral("true"));
    clear.setValue(QStringLiteral("config/isautologin"), QStringLiteral("true"));
  }
  Make(true);
  pages->init();
  EXPECT_EQ(ui.lnEdit_AuthCodeEmail->text(), Password(1));
  ASSERT_TRUE(WaitUntil([&] { return state.loggedIn.load(); }, 8000));

  LogIn(2);
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")), (QStringList{User(2), User(1)}));
  EXPECT_EQ(store.readPasswords(), (QStringList{Password(2), Password(1)}));
  EXPECT_TRUE(FilesHolding(Password(1)).empty());
  EXPECT_TRUE(FilesHolding(Password(2)).empty());
}

TEST_F(RememberedTest, ASealedPasswordThatNoLongerOpensIsNeitherFilledInNorSent) {
  store.writeConfigList(QStringLiteral("username"), {User(1), User(2)});
  store.writeConfigValue(QStringLiteral("isrembered"), QStringLiteral("true"));
  store.writeConfigValue(QStringLiteral("isautologin"), QStringLiteral("true"));
  ASSERT_TRUE(store.writePasswords({Password(1), Password(2)}));
  const QStringList sealed = store.readConfigList(QStringLiteral("password"));
  ASSERT_EQ(sealed.size(), 2);
  // The user's key is lost: a new one is made at the next seal.
  ASSERT_EQ(std::remove(platform::DataProtection::KeyFilePath().c_str()), 0);
  EXPECT_EQ(store.readPasswords(), (QStringList{QString(), QString()}));

  Make(true);
  pages->init();
  EXPECT_EQ(ui.lnEdit_LogInEmail->text(), User(1));  // the file was read
  EXPECT_TRUE(ui.lnEdit_AuthCodeEmail->text().isEmpty());
  EXPECT_TRUE(ui.cBox_AutoLogIn->isChecked());
  Settle();
  EXPECT_TRUE(Requests("login-email").empty());
  for (const auto& request : double_->Requests())
    for (const QString& text : sealed)
      EXPECT_EQ(request.body.find(text.toStdString()), std::string::npos);
  EXPECT_FALSE(state.loggedIn);

  // The user types it again; the next login seals it under the new key.
  LogIn(1);
  EXPECT_EQ(store.readPasswords().value(0), Password(1));
}

// The key cannot be read at a start (here: something else stands at its
// name for a while, as a key read that fails for a moment): the passwords
// are asked for this once, and the sealed entries stay stored through the
// logins of that run, so they open again at a later start.
TEST_F(RememberedTest, ASealedPasswordSurvivesAStartWhoseKeyCannotBeRead) {
  store.writeConfigList(QStringLiteral("username"), {User(1), User(2)});
  store.writeConfigValue(QStringLiteral("isrembered"), QStringLiteral("true"));
  store.writeConfigValue(QStringLiteral("isautologin"), QStringLiteral("true"));
  ASSERT_TRUE(store.writePasswords({Password(1), Password(2)}));
  const std::string keyPath = platform::DataProtection::KeyFilePath();
  const std::string aside = keyPath + ".aside";
  ASSERT_EQ(::rename(keyPath.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::mkdir(keyPath.c_str(), 0700), 0);

  Make(true);
  pages->init();
  EXPECT_EQ(ui.lnEdit_LogInEmail->text(), User(1));  // the file was read
  EXPECT_TRUE(ui.lnEdit_AuthCodeEmail->text().isEmpty());
  Settle();
  EXPECT_TRUE(Requests("login-email").empty());
  // The user types a password of each kind: a new user's, and one of a
  // remembered user; neither can be sealed now.
  LogIn(3);
  LogIn(2);
  ui.cBox_AutoLogIn->setChecked(false);  // remembering stays on: nothing is dropped
  EXPECT_EQ(store.readConfigList(QStringLiteral("username")),
            (QStringList{User(2), User(3), User(1)}));

  ASSERT_EQ(::rmdir(keyPath.c_str()), 0);
  ASSERT_EQ(::rename(aside.c_str(), keyPath.c_str()), 0);
  EXPECT_EQ(store.readPasswords(), (QStringList{Password(2), QString(), Password(1)}));
  Restart(true);
  pages->init();
  EXPECT_EQ(ui.lnEdit_AuthCodeEmail->text(), Password(2));
}

}  // namespace
}  // namespace korvain::app
