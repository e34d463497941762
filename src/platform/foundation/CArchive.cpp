#include "platform/foundation/CArchive.h"

#include "platform/foundation/CodePage.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr WORD wNullTag = 0;
constexpr WORD wNewClassTag = 0xFFFF;
constexpr WORD wClassTag = 0x8000;
constexpr DWORD dwBigClassTag = 0x80000000;
constexpr WORD wBigObjectTag = 0x7FFF;
constexpr DWORD nMaxMapCount = 0x3FFFFFFE;
constexpr size_t kMinBufSize = 64 * 1024;

} // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void*)
    : m_pFile(pFile), m_nMode(nMode), m_nBufSize(std::max<size_t>(kMinBufSize, size_t(std::max(nBufSize, 0)))) {
    m_buffer.reset(new BYTE[m_nBufSize]);
    m_lpBufStart = m_buffer.get();
    m_lpBufCur = m_lpBufStart;
    // Storing fills up to the end; loading starts with nothing read.
    m_lpBufMax = IsLoading() ? m_lpBufStart : m_lpBufStart + m_nBufSize;
    if (m_pFile) m_strFileName = m_pFile->GetFilePath();
    if (IsLoading()) m_loadArray.push_back({nullptr, false});
}

CArchive::~CArchive() {
    if (m_pFile && !(m_nMode & bNoFlushOnDelete)) {
        try {
            Close();
        } catch (...) {
            // A destructor must not throw; Close reports errors to callers that want them.
        }
    }
    Abort();
    FreeUntakenSurvivors();
}

void CArchive::FreeUntakenSurvivors() {
    // Nobody collected them: nothing else holds them (their slots are gone, so no later read
    // could take them). One may own one read after it, which it frees with itself.
    CFreedObjects freed;
    for (const LoadedObject& o : TakeFailedReadSurvivors())
        if (!freed.Contains(o.p))
            delete o.p;
}

void CArchive::ThrowNotStoring() const { Throw(CArchiveException::readOnly); }
void CArchive::ThrowNotLoading() const { Throw(CArchiveException::writeOnly); }
void CArchive::Throw(int cause) const { throw CArchiveException(cause, m_strFileName); }

UINT CArchive::GetObjectSchema() {
    UINT n = m_nObjectSchema;
    m_nObjectSchema = UINT(-1);
    return n;
}

void CArchive::FlushBuffer() {
    if (m_lpBufCur != m_lpBufStart && m_pFile) m_pFile->Write(m_lpBufStart, UINT(m_lpBufCur - m_lpBufStart));
    m_lpBufCur = m_lpBufStart;
}

bool CArchive::FillSome() {
    size_t left = size_t(m_lpBufMax - m_lpBufCur);
    if (left && m_lpBufCur != m_lpBufStart) std::memmove(m_lpBufStart, m_lpBufCur, left);
    m_lpBufCur = m_lpBufStart;
    m_lpBufMax = m_lpBufStart + left;
    if (!m_pFile) return false;
    UINT got = m_pFile->Read(m_lpBufMax, UINT(m_nBufSize - left));
    m_lpBufMax += got;
    return got != 0;
}

void CArchive::FillBuffer(size_t nBytesNeeded) {
    while (size_t(m_lpBufMax - m_lpBufCur) < nBytesNeeded)
        if (!FillSome()) Throw(CArchiveException::endOfFile);
}

UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (!IsLoading()) ThrowNotLoading();
    BYTE* out = static_cast<BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nMax) {
        size_t avail = size_t(m_lpBufMax - m_lpBufCur);
        if (avail == 0) {
            // Large reads go straight to the caller's memory.
            if (nMax - done >= m_nBufSize && m_pFile) {
                // The buffer holds nothing the file position does not cover.
                m_lpBufCur = m_lpBufMax = m_lpBufStart;
                UINT got = m_pFile->Read(out + done, nMax - done);
                done += got;
                break;
            }
            if (!FillSome()) break;
            continue;
        }
        size_t n = std::min<size_t>(avail, nMax - done);
        std::memcpy(out + done, m_lpBufCur, n);
        m_lpBufCur += n;
        done += UINT(n);
    }
    return done;
}

