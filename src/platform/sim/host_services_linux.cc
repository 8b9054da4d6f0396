/*
 * Builds the simulated helper's Linux host: three process-wide setup steps, then a POSIX main
 * queue, process services over that queue, and Linux privacy services.
 */
#include "platform/linux/detached_thread.h"
#include "platform/linux/linux_privacy.h"
#include "platform/linux/posix_main_queue.h"
#include "platform/linux/posix_process.h"
#include "platform/sim/host_services.h"

namespace orlimbo {

HostServices startHostServices() {
  holdTerminationRequests();
  guardStandardDescriptors();
  setDefaultThreadStack();
  // These objects are never deleted, so the references in HostServices stay valid for the whole
  // run.
  auto* mainQueue = new PosixMainQueue;
  auto* process = new PosixProcess(*mainQueue);
  auto* privacy = new LinuxPrivacy;
  return HostServices{*mainQueue, *process, *privacy};
}

}  // namespace orlimbo
