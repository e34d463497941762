// The RFID part of the ZPL driver: tag objects for EPC Class 1 Gen 2 tags whose writes go into
// the label as ^RS and ^RFW commands.
#pragma once
#include <marlo/krv_driver.h>

#include <string>

namespace zpl_rfid {

// The RFID commands of the label being ended on a printer: for every tag object of that printer
// that the engine connected, the tag set-up and one write per block with data. ok false: a
// block's data does not fit its bank (the label must not go out); the tag was told (SetError).
std::string LabelCommands(KRV_CONTEXT ctx, bool& ok);
// The printer is closed: its tag objects encode nothing any more.
void ForgetPrinter(KRV_CONTEXT ctx);

} // namespace zpl_rfid
