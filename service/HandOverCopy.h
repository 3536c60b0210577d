// The answer to a sender whose file the service copied (platform::
// CopyFileCapped): the companion builds' and the driver packages' answers
// share these meanings (wire/CompanionHandOver.h, DriverPackageRequests.h).
#pragma once

#include "platform/FileUtil.h"

namespace korvain::service {

// `copied` when the copy was made; else why not: unreadable, too large, or
// not stored (also when the service stopped meanwhile).
template <class Answer>
Answer HandOverCopyAnswer(platform::CappedCopy copy, Answer copied) {
  switch (copy) {
    case platform::CappedCopy::kCopied:
      return copied;
    case platform::CappedCopy::kUnreadable:
      return Answer::kUnreadable;
    case platform::CappedCopy::kTooLarge:
      return Answer::kTooLarge;
    case platform::CappedCopy::kNotStored:
    case platform::CappedCopy::kStopped:
      break;
  }
  return Answer::kNotStored;
}

}  // namespace korvain::service