void CArchive::EnsureRead(void* lpBuf, UINT nCount) {
    if (Read(lpBuf, nCount) != nCount) Throw(CArchiveException::endOfFile);
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (!IsStoring()) ThrowNotStoring();
    if (nMax == 0) return;
    const BYTE* in = static_cast<const BYTE*>(lpBuf);
    size_t room = size_t(m_lpBufMax - m_lpBufCur);
    if (nMax <= room) {
        std::memcpy(m_lpBufCur, in, nMax);
        m_lpBufCur += nMax;
        return;
    }
    FlushBuffer();
    if (nMax >= m_nBufSize) {
        if (m_pFile) m_pFile->Write(in, nMax);
        return;
    }
    std::memcpy(m_lpBufCur, in, nMax);
    m_lpBufCur += nMax;
}

void CArchive::Flush() {
    if (IsLoading()) {
        if (m_lpBufMax != m_lpBufCur && m_pFile)
            m_pFile->Seek(-LONGLONG(m_lpBufMax - m_lpBufCur), CFile::current);
        m_lpBufCur = m_lpBufMax = m_lpBufStart;
    } else {
        // Hands the bytes to the file; syncing the file is the file's business.
        FlushBuffer();
    }
}

void CArchive::Close() {
    if (m_pFile) Flush();
    m_pFile = nullptr;
    FreeUntakenSurvivors();
}

CObject* AfxReadObject(CArchive& ar, const CRuntimeClass* pClassRefRequested) {
    return ar.ReadObject(pClassRefRequested);
}

void CArchive::Abort() { m_pFile = nullptr; }

void CArchive::WriteCount(DWORD_PTR dwCount) {
    if (dwCount < 0xFFFF) {
        *this << WORD(dwCount);
    } else if (dwCount < 0xFFFFFFFF) {
        *this << WORD(0xFFFF) << DWORD(dwCount);
    } else {
        *this << WORD(0xFFFF) << DWORD(0xFFFFFFFF) << ULONGLONG(dwCount);
    }
}

DWORD_PTR CArchive::ReadCount() {
    WORD w;
    *this >> w;
    if (w != 0xFFFF) return w;
    DWORD dw;
    *this >> dw;
    if (dw != 0xFFFFFFFF) return dw;
    ULONGLONG qw;
    *this >> qw;
    return DWORD_PTR(qw);
}

// ---- strings

void AfxWriteStringLength(CArchive& ar, ULONGLONG nLength, BOOL bUnicode) {
    if (bUnicode) ar << BYTE(0xFF) << WORD(0xFFFE);
    if (nLength < 0xFF) {
        ar << BYTE(nLength);
    } else if (nLength < 0xFFFE) {
        ar << BYTE(0xFF) << WORD(nLength);
    } else if (nLength < 0xFFFFFFFF) {
        ar << BYTE(0xFF) << WORD(0xFFFF) << DWORD(nLength);
    } else {
        ar << BYTE(0xFF) << WORD(0xFFFF) << DWORD(0xFFFFFFFF) << ULONGLONG(nLength);
    }
}

ULONGLONG AfxReadStringLength(CArchive& ar, int& nCharSize) {
    nCharSize = 1;
    BYTE b;
    ar >> b;
    if (b < 0xFF) return b;
    WORD w;
    ar >> w;
    if (w == 0xFFFE) {
        nCharSize = 2;
        ar >> b;
        if (b < 0xFF) return b;
        ar >> w;
    }
    if (w < 0xFFFF) return w;
    DWORD dw;
    ar >> dw;
    if (dw < 0xFFFFFFFF) return dw;
    ULONGLONG qw;
    ar >> qw;
    return qw;
}

