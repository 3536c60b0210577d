// The guard's refusals as the pages show them: every reason has its Chinese
// text, and the place and the script stand as they are.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "app/core/GuardTexts.h"
#include "app/ui/UiResources.h"

using korvain::platform::GuardReason;
using korvain::platform::GuardRefusal;

TEST(GuardTexts, EveryReasonIsShownInTheUsersLanguage) {
  QTranslator zh;
  ASSERT_TRUE(zh.load(KorvainUi::cataloguePath(true)));
  // Walks the reasons as ints from kNotAbsolute to kChanged, so every reason is covered only while
  // those two stay first and last with no gaps between them.
  for (int r = static_cast<int>(GuardReason::kNotAbsolute);
       r <= static_cast<int>(GuardReason::kChanged); ++r) {
    const char* english = korvain::platform::GuardReasonText(static_cast<GuardReason>(r));
    SCOPED_TRACE(english);
    // An empty translation under the "QObject" context means the catalogue has no entry for this
    // English text.
    EXPECT_FALSE(zh.translate("QObject", english).isEmpty()) << "no Chinese entry";
  }

  // A default refusal adds nothing, so withRefusal returns the message exactly as given.
  GuardRefusal refusal;
  EXPECT_EQ(korvain::app::withRefusal(QStringLiteral("Unzip file failed"), refusal),
            QStringLiteral("Unzip file failed"));
  refusal.reason = GuardReason::kAclLetsOthersWrite;
  refusal.place = "/opt/tools/sh";
  refusal.interpreterOf = "/usr/bin/7za";
  // Once a reason is set, the refusal's text follows the message on a new line.
  EXPECT_EQ(korvain::app::withRefusal(QStringLiteral("Unzip file failed"), refusal),
            QStringLiteral("Unzip file failed\n/opt/tools/sh: its access list lets other users "
                           "write to it (the interpreter of /usr/bin/7za)"));
  // Installed so that guardRefusalText translates, then removed at the end so later tests run in
  // English.
  QCoreApplication::installTranslator(&zh);
  EXPECT_EQ(
      korvain::app::guardRefusalText(refusal),
      QString::fromUtf8("/opt/tools/sh: 其访问控制列表允许其他用户写入（/usr/bin/7za 的解释器）"));
  QCoreApplication::removeTranslator(&zh);
}
