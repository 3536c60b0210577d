// The page tests read the English texts, as the pages show them with the
// language "en": the English catalogue is installed for the whole run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

#include "app/ui/UiResources.h"

namespace {

class EnglishCatalogue : public ::testing::Environment {
 public:
  void SetUp() override {
    english_ = std::make_unique<QTranslator>();
    ASSERT_TRUE(english_->load(KorvainUi::cataloguePath(false))) << "no English catalogue";
    QCoreApplication::installTranslator(english_.get());
  }
  void TearDown() override { english_.reset(); }

 private:
  std::unique_ptr<QTranslator> english_;
};

::testing::Environment* const kEnglish = ::testing::AddGlobalTestEnvironment(new EnglishCatalogue);

}  // namespace