void CArchive::WriteCString(const CString& s) {
    const qsizetype n = s.qstr().size();
    AfxWriteStringLength(*this, ULONGLONG(n), TRUE);
    const size_t bytes = size_t(n) * 2;
    if constexpr (std::endian::native == std::endian::little) {
        if (bytes <= size_t(m_lpBufMax - m_lpBufCur)) {
            std::memcpy(m_lpBufCur, s.qstr().utf16(), bytes);
            m_lpBufCur += bytes;
        } else {
            Write(s.qstr().utf16(), UINT(bytes));
        }
    } else {
        for (QChar c : s.qstr()) *this << WORD(c.unicode());
    }
}

CArchive& CArchive::operator<<(const char16_t* s) {
    WriteCString(CString(s));
    return *this;
}

void CArchive::ReadCString(CString& s) {
    int nCharSize = 1;
    const ULONGLONG len = AfxReadStringLength(*this, nCharSize);
    // A CString holds at most INT_MAX units; a longer length is not a real string.
    if (len > ULONGLONG(0x7FFFFFFF) / ULONGLONG(nCharSize)) Throw(CArchiveException::badIndex);
    const size_t bytes = size_t(len) * size_t(nCharSize);
    if (nCharSize == 2) {
        QString text;
        if (bytes <= size_t(m_lpBufMax - m_lpBufCur)) {
            text.resize(qsizetype(len));
            std::memcpy(text.data(), m_lpBufCur, bytes);
            m_lpBufCur += bytes;
        } else {
            // Grow only as fast as bytes actually arrive, whatever the length claims.
            size_t got = 0;
            while (got < size_t(len)) {
                FillBuffer(2);
                size_t n = std::min(size_t(m_lpBufMax - m_lpBufCur) / 2, size_t(len) - got);
                text.resize(qsizetype(got + n));
                std::memcpy(text.data() + got, m_lpBufCur, n * 2);
                m_lpBufCur += n * 2;
                got += n;
            }
        }
        if constexpr (std::endian::native == std::endian::big)
            for (QChar& c : text) c = QChar(char16_t((c.unicode() >> 8) | (c.unicode() << 8)));
        s = CString(std::move(text));
    } else {
        QByteArray raw;
        size_t got = 0;
        while (got < bytes) {
            FillBuffer(1);
            size_t n = std::min(size_t(m_lpBufMax - m_lpBufCur), bytes - got);
            raw.append(reinterpret_cast<const char*>(m_lpBufCur), qsizetype(n));
            m_lpBufCur += n;
            got += n;
        }
        s = CString(marlo::DecodeCodePage(raw, CP_ACP));
    }
}

// ---- classes and objects

void CRuntimeClass::Store(CArchive& ar) const {
    WORD nLen = WORD(std::strlen(m_lpszClassName));
    ar << WORD(m_wSchema) << nLen;
    ar.Write(m_lpszClassName, nLen);
}

CRuntimeClass* CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
    WORD wSchema = 0, nLen = 0;
    ar >> wSchema >> nLen;
    *pwSchemaNum = wSchema;
    char szClassName[64];
    if (nLen >= sizeof(szClassName) || ar.Read(szClassName, nLen) != nLen) return nullptr;
    szClassName[nLen] = '\0';
    AfxRegisterFoundationClasses();
    return FromName(static_cast<LPCSTR>(szClassName));
}

void CArchive::CheckCount() {
    if (m_nMapCount >= nMaxMapCount) Throw(CArchiveException::badIndex);
}

void CArchive::SetStoreParams(UINT nHashSize, UINT) {
    if (IsStoring()) m_storeMap.Reserve(nHashSize);
}

void CArchive::SetLoadParams(UINT nGrowBy) {
    if (IsLoading()) m_loadArray.reserve(nGrowBy);
}

void CArchive::MapObject(const CObject* pOb) {
    if (IsStoring()) {
        if (pOb) {
            CheckCount();
            m_storeMap.Set(pOb, m_nMapCount++);
        }
    } else if (pOb) {
        CheckCount();
        m_loadArray.push_back({const_cast<CObject*>(pOb), false, pOb->GetRuntimeClass()});
        ++m_nMapCount;
    }
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
    if (!IsStoring()) ThrowNotStoring();
    if (pClassRef->m_wSchema == 0xFFFF) AfxThrowNotSupportedException();
    if (DWORD nClassIndex = m_storeMap.Find(pClassRef)) {
        if (nClassIndex < wBigObjectTag) *this << WORD(wClassTag | nClassIndex);
        else *this << wBigObjectTag << DWORD(dwBigClassTag | nClassIndex);
        return;
    }
    *this << wNewClassTag;
    pClassRef->Store(*this);
    CheckCount();
    m_storeMap.Set(pClassRef, m_nMapCount++);
}

