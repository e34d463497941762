// The printers the engine can print on, as the Windows spooler offered them: the built-in file
// printers (PDF, and PNG with one image per page), which need no print server, and every CUPS
// destination. Device modes are the ANSI DEVMODE blocks of GdiTypes.h; the calls keep the
// answers of their Windows counterparts (sizes, counts, -1 for failure).
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <cstdint>
#include <vector>

namespace marlo::gfx {

enum class PrinterKind { Pdf, Png, Cups };

struct PrinterEntry {
    CString name;   // the printer name as users see it
    CString driver; // the driver name (upper case)
    CString port;   // the port list (one port)
    PrinterKind kind = PrinterKind::Pdf;
};

// The names of the built-in file printers.
extern const CString kPdfPrinterName;
extern const CString kPngPrinterName;

// Built-in file printers first, then the CUPS destinations (none when no server answers).
std::vector<PrinterEntry> EnumPrinters();
// The printer of that name (without regard to case); FALSE when the spooler does not know it.
BOOL FindPrinter(const CString& name, PrinterEntry* out);
// The CUPS default destination, else the PDF file printer.
BOOL GetDefaultPrinter(PrinterEntry* out);

// One paper of the paper table (sizes in tenths of a millimetre, portrait).
struct PaperForm {
    SHORT code;
    const char16_t* name;
    LONG width;
    LONG height;
};
const std::vector<PaperForm>& PaperForms();
const PaperForm* FindPaperForm(SHORT code);

// The geometry a device mode gives a page.
struct PageGeometry {
    double dpiX = 300;
    double dpiY = 300;
    LONG widthTenths = 2100; // tenths of a millimetre, orientation applied
    LONG heightTenths = 2970;
    LONG widthDots = 0;
    LONG heightDots = 0;
    BOOL monochrome = FALSE;
    SHORT copies = 1;
    // The printing offset: the printer's unprintable margin at the left and top, in dots.
    LONG offsetXDots = 0;
    LONG offsetYDots = 0;
};
PageGeometry GeometryOf(const DEVMODEA* dm);
// The page of a printer with that device mode (NULL: the printer's own), with the printing
// offset of the queue's paper.
PageGeometry GeometryOf(const PrinterEntry& printer, const DEVMODEA* dm);

// A copy of a device mode block of at most `available` bytes (by default as long as its own size
// fields say) whose standard part has at least the fields known here: a shorter standard part
// (an older layout) is widened with zeros and its private bytes move behind it; a longer one
// keeps its unknown fields. Sizes that claim more than is available are cut to what is there.
// Empty when the bytes cannot be a device mode.
std::vector<BYTE> CopyDevMode(const DEVMODEA* dm, size_t available = SIZE_MAX);

// Printer handles (OpenPrinter/ClosePrinter) and the device-mode and capability questions.
HANDLE OpenPrinter(const CString& name);
BOOL ClosePrinter(HANDLE printer);
// A printer handle's entry, or NULL.
const PrinterEntry* PrinterOfHandle(HANDLE printer);
// Without buffers and mode 0: the size of the printer's device mode. DM_OUT_BUFFER: writes the
// printer's device mode into out, merged with in when DM_IN_BUFFER (out may be in: the
// standard fields are checked in place and private bytes are kept). DM_UPDATE with in: in
// becomes the printer's default for this process. Answers 1 (IDOK) or the size; -1 on failure.
LONG DocumentProperties(HANDLE printer, DEVMODEA* out, const DEVMODEA* in, DWORD mode);
// DC_PAPERS (WORD codes), DC_PAPERNAMES (64 WCHAR each), DC_PAPERSIZE (POINT, tenths of a
// millimetre), DC_MINEXTENT/DC_MAXEXTENT (answer packed as MAKELONG), DC_COPIES. -1 when the
// printer or capability is unknown.
LONG DeviceCapabilities(const CString& printer, const CString& port, WORD capability, void* output,
                        const DEVMODEA* dm);

// Sends bytes unchanged to a CUPS queue as one raw job (a thermal printer's own commands);
// the job number, or 0 when the queue is unknown, stopped or refuses the job, or the server
// does not answer in time (LastSpoolerError says which).
int SendRawJob(const CString& printer, const void* data, size_t size, const CString& title, int copies = 1);
// Sends a PDF file of pages of that geometry to a queue, with the queue's media, resolution and
// colour mode for that page; the job number, or 0 (LastSpoolerError says why).
int SubmitPdfJob(const PrinterEntry& printer, const CString& file, const CString& title, const PageGeometry& page,
                 int copies);
// Why the calling thread's last CUPS call failed, in CUPS's words; empty when none failed since
// the last ClearSpoolerError.
CString LastSpoolerError();
void ClearSpoolerError();
// Records the reason of a failure of the output itself (an output path the engine refuses).
void SetSpoolerError(const CString& reason);

// The CUPS server asked from now on (a host, or a socket path); empty: the default
// (CUPS_SERVER, then the system's). Forgets the destinations asked before.
void SetPrintServer(const CString& server);

// Forgets what the print server said of its queues, so that the next question asks it again
// (after a queue was added, renamed or removed).
void ForgetPrinters();

// The folder the file printers write into when a job names no output file.
CString DefaultOutputFolder();

} // namespace marlo::gfx
