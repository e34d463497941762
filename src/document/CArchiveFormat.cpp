#include "document/CArchiveFormat.h"

#include "core/CFileUni.h"
#include "platform/foundation/CFile.h"
#include "platform/storage/Storage.h"
#include "platform/system/Paths.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char16_t* const CArchiveFormat::kBaseStreams[5] = {u"Contents", u"General", u"Printer", u"Format",
                                                         u"Variables"};

CArchiveFormat::CArchiveFormat(LPCTSTR path)
{
    if (!path)
        return;
    m_strPath = path;
    Detect();
}

ULONG CArchiveFormat::ReleaseStorage(IStorage** ppStorage)
{
    if (!ppStorage || !*ppStorage)
        return 0;
    const ULONG n = (*ppStorage)->Release();
    *ppStorage = nullptr;
    return n;
}

BOOL CArchiveFormat::IsLabelStorageFile(const CString& fsPath) const
{
    if (StgIsStorageFile(fsPath) != S_OK)
        return FALSE;
    // Read access that denies nothing, so a file the document itself still holds is examined too.
    StgPtr<IStorage> stg;
    if (FAILED(StgOpenStorage(fsPath, nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0,
                              &stg)))
        return FALSE;
    try {
        for (const char16_t* name : kBaseStreams) {
            StgPtr<IStream> stream;
            if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
                return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

void CArchiveFormat::Detect()
{
    if (!CFileEnum::IsFileExist(m_strPath))
        return;
    const CString fsPath(marlo::NativePath(m_strPath));
    if (IsLabelStorageFile(fsPath)) {
        m_bLabelStorage = TRUE;
        return;
    }
    // Only a regular file is a label: a FIFO or a device would hold the read forever, a folder
    // has nothing to read. Looked at without waiting, and refused as access denied.
    {
        const int fd = ::open(QFile::encodeName(fsPath.qstr()).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        const bool regular = fd < 0 || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)); // no open: CFile says why
        if (fd >= 0)
            ::close(fd);
        if (!regular)
            throw CFileException(CFileException::accessDenied, LONG(EACCES), m_strPath);
    }
    // Throws when the file cannot be opened: the open flow reports it.
    CFile file(fsPath, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary);
    m_bFlatFile = TRUE;
    char head[10] = {};
    const UINT got = file.Read(head, sizeof head);
    file.Close();
    if (got == 0)
        return;
    // Byte comparison that stops at a zero byte, as the signatures hold none.
    if (std::strncmp(head, "QNZ  320", 8) == 0)
        m_b320 = TRUE;
    else if (std::strncmp(head, "MX9", 3) == 0)
        m_bMx9 = TRUE;
}
