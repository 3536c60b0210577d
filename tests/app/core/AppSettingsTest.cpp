// The settings store: language default from the locale, cache, persistence.
#include <gtest/gtest.h>

#include "TempRoot.h"
#include "app/core/AppSettings.h"
#include "platform/Registry.h"

using namespace korvain::app;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::test::TempRoot;

namespace {
const char* kKey = "Software\\Settings\\Korvain";
}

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
