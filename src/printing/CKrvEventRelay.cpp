#include "printing/CKrvEventRelay.h"

#include "core/CMarloApp.h"
#include "document/CLabelDoc.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>

namespace {

std::mutex g_mutex; // guards the two settings below
std::thread::id g_engineThread;
std::chrono::milliseconds g_waitLimit{30000};

// One question handed from a driver thread to the engine's thread. Shared, so that an answer
// arriving after the driver's thread gave up waiting lands in memory that still exists.
struct PendingQuestion {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int> answer;
};

} // namespace

CKrvEventRelay& CKrvEventRelay::Instance()
{
    static CKrvEventRelay relay;
    return relay;
}

void CKrvEventRelay::Install()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_engineThread == std::thread::id())
            g_engineThread = std::this_thread::get_id();
    }
    if (!GetDriverEventTarget())
        SetDriverEventTarget(&Instance());
}

bool CKrvEventRelay::OnEngineThread()
{
    std::lock_guard lock(g_mutex);
    return g_engineThread == std::thread::id() || g_engineThread == std::this_thread::get_id();
}

void CKrvEventRelay::SetWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(g_mutex);
    g_waitLimit = limit;
}

std::chrono::milliseconds CKrvEventRelay::GetWaitLimit()
{
    std::lock_guard lock(g_mutex);
    return g_waitLimit;
}

void CKrvEventRelay::AddJob(DWORD context, CLabelDoc* doc)
{
    if (!context || !doc)
        return;
    std::lock_guard lock(m_mutex);
    m_jobs.emplace(context, doc);
}

void CKrvEventRelay::RemoveJob(DWORD context, CLabelDoc* doc)
{
    std::lock_guard lock(m_mutex);
    auto [first, last] = m_jobs.equal_range(context);
    for (auto it = first; it != last; ++it)
        if (it->second == doc) {
            m_jobs.erase(it);
            return;
        }
}

CLabelDoc* CKrvEventRelay::FindDocumentByJobId(DWORD context)
{
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(context);
    return it == m_jobs.end() ? nullptr : it->second;
}

BOOL CKrvEventRelay::FireDriverEvent(LONG documentId, SHORT eventKind, int* answer)
{
    CMarloApp* app = AfxGetMarloApp();
    if (app)
        app->Lock(1);
    CLabelDoc* doc = FindDocumentByJobId(DWORD(documentId));
    // Held while its clients answer: a client's sink may close the document meanwhile.
    if (doc)
        doc->InternalAddRef();
    if (app)
        app->Unlock(1);
    if (!doc)
        return FALSE;
    const short result = doc->FireDriverEvent(eventKind, 2);
    doc->InternalRelease();
    if (answer)
        *answer = result;
    return TRUE;
}

int32_t CKrvEventRelay::MessageBoxCallback(int32_t, int32_t, int32_t) { return 0; }

int32_t CKrvEventRelay::DriverMessageBoxCallback(intptr_t, intptr_t, uint32_t buttons, int32_t code,
                                                 KRV_CONTEXT context)
{
    // No printer named, or on the engine's thread: answered here. A question without a context
    // reaches no document and touches no engine state, so it never waits for the engine.
    if (!context || OnEngineThread())
        return ::DriverMessageBoxCallback(0, 0, buttons, SHORT(code), LONG(context));

    // A driver thread: no engine object is touched here. The question goes to the engine's event
    // loop; no loop, or no answer in time, counts as a question nobody answered.
    QCoreApplication* loop = QCoreApplication::instance();
    if (!loop)
        return DriverRefusingAnswer(buttons);
    auto pending = std::make_shared<PendingQuestion>();
    QMetaObject::invokeMethod(
        loop,
        [pending, buttons, code, context] {
            const int answer = ::DriverMessageBoxCallback(0, 0, buttons, SHORT(code), LONG(context));
            std::lock_guard lock(pending->mutex);
            pending->answer = answer;
            pending->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, GetWaitLimit(), [&] { return pending->answer.has_value(); }))
        return DriverRefusingAnswer(buttons);
    return *pending->answer;
}

int32_t CKrvEventRelay::DriverMessageBoxCallbackNoDoc(intptr_t a, intptr_t b, uint32_t buttons, int32_t code)
{
    return DriverMessageBoxCallback(a, b, buttons, code, 0);
}
