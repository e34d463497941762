#pragma once
// A document's pool of shared descriptions (fonts, barcodes).
//
// Equal descriptions are stored once and counted: a holder never changes a shared description in
// place, it copies it, changes the copy and exchanges its reference for the pool's equal one (or a
// new pooled copy of its own). The pool also keeps the descriptions its readers made (archive and
// text form); holders trade those for shared ones as they read them. Everything still in the pool
// is deleted with the pool, that is with the document.

#include <algorithm>
#include <vector>

class CLabelDoc;
class CArrayManagerBase;

// The counted part of a pooled description. The description class derives from it; the pool
// reads and writes the count and remembers itself so a holder can release without knowing it.
class CPooledDescription {
public:
    int GetRefCount() const { return m_nRefCount; }
    CArrayManagerBase* GetPool() const { return m_pPool; }

protected:
    CPooledDescription() = default;
    // A copy is a fresh description: it belongs to no pool and nobody holds it yet.
    CPooledDescription(const CPooledDescription&) {}
    CPooledDescription& operator=(const CPooledDescription&) { return *this; }
    ~CPooledDescription() = default;

private:
    template <class T> friend class CArrayManager;
    int m_nRefCount = 0;
    CArrayManagerBase* m_pPool = nullptr;
};

// Lets the document own pools of description types it does not know.
class CArrayManagerBase {
public:
    virtual ~CArrayManagerBase() = default;
    CLabelDoc* GetDocument() const { return m_pDocument; }

protected:
    explicit CArrayManagerBase(CLabelDoc* doc) : m_pDocument(doc) {}
    CLabelDoc* m_pDocument;
};

// T derives from CPooledDescription, is copy-constructible and has operator==.
template <class T> class CArrayManager : public CArrayManagerBase {
public:
    explicit CArrayManager(CLabelDoc* doc) : CArrayManagerBase(doc) {}
    CArrayManager(const CArrayManager&) = delete;
    CArrayManager& operator=(const CArrayManager&) = delete;
    ~CArrayManager() override { RemoveAll(); }

    // The first shared description equal to `desc`, or nullptr; changes nothing.
    T* Find(const T& desc) const
    {
        for (T* p : m_shared)
            if (p == &desc || *p == desc) return p;
        return nullptr;
    }

    // The equal shared description with its count raised, or a new pooled copy of `desc` with a
    // count of 1. Never answers `desc` itself unless `desc` already is the pooled description.
    T* Share(const T& desc)
    {
        T* p = Find(desc);
        if (!p) {
            p = new T(desc);
            p->m_pPool = this;
            m_shared.push_back(p);
        }
        ++p->m_nRefCount;
        return p;
    }
    T* ShareBarcode(const T& desc) { return Share(desc); }

    // Lowers the count of a description taken from Share; at 0 it leaves the shared list and is
    // deleted. Answers the count left (0 once deleted). A description this pool does not share
    // (a working copy, a document default) is left alone and answers -1.
    int Release(T* desc)
    {
        if (!desc || desc->m_pPool != this) return -1;
        auto it = std::find(m_shared.begin(), m_shared.end(), desc);
        if (it == m_shared.end() || desc->m_nRefCount <= 0) return -1;
        if (--desc->m_nRefCount > 0) return desc->m_nRefCount;
        m_shared.erase(it);
        delete desc;
        return 0;
    }

    // Keeps a description made by a reader until the document goes; the pool owns it.
    void AddLoaded(T* desc)
    {
        if (desc && std::find(m_loaded.begin(), m_loaded.end(), desc) == m_loaded.end()) m_loaded.push_back(desc);
    }
    // Hands a loaded description back to its reader (the reader deletes it).
    bool TakeLoaded(T* desc)
    {
        auto it = std::find(m_loaded.begin(), m_loaded.end(), desc);
        if (it == m_loaded.end()) return false;
        m_loaded.erase(it);
        return true;
    }

    const std::vector<T*>& GetShared() const { return m_shared; }
    const std::vector<T*>& GetLoaded() const { return m_loaded; }

    // Deletes every description of both lists (the document is emptied).
    void RemoveAll()
    {
        std::vector<T*> shared, loaded;
        shared.swap(m_shared);
        loaded.swap(m_loaded);
        for (T* p : shared) delete p;
        for (T* p : loaded) delete p;
    }

private:
    std::vector<T*> m_shared;
    std::vector<T*> m_loaded;
};
