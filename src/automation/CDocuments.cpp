/*
 * Walks a list of document pointers by position: GetFirstDocPosition starts, and GetNextDoc
 * advances the caller's variable until it is null.
 */
#include "automation/CDocuments.h"

#include "document/CLabelDoc.h"

#include <algorithm>

// Positions are 1-based indexes, so that none (0) ends a walk.
POSITION CDocuments::GetFirstDocPosition() const
{
    return m_docs.empty() ? nullptr : reinterpret_cast<POSITION>(uintptr_t(1));
}

CLabelDoc* CDocuments::GetNextDoc(POSITION& pos) const
{
    const size_t index = size_t(reinterpret_cast<uintptr_t>(pos));
    // A position left beyond the end by a removal ends the walk here.
    if (index == 0 || index > m_docs.size()) {
        pos = nullptr;
        return nullptr;
    }
    // With two entries, position 1 returns entry 0 and becomes 2.
    pos = index < m_docs.size() ? reinterpret_cast<POSITION>(uintptr_t(index + 1)) : nullptr;
    return m_docs[index - 1];
}

void CDocuments::AddDocument(CLabelDoc* doc)
{
    if (doc)
        m_docs.push_back(doc);
}

void CDocuments::RemoveDocument(CLabelDoc* doc)
{
    auto it = std::find(m_docs.begin(), m_docs.end(), doc);
    // Erasing shifts later entries down, so positions already held for them change meaning.
    if (it != m_docs.end())
        m_docs.erase(it);
}
