// What the counters ask of the document's printer: the device's counter start value (driver
// command 0x200D) and the increment limits of a printer-run counter (driver capability 4).
// The printer object answers through an adapter; a document without a printer answers nothing.
#pragma once
#include "platform/foundation/CString.h"

#include <functional>

class CLabelDoc;

class ICounterPrinter {
public:
    // Driver commands and capabilities used here.
    static constexpr int kEscapeCounterStart = 0x200D;
    static constexpr int kCapsCounterIncrement = 4;
    static constexpr int kCapsMaxPositiveIncrement = 2;
    static constexpr int kCapsMaxNegativeIncrement = 3;
    static constexpr int kAnswerSize = 256;

    virtual ~ICounterPrinter() = default;
    // A driver command; the text goes to the driver in ANSI and output is an answer buffer.
    virtual long Escape(int code, long number, LPCSTR text, void* output) = 0;
    // A driver capability; a Windows printer answers all bits set (-1).
    virtual LONG GetDriverCaps(int index, int subIndex) = 0;

    // The printer's counter start value for a base (0: any), read from a 256-byte ANSI answer
    // that starts empty; empty when the printer gives none.
    static CString AskCounterStart(ICounterPrinter* printer, long base);

    // The printer of a document, through the hook the printing side installs; null without one.
    using Resolver = std::function<ICounterPrinter*(CLabelDoc*)>;
    static void SetResolver(Resolver resolver);
    static ICounterPrinter* ForDocument(CLabelDoc* doc);
};
