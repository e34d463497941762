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
// Before a job: every connected tag object of the printer whose data can never fit (a source
// whose greatest length is beyond its bank, a fixed value that does not fit) is reported to its
// sink (SetError) and answers false: the job must not start.
bool CheckBeforeJob(KRV_CONTEXT ctx);
// The stored form of a tag object of this driver, and a tag object of a printer made again from
// one (none for bytes that are not a whole stored form).
std::string StoredForm(const KRV_RFID_OBJECT* tag);
KRV_RFID_OBJECT* TagFromStoredForm(KRV_CONTEXT ctx, const char* data, size_t size);
// The printer is closed: its tag objects encode nothing any more.
void ForgetPrinter(KRV_CONTEXT ctx);

} // namespace zpl_rfid
