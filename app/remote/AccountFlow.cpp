#include "app/remote/AccountFlow.h"

#include "app/services/LanguageSwitch.h"

namespace korvain::app {

bool AccountFlow::chinese() { return !isEnglishLanguage; }

}  // namespace korvain::app
