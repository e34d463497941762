// The callbacks a Krv driver receives: the message box (answers 0) and the application events,
// through which the driver asks the document of a print job a question (document event 5).
// A driver may ask from a thread of its own: the question is then handed to the engine's
// thread, where the documents live, and the driver's thread waits a bounded time for the answer.
// The relay is also the engine's driver-event target: it finds the document of a job among the
// documents whose Krv printers registered their driver context.
#pragma once
#include "core/EngineMessageBox.h"

#include <marlo/krv_driver.h>

#include <chrono>
#include <map>
#include <mutex>

class CLabelDoc;

class CKrvEventRelay : public IDriverEventTarget {
public:
    static CKrvEventRelay& Instance();
    // Called on the engine's thread when a driver is bound: that thread answers the questions,
    // and the relay becomes the driver-event target unless the application set its own.
    static void Install();
    static bool OnEngineThread();
    // How long a driver thread waits for the engine's answer; after that it gets the answer for a
    // question nobody answered.
    static void SetWaitLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds GetWaitLimit();

    // The documents whose printers hold a driver context (their job identifier).
    void AddJob(DWORD context, CLabelDoc* doc);
    void RemoveJob(DWORD context, CLabelDoc* doc);
    CLabelDoc* FindDocumentByJobId(DWORD context);
    BOOL FireDriverEvent(LONG documentId, SHORT eventKind, int* answer) override;

    static int32_t MessageBoxCallback(int32_t a, int32_t b, int32_t c);
    static int32_t DriverMessageBoxCallback(intptr_t a, intptr_t b, uint32_t buttons, int32_t code, KRV_CONTEXT context);
    static int32_t DriverMessageBoxCallbackNoDoc(intptr_t a, intptr_t b, uint32_t buttons, int32_t code);

private:
    std::mutex m_mutex;
    std::multimap<DWORD, CLabelDoc*> m_jobs;
};
