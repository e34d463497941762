#include "placewise/CPlacewiseModel.h"

#include "placewise/PlacewiseResources.h"

namespace marlo::placewise {

CPlacewiseModel::CPlacewiseModel(CPlacewiseStore& store, FolderPicker picker, Warner warner)
    : m_store(store), m_picker(std::move(picker)), m_warner(std::move(warner)) {
    ShowPage(PageMode);
}

void CPlacewiseModel::ShowPage(Page page) {
    m_page = page;
    if (m_read[page]) return;
    m_read[page] = true;
    switch (page) {
    case PageMode:
        m_answers.mode = m_store.ReadMode();
        break;
    case PageSettingsPath:
        m_answers.settingsPath = m_store.ReadSettingsPath();
        break;
    case PageSharedPath:
        m_answers.sharedPath = m_store.ReadSharedPath();
        break;
    }
}

const CString& CPlacewiseModel::PathOf(Page page) const {
    return page == PageSharedPath ? m_answers.sharedPath : m_answers.settingsPath;
}

bool CPlacewiseModel::CanGoNext() const {
    if (m_state != State::Running) return false;
    return m_page == PageMode ? IsSettingsMode(m_answers.mode) : m_page == PageSettingsPath;
}

bool CPlacewiseModel::CanFinish() const {
    return m_state == State::Running && m_page == PageSharedPath && IsSettingsMode(m_answers.mode);
}

bool CPlacewiseModel::AcceptFolder(CString& path) {
    path = WithoutTrailingSeparator(path);
    if (path.GetLength() > 1 && IsExistingFolder(path)) return true;
    m_warner(InvalidPathText());
    return false;
}

bool CPlacewiseModel::Next() {
    if (!CanGoNext()) return false;
    if (m_page == PageMode) {
        ShowPage(PageSettingsPath);
        return true;
    }
    if (!AcceptFolder(m_answers.settingsPath)) return false;
    ShowPage(PageSharedPath);
    return true;
}

void CPlacewiseModel::Back() {
    if (m_state == State::Running && m_page != PageMode) m_page = Page(m_page - 1);
}

bool CPlacewiseModel::Finish() {
    // Without a mode there is nothing to store (the first page lets no one past without one).
    if (!CanFinish()) return false;
    if (!AcceptFolder(m_answers.sharedPath)) return false;
    CString error;
    if (!m_store.Write(m_answers, &error)) {
        // A wizard cancelled while it wrote (its designer hung up) has nobody left to warn.
        if (m_state == State::Running) m_warner(error);
        return false;
    }
    m_state = State::Finished;
    return true;
}

void CPlacewiseModel::Cancel() {
    if (m_state == State::Running) m_state = State::Cancelled;
}

void CPlacewiseModel::Browse() {
    if (m_state != State::Running || m_page == PageMode) return;
    CString& path = m_page == PageSharedPath ? m_answers.sharedPath : m_answers.settingsPath;
    if (std::optional<CString> chosen = m_picker(path); chosen && !chosen->IsEmpty()) path = *chosen;
}

CString CPlacewiseModel::InvalidPathText() { return PlacewiseString(IDS_INVALID_PATH); }

} // namespace marlo::placewise
