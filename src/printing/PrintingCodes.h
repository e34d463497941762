// Numbers several files of the printing code share: driver commands, error codes, the kinds of
// device a printer's data is for and the bound on repeated passes.
#pragma once
#include "platform/foundation/CString.h"

// Driver commands: the document's print offsets.
constexpr int kEscapeHorzOffset = 0x2013;
constexpr int kEscapeVertOffset = 0x2014;

// The error code of a printer that did not take a page (its output not written, its queue gone)
// or a job it cannot lay out, and of a printer that cannot be found or chosen.
constexpr WORD kErrorPrinterFailed = 1300;
constexpr WORD kErrorCantFindPrinter = 1300;

// An object that asks for pass after pass is drawn at most this many times a position.
constexpr LONG kMaxPasses = 1024;

// What a printer's data is read for: a thermal printer's driver, a printer, the screen.
constexpr int kModeKrv = 1, kModePrinter = 2, kModeScreen = 3;
