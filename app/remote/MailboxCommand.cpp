/*
 * Writes a single command byte at the mailbox's command offset inside the shared area the
 * discovery service reads.
 */
#include "app/remote/MailboxCommand.h"

#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

void writeMailboxCommand(uint8_t command) {
  // The area is opened anew on each call; nothing is kept between commands.
  auto mailbox = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                            platform::SharedArea::Access::ReadWrite);
  if (mailbox) mailbox->data()[wire::kMailboxCommandOffset] = command;
}

}  // namespace korvain::app
