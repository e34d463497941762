/*
 * Reads a counter's start text from a printer and finds a document's printer through one
 * process-wide resolver, which must be installed before ForDocument can give anything but null.
 */
#include "variables/ICounterPrinter.h"

#include <cstring>

namespace {
ICounterPrinter::Resolver& TheResolver()
{
    static ICounterPrinter::Resolver resolver;
    return resolver;
}
} // namespace

CString ICounterPrinter::AskCounterStart(ICounterPrinter* printer, long base)
{
    if (!printer)
        return CString();
    // One spare byte leaves room for the terminator after a full 256-byte answer.
    char answer[kAnswerSize + 1] = {};
    printer->Escape(kEscapeCounterStart, base, nullptr, answer);
    // The driver's answer is bounded by its buffer, whatever it wrote.
    answer[kAnswerSize] = 0;
    return CString::FromAnsi(std::string_view(answer, std::strlen(answer)));
}

void ICounterPrinter::SetResolver(Resolver resolver) { TheResolver() = std::move(resolver); }

ICounterPrinter* ICounterPrinter::ForDocument(CLabelDoc* doc)
{
    const Resolver& r = TheResolver();
    return (doc && r) ? r(doc) : nullptr;
}
