// One connection to the CUPS server with limits on every wait: two seconds to connect and for
// each answer to a question, and a bounded wait without progress while a job is submitted. A
// server that takes the connection and then answers nothing (stopped, hung) makes each call
// fail within those limits instead of holding the caller for the library's own waits of minutes.
// Every failure keeps CUPS's own text, for the caller's report.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace marlo::gfx {

// One paper a queue offers. Sizes and margins in hundredths of a millimetre.
struct CupsMedia {
    std::string keyword; // the media name CUPS knows it by (PWG self-describing name)
    std::string name;    // a name for users ("A6", "100 x 50 mm")
    int width = 0;
    int length = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What a queue says of itself. A queue that names no papers (a raw queue) leaves media empty;
// one that names no resolution leaves resolutions empty.
struct CupsQueueInfo {
    std::vector<CupsMedia> media;
    int defaultMedia = -1; // index into media, -1 when it names none
    bool customSizes = false; // takes sizes of the caller's own
    std::vector<std::pair<int, int>> resolutions; // dots per inch, across and down
    int defaultResolution = -1;                   // index into resolutions
    bool colorKnown = false;                      // whether the queue said if it prints colour
    bool color = true;
    int copiesMax = 1;
    int state = 3;          // printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = true;  // printer-is-accepting-jobs
    std::string reasons;    // printer-state-reasons, comma-separated, "none" left out
    std::string message;    // printer-state-message

    // Why a job must not be sent to the queue now (stopped or refusing jobs), with the queue's
    // own reason; empty when it takes jobs.
    std::string RefusalText(const std::string& queue) const;
};

// Reads the answer to a Get-Printer-Attributes request (at most 4096 papers of it, each matched
// with the first of at most 16384 media database entries of its size).
CupsQueueInfo QueueInfoFromAttributes(ipp_t* response);

struct CupsQueueName {
    std::string name;
    std::string deviceUri;
    bool isClass = false;  // a class of queues, not a queue of its own device
};

class CupsConnection {
public:
    static constexpr int kConnectMs = 2000;  // to connect
    static constexpr int kAnswerMs = 2000;   // for each answer to a question
    static constexpr int kSubmitMs = 20000;  // without progress while a job is submitted

    // Connects to the server libcups is set to (cupsServer()).
    CupsConnection();
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    bool Connected() const { return m_http != nullptr; }
    http_t* Http() const { return m_http; }
    // CUPS's text for the last failure of this connection (empty after a success).
    const std::string& Error() const { return m_error; }
    // Whether the last failure was the server not answering in time (or not reached at all).
    bool TimedOut() const { return m_timedOut; }

    // The queue's papers, resolutions, colour, copies, state. FALSE (Error() says why) when the
    // server does not answer or does not know the queue.
    bool QueueInfo(const std::string& queue, CupsQueueInfo* out);
    // The server's queues, in one request; FALSE (Error() says why) when it does not answer.
    bool Queues(std::vector<CupsQueueName>* out);
    // Administration, as lpadmin does it: CUPS-Add-Modify-Printer with the device URI (empty:
    // kept) and a PPD file (empty: a new queue is raw, an existing one keeps its driver). An
    // existing queue keeps its state, description and options; a new one is made stopped and
    // refusing jobs, for CopyQueueSettings to give it its state. CUPS-Delete-Printer. FALSE
    // (Error() says why) when the server refuses (the user may not administer it) or does not
    // answer.
    bool AddModifyQueue(const std::string& queue, const std::string& deviceUri, const std::string& ppdFile);
    bool DeleteQueue(const std::string& queue);
    // Moves every job waiting in one queue to another (which must take jobs' moves).
    bool MoveJobs(const std::string& from, const std::string& to);
    // Gives the queue `to` the settings of the queue `from`: stopped or not, taking jobs or not,
    // with the state's message and reasons; description, location, sharing, policies, allowed
    // users and the default options that differ from what `to` has. FALSE (Error() says why).
    bool CopyQueueSettings(const std::string& from, const std::string& to);
    // The queue's PPD copied into a temporary file (path empty when it has none: a raw queue);
    // FALSE when the server does not answer.
    bool QueuePpd(const std::string& queue, std::string* path);

    // The server's default destination, or NULL; free with cupsFreeDests(1, dest).
    cups_dest_t* DefaultDestination();
    // The name of the server's own default queue (CUPS-Get-Default), empty when it has none;
    // FALSE (Error() says why) when the server does not answer. Makes a queue the server's
    // default (CUPS-Set-Default); FALSE (Error() says why) when the server refuses or does not
    // answer.
    bool DefaultQueue(std::string* name);
    bool SetDefaultQueue(const std::string& queue);

    // Sends one document as a job: the bytes of a file, or of a buffer. The queue is asked
    // first: a stopped queue or one refusing jobs gets no job. The job is then followed until
    // CUPS has taken it (JobTaken). The job number, or 0 (Error() says why; a job that was
    // created is cancelled).
    int SubmitFile(const std::string& queue, const std::string& path, const std::string& title, const char* format,
                   int numOptions, cups_option_t* options);
    int SubmitBytes(const std::string& queue, const void* data, size_t size, const std::string& title,
                    const char* format, int numOptions, cups_option_t* options);

private:
    using Reader = bool (*)(void* source, char* buffer, size_t capacity, size_t* got);
    int Submit(const std::string& queue, const std::string& title, const char* format, int numOptions,
               cups_option_t* options, Reader read, void* source);
    // Follows a submitted job until CUPS has taken it: completed, or processing for a moment
    // without failing, or still waiting for its turn when kSubmitMs are up. FALSE (Error() with
    // CUPS's reason) when CUPS stops, cancels, aborts or holds it after a failed try, or it
    // waits on a queue that stopped.
    bool JobTaken(const std::string& queue, int job);
    void Wait(int ms);
    ipp_t* AllAttributes(const std::string& queue); // NULL when it cannot be had (Error() says why)
    bool Failed(); // TRUE (and keeps CUPS's text) when the last request failed
    // Asks the server one question of the attributes named, within the answer time. Answers the
    // response (to be deleted); NULL with *none set when the server has nothing to list, NULL with
    // the error kept (silent: the text when CUPS gives none) when it failed.
    ipp_t* Ask(ipp_op_t op, const char* const* wanted, int count, const char* silent, bool* none);
    static int OnTimeout(http_t* http, void* self);

    http_t* m_http = nullptr;
    std::string m_error;
    bool m_timedOut = false;
    std::chrono::steady_clock::duration m_limit{};
};

} // namespace marlo::gfx