void CArchive::WriteObject(const CObject* pOb) {
    if (!IsStoring()) ThrowNotStoring();
    if (!pOb) {
        *this << wNullTag;
        return;
    }
    if (DWORD nObIndex = m_storeMap.Find(pOb)) {
        if (nObIndex < wBigObjectTag) *this << WORD(nObIndex);
        else *this << wBigObjectTag << nObIndex;
        return;
    }
    WriteClass(pOb->GetRuntimeClass());
    CheckCount();
    m_storeMap.Set(pOb, m_nMapCount++);
    const_cast<CObject*>(pOb)->Serialize(*this);
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
    if (!IsLoading()) ThrowNotLoading();
    WORD wTag;
    *this >> wTag;
    DWORD obTag;
    if (wTag == wBigObjectTag) *this >> obTag;
    else obTag = (DWORD(wTag & wClassTag) << 16) | DWORD(wTag & ~wClassTag);

    if (!(obTag & dwBigClassTag)) {
        // An object reference where only a class may stand.
        if (!pObTag) Throw(CArchiveException::badIndex);
        *pObTag = obTag;
        return nullptr;
    }

    CRuntimeClass* pClassRef;
    UINT nSchema;
    if (wTag == wNewClassTag) {
        pClassRef = CRuntimeClass::Load(*this, &nSchema);
        if (!pClassRef) Throw(CArchiveException::badClass);
        if ((pClassRef->m_wSchema & ~VERSIONABLE_SCHEMA) != nSchema) {
            if (!(pClassRef->m_wSchema & VERSIONABLE_SCHEMA)) Throw(CArchiveException::badSchema);
            // The class reads older schemas itself: remember the stored one.
            m_schemaMap[pClassRef] = nSchema;
        }
        CheckCount();
        m_loadArray.push_back({pClassRef, true});
        ++m_nMapCount;
    } else {
        DWORD nClassIndex = obTag & ~dwBigClassTag;
        // The index must name a class read before, never an object slot (nor the slot of an
        // object that is gone, see ReadObject).
        if (nClassIndex == 0 || nClassIndex >= m_loadArray.size() || !m_loadArray[nClassIndex].isClass ||
            !m_loadArray[nClassIndex].p)
            Throw(CArchiveException::badIndex);
        pClassRef = static_cast<CRuntimeClass*>(m_loadArray[nClassIndex].p);
        auto it = m_schemaMap.find(pClassRef);
        nSchema = it != m_schemaMap.end() ? it->second : (pClassRef->m_wSchema & ~VERSIONABLE_SCHEMA);
    }

    if (pClassRefRequested && !pClassRef->IsDerivedFrom(pClassRefRequested)) Throw(CArchiveException::badClass);

    if (pSchema) *pSchema = nSchema;
    else m_nObjectSchema = nSchema;
    if (pObTag) *pObTag = obTag;
    return pClassRef;
}

void CArchive::SerializeClass(const CRuntimeClass* pClassRef) {
    if (IsStoring()) WriteClass(pClassRef);
    else ReadClass(pClassRef, &m_nObjectSchema);
}

void CArchive::ForgetLoadedObject(const CObject* pOb) {
    if (!pOb) return;
    // The object is most often the last one read: search from the end.
    for (size_t i = m_loadArray.size(); i-- > 0;)
        if (!m_loadArray[i].isClass && m_loadArray[i].p == pOb) {
            // A live object holds one slot only.
            m_loadArray[i].p = nullptr;
            return;
        }
}

void CArchive::ForgetLoadedFrom(DWORD first) {
    // A gone slot is a class slot without class, which no object reference and no class
    // reference accepts.
    for (size_t i = first; i < m_loadArray.size(); ++i)
        if (!m_loadArray[i].isClass) m_loadArray[i] = {nullptr, true};
}

