/*
 * Answers the privacy questions for Linux: microphone status is always authorized, every request
 * is granted through answerFromAnotherThread, and plist lookups read the embedded property list.
 */
#include "platform/linux/linux_privacy.h"

#include <utility>

#include "platform/linux/embedded_info_plist.h"
#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {

int LinuxPrivacy::microphoneAuthorizationStatus() { return kMicrophoneAuthorized; }

void LinuxPrivacy::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
  answerFromAnotherThread([completion = std::move(completion)] { completion(true); });
}

std::optional<std::string> LinuxPrivacy::infoDictionaryValue(const std::string& key) {
  return plistValue(embeddedInfoPlist(), key);
}

}  // namespace orlimbo
