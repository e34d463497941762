/*
 * Load drops the old content, has ReadAll fill one heap buffer and walks that buffer once, passing
 * ParseLine pointers into it rather than copies. The pointers hold until Clear or the next
 * successful read replaces the buffer. ReadAll stores its result only after a complete read, and
 * the file is closed again before the first line is parsed.
 */
#include "core/CTTextMemFile.h"

#include "platform/foundation/CFile.h"
#include "platform/system/Paths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

void CTTextMemFile::Clear() {
    m_pContent.reset();
    m_nSize = 0;
    m_nOpenTimeout = 1000;
}

BOOL CTTextMemFile::ReadAll() {
    QString native = marlo::NativePath(m_strFileName);
    if (native.isEmpty()) return FALSE;
    native = marlo::ResolvePathNoCase(native);
    CFile file;
    const UINT flags = CFile::modeRead | CFile::shareDenyWrite;
    if (!file.Open(CString(native), flags)) {
        // Another station may hold the file for a moment: serve pending events and retry.
        QElapsedTimer timer;
        timer.start();
        bool opened = false;
        // A time-out of 0 leaves just the attempt above; event handlers can run in here, before
        // the read is done.
        while (!opened && timer.elapsed() < qint64(m_nOpenTimeout)) {
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            QThread::msleep(20);
            opened = file.Open(CString(native), flags);
        }
        if (!opened) return FALSE;
    }
    m_hFile = file.GetDescriptor();
    try {
        ULONGLONG len = file.GetLength();
        // The upper limit keeps the length within UINT and DWORD, so the casts below lose nothing.
        if (len == 0 || len > ULONGLONG(0x7FFFFFFF)) {
            file.Close();
            m_hFile = -1;
            return len == 0; // an empty file is read, with no content
        }
        std::unique_ptr<BYTE[]> content(new BYTE[size_t(len)]());
        UINT got = file.Read(content.get(), UINT(len));
        file.Close();
        m_hFile = -1;
        if (got != UINT(len)) return FALSE;
        m_pContent = std::move(content);
        m_nSize = DWORD(len);
        return TRUE;
    } catch (const CException&) {
    } catch (const std::bad_alloc&) {
    }
    file.Abort();
    m_hFile = -1;
    return FALSE;
}

BOOL CTTextMemFile::Load() {
    Clear();
    if (!ReadAll()) return FALSE;
    const BYTE* p = m_pContent.get();
    const BYTE* end = p + m_nSize;
    while (p < end) {
        const BYTE* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        // A whole run of CR and LF bytes goes with the line before it: for "a\r\n\r\nb" the first
        // call gets five bytes, the second just "b".
        const BYTE* next = q;
        while (next < end && (*next == '\r' || *next == '\n')) ++next;
        if (q > p) ParseLine(p, next); // empty lines vanish
        p = next;
    }
    return TRUE;
}

void CTTextMemFile::ParseLine(const BYTE*, const BYTE*) {}