void CArchive::ForgetFreedObjects(DWORD first, const CFreedObjects& freed) {
    if (freed.IsEmpty()) return;
    for (size_t i = first; i < m_loadArray.size(); ++i)
        if (!m_loadArray[i].isClass && freed.Contains(static_cast<const CObject*>(m_loadArray[i].p)))
            m_loadArray[i] = {nullptr, true};
}

void CArchive::DeleteLoadedObject(CObject* pOb, DWORD readFrom) {
    if (!pOb) return;
    ForgetLoadedObject(pOb);
    CFreedObjects freed;
    delete pOb;
    ForgetFreedObjects(readFrom, freed);
}

void CArchive::HandOverLoaded(const CObject* pOb) {
    if (m_pLoad)
        m_pLoad->m_objects.Remove(pOb);
    for (size_t i = m_loadArray.size(); pOb && i-- > 0;)
        if (!m_loadArray[i].isClass && m_loadArray[i].p == pOb) {
            m_loadArray[i].handedOver = true;
            return;
        }
}

BOOL CArchive::IsBeingRead(const CObject* pOb) const {
    return pOb && std::find(m_reading.begin(), m_reading.end(), pOb) != m_reading.end();
}

BOOL CArchive::ReadSince(DWORD before, const CObject* pOb) const {
    for (size_t i = before; pOb && i < m_loadArray.size(); ++i)
        if (!m_loadArray[i].isClass && m_loadArray[i].p == pOb) return TRUE;
    return FALSE;
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
    if (!IsLoading()) ThrowNotLoading();
    UINT nSchema = 0;
    DWORD obTag = 0;
    CRuntimeClass* pClassRef = ReadClass(pClassRefRequested, &nSchema, &obTag);
    if (!pClassRef) {
        // A back reference (or the null tag, slot 0); class slots are not objects, and neither
        // are the slots of objects gone with a failed read.
        if (obTag >= m_loadArray.size() || m_loadArray[obTag].isClass) Throw(CArchiveException::badIndex);
        CObject* pOb = static_cast<CObject*>(m_loadArray[obTag].p);
        if (pOb && pClassRefRequested && !pOb->IsKindOf(pClassRefRequested)) Throw(CArchiveException::badClass);
        return pOb;
    }
    if (m_nDepth >= kMaxObjectDepth) Throw(CArchiveException::genericException);
    CObject* pOb = pClassRef->CreateObject();
    if (!pOb) AfxThrowMemoryException();
    const size_t slot = m_loadArray.size();
    size_t madeAt = 0;
    try {
        CheckCount();
        m_loadArray.push_back({pOb, false, pClassRef});
        if (m_pLoad) {
            // The object whose read is under way (if the load made it) is the one this is read
            // inside.
            const size_t parent = m_reading.empty() ? CLoadedObjects::npos : m_pLoad->m_objects.PlaceOf(m_reading.back());
            madeAt = m_pLoad->m_objects.Add(pOb);
            m_pLoad->m_failed.resize(madeAt + 1, false);
            m_pLoad->m_slotOf.resize(madeAt + 1, CLoadedObjects::npos);
            m_pLoad->m_parentOf.resize(madeAt + 1, CLoadedObjects::npos);
            m_pLoad->m_slotOf[madeAt] = slot;
            m_pLoad->m_parentOf[madeAt] = parent;
        }
    } catch (...) {
        if (m_pLoad)
            m_pLoad->m_objects.Remove(pOb);
        delete pOb;
        throw;
    }
    ++m_nMapCount;
    UINT nSchemaSave = m_nObjectSchema;
    m_nObjectSchema = nSchema;
    ++m_nDepth;
    try {
        m_reading.push_back(pOb);
        pOb->Serialize(*this);
        m_reading.pop_back();
    } catch (...) {
        if (!m_reading.empty() && m_reading.back() == pOb)
            m_reading.pop_back();
        --m_nDepth;
        m_nObjectSchema = nSchemaSave;
        // The slot of the half-read object and those of every object read inside it are marked
        // gone: a later back reference to any of them is refused as a broken archive.
        if (m_pLoad) {
            // They stay the load's, which frees them.
            m_pLoad->m_failed.resize(m_pLoad->m_objects.GetAddedCount(), false);
            std::fill(m_pLoad->m_failed.begin() + std::ptrdiff_t(madeAt), m_pLoad->m_failed.end(), true);
            ForgetLoadedFrom(DWORD(slot));
            throw;
        }
        // Nobody else holds the half-read object: free it and what it owns.
        CFreedObjects freed;
        // What was read inside it and lives on (it was not the half-read object's to free) is
        // kept aside for the reader of the whole stream, which knows what holds it.
        std::vector<LoadedObject> inside;
        for (size_t i = slot + 1; i < m_loadArray.size(); ++i)
            if (!m_loadArray[i].isClass && m_loadArray[i].p && !m_loadArray[i].handedOver)
                inside.push_back({static_cast<CObject*>(m_loadArray[i].p), m_loadArray[i].cls});
        ForgetLoadedFrom(DWORD(slot));
        delete pOb;
        // Those of a read inside this one that went with it are no survivors any more.
        std::erase_if(m_failedReadSurvivors, [&](const LoadedObject& o) { return freed.Contains(o.p); });
        for (const LoadedObject& o : inside)
            if (!freed.Contains(o.p))
                m_failedReadSurvivors.push_back(o);
        throw;
    }
    --m_nDepth;
    m_nObjectSchema = nSchemaSave;
    return pOb;
}

