// The settings store: language default from the locale, cache, persistence,
// each user's own store, and a setting that cannot be stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "OtherUser.h"
#include "TempRoot.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "platform/Registry.h"
#include "support/QtLogCapture.h"

using namespace korvain::app;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::test::TempRoot;

namespace {
const char* kKey = "Software\\Settings\\Korvain";

using korvain::test::LogCapture;

// The language a user has who chose none, and the other one.
QString DefaultLanguage() { return AppSettings::languageForLocale(QLocale::system()); }
QString OtherLanguage() { return DefaultLanguage() == LangZh ? LangEn : LangZh; }
}  // namespace

TEST(AppSettingsStore, LanguageDefaultsFromLocaleWithoutWritingIt) {
  TempRoot root;
  EXPECT_EQ(AppSettings::languageForLocale(QLocale(QLocale::Chinese, QLocale::China)),
            QStringLiteral("zh"));
  EXPECT_EQ(AppSettings::languageForLocale(QLocale(QLocale::Chinese, QLocale::Taiwan)),
            QStringLiteral("zh"));
  EXPECT_EQ(AppSettings::languageForLocale(QLocale(QLocale::French)), QStringLiteral("en"));
  EXPECT_EQ(AppSettings::languageForLocale(QLocale(QLocale::English)), QStringLiteral("en"));

  AppSettings settings(kKey);
  EXPECT_EQ(settings.language(), AppSettings::languageForLocale(QLocale::system()));
  std::string stored;
  EXPECT_FALSE(Registry::GetString(RegHive::CurrentUser, kKey, "language", stored));
  EXPECT_FALSE(Registry::KeyExists(RegHive::CurrentUser, kKey));
  // Setting the language it gives is no change: still nothing written, so
  // the language keeps following the system.
  EXPECT_TRUE(settings.setLanguage(DefaultLanguage()));
  EXPECT_FALSE(Registry::KeyExists(RegHive::CurrentUser, kKey));
  EXPECT_EQ(AppSettings(kKey).language(), DefaultLanguage());
}

TEST(AppSettingsStore, StoredValuesWinAndPersist) {
  TempRoot root;
  ASSERT_TRUE(Registry::CreateKey(RegHive::CurrentUser, kKey));
  ASSERT_TRUE(Registry::SetString(RegHive::CurrentUser, kKey, "language", "fr"));
  {
    AppSettings settings(kKey);
    EXPECT_EQ(settings.language(), QStringLiteral("fr"));  // returned unchanged
    settings.setLanguage(QStringLiteral("zh"));
    EXPECT_EQ(settings.language(), QStringLiteral("zh"));
  }
  AppSettings later(kKey);  // a later process
  EXPECT_EQ(later.language(), QStringLiteral("zh"));
}

TEST(AppSettingsStore, FirstAnswerIsCached) {
  TempRoot root;
  AppSettings settings(kKey);
  EXPECT_EQ(settings.value(QStringLiteral("k"), QStringLiteral("first")).toString(),
            QStringLiteral("first"));
  // the first default stays the answer, also against a later store write
  ASSERT_TRUE(Registry::CreateKey(RegHive::CurrentUser, kKey));
  ASSERT_TRUE(Registry::SetString(RegHive::CurrentUser, kKey, "k", "outside"));
  EXPECT_EQ(settings.value(QStringLiteral("k"), QStringLiteral("second")).toString(),
            QStringLiteral("first"));
  settings.setValue(QStringLiteral("k"), QStringLiteral("mine"));
  EXPECT_EQ(settings.value(QStringLiteral("k")).toString(), QStringLiteral("mine"));
  std::string stored;
  ASSERT_TRUE(Registry::GetString(RegHive::CurrentUser, kKey, "k", stored));
  EXPECT_EQ(stored, "mine");
}

// Root's choice is root's alone: another user (nobody) still has the
// default, and keeps a choice of its own that is not root's.
TEST(AppSettingsStore, EachUserKeepsALanguageOfItsOwn) {
  TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(AppSettings(kKey).setLanguage(OtherLanguage()));
  // The other user's folder ("users" is root's here).
  const std::string theirs = root.path() + "/users/65534";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(korvain::test::RunAsUser([] {
              if (AppSettings(kKey).language() != DefaultLanguage()) return 1;
              if (!AppSettings(kKey).setLanguage(LangEn)) return 2;
              return AppSettings(kKey).language() == LangEn ? 0 : 3;
            }),
            0);
  EXPECT_EQ(AppSettings(kKey).language(), OtherLanguage());
}

// A setting that cannot be stored (the user's folder is another user's) is
// logged with the reason and not cached: the answer stays what is kept.
TEST(AppSettingsStore, ASettingThatCannotBeStoredIsLoggedAndNotKept) {
  TempRoot root;
  const std::string mine = root.path() + "/users/" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir((root.path() + "/users").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
  AppSettings settings(kKey);
  LogCapture log;
  EXPECT_FALSE(settings.setLanguage(OtherLanguage()));
  EXPECT_NE(log.Text().find("setting \"language\" not stored: " + mine), std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("belongs to another user"), std::string::npos) << log.Text();
  EXPECT_EQ(settings.language(), DefaultLanguage());
}