ULONGLONG CArchive::GetLoadPosition() const {
    if (!m_pFile) return 0;
    return m_pFile->GetPosition() - ULONGLONG(m_lpBufMax - m_lpBufCur);
}

void CArchive::SeekLoad(ULONGLONG position) {
    if (!IsLoading()) ThrowNotLoading();
    if (!m_pFile) return;
    // The buffer holds the bytes just before the file's position.
    const ULONGLONG end = m_pFile->GetPosition();
    const ULONGLONG held = ULONGLONG(m_lpBufMax - m_lpBufStart);
    if (position <= end && position + held >= end) {
        m_lpBufCur = m_lpBufMax - (end - position);
        return;
    }
    m_lpBufCur = m_lpBufMax = m_lpBufStart;
    m_pFile->Seek(LONGLONG(position), CFile::begin);
}

BOOL CArchive::IsLoadAtEnd() const {
    if (m_lpBufCur != m_lpBufMax) return FALSE;
    return !m_pFile || m_pFile->GetPosition() >= m_pFile->GetLength();
}

void CArchive::RollbackLoad(const LoadMark& mark) {
    if (mark.nSlots < m_loadArray.size()) m_loadArray.resize(mark.nSlots);
    // Slots dropped here are taken again by later reads: the objects of open loads that named
    // them name none any more.
    for (OwnedLoad* load = m_pLoad; load; load = load->m_pOuter)
        for (size_t& slot : load->m_slotOf)
            if (slot != CLoadedObjects::npos && slot >= mark.nSlots) slot = CLoadedObjects::npos;
    m_nMapCount = mark.mapCount;
    m_schemaMap = mark.schemas;
}

void CArchive::ReserveSlots(UINT n) {
    for (UINT i = 0; i < n; ++i) {
        CheckCount();
        if (IsLoading()) m_loadArray.push_back({nullptr, false});
        ++m_nMapCount;
    }
}

// ---- loads that own what they make

CArchive::OwnedLoad::OwnedLoad(CArchive& ar) : m_ar(ar), m_pOuter(ar.m_pLoad) { ar.m_pLoad = this; }

CArchive::OwnedLoad::~OwnedLoad() {
    m_ar.m_pLoad = m_pOuter;
    if (!m_committed) {
        const std::vector<CObject*> all = m_objects.GetAlive();
        Free(std::unordered_set<const CObject*>(all.begin(), all.end()));
    }
}

void CArchive::OwnedLoad::FreeFailedReads() {
    std::unordered_set<const CObject*> going;
    for (size_t i = 0; i < m_failed.size(); ++i)
        if (CObject* o = m_failed[i] ? m_objects.GetAt(i) : nullptr)
            going.insert(o);
    if (!going.empty())
        Free(going);
}

void CArchive::OwnedLoad::Free(const std::unordered_set<const CObject*>& going) {
    if (going.empty())
        return;
    const std::vector<CObject*> made = m_objects.GetAlive();
    const std::unordered_set<const CObject*> all(made.begin(), made.end());
    // While every object is alive, each that stays lets go of its links to those that go, and
    // each that goes of its links to every object the load made: what it owned that goes is
    // freed by the load, what stays is another's.
    for (CObject* o : made)
        o->LetGoOfLoaded(going.count(o) ? all : going);
    for (LoadSlot& s : m_ar.m_loadArray)
        if (!s.isClass && s.p && going.count(static_cast<const CObject*>(s.p)))
            s.p = nullptr;
    // Each goes once, in the order it was made; one freed with another (an owner that does not
    // let go of what it owns) has left the list.
    for (CObject* o : made)
        if (going.count(o) && m_objects.Contains(o))
            delete o;
}

std::unordered_set<const CObject*> CArchive::OwnedLoad::Unheld(const std::unordered_set<const CObject*>& roots) const {
    // A reader is made before what is read inside it: one pass in the order they were made.
    const size_t n = m_objects.GetAddedCount();
    std::vector<bool> held(n, false);
    std::unordered_set<const CObject*> unheld;
    for (size_t i = 0; i < n; ++i) {
        CObject* o = m_objects.GetAt(i);
        if (!o)
            continue;
        if (!(i < m_failed.size() && m_failed[i])) {
            const size_t p = i < m_parentOf.size() ? m_parentOf[i] : CLoadedObjects::npos;
            const CObject* reader = p != CLoadedObjects::npos ? m_objects.GetAt(p) : nullptr;
            held[i] = roots.count(o) || (reader && held[p] && reader->OwnsLoaded(o));
        }
        if (!held[i])
            unheld.insert(o);
    }
    return unheld;
}

std::unordered_set<const CObject*> CArchive::OwnedLoad::WithOwned(const CObject* pOb) const {
    std::unordered_set<const CObject*> owned;
    const size_t first = m_objects.PlaceOf(pOb);
    if (first == CLoadedObjects::npos)
        return owned;
    owned.insert(pOb);
    std::vector<bool> in(m_objects.GetAddedCount(), false);
    in[first] = true;
    for (size_t i = first + 1; i < in.size(); ++i) {
        const size_t p = i < m_parentOf.size() ? m_parentOf[i] : CLoadedObjects::npos;
        CObject* o = m_objects.GetAt(i);
        if (o && p != CLoadedObjects::npos && in[p] && m_objects.GetAt(p)->OwnsLoaded(o)) {
            in[i] = true;
            owned.insert(o);
        }
    }
    return owned;
}

CObject* CArchive::OwnedLoad::OwnerOf(const CObject* pOb) const {
    const size_t i = m_objects.PlaceOf(pOb);
    const size_t p = i != CLoadedObjects::npos ? (i < m_parentOf.size() ? m_parentOf[i] : CLoadedObjects::npos) : CLoadedObjects::npos;
    CObject* reader = p != CLoadedObjects::npos ? m_objects.GetAt(p) : nullptr;
    return reader && reader->OwnsLoaded(pOb) ? reader : nullptr;
}

void CArchive::OwnedLoad::Objects::OnFreed(const CObject* p, size_t place) {
    const size_t slot = place < m_load.m_slotOf.size() ? m_load.m_slotOf[place] : CLoadedObjects::npos;
    std::vector<LoadSlot>& loadMap = m_load.m_ar.m_loadArray;
    if (slot < loadMap.size() && !loadMap[slot].isClass && loadMap[slot].p == p)
        loadMap[slot] = {nullptr, true};
}

void CArchive::OwnedLoad::Commit() { m_committed = true; }
