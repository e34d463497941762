// The wizard's logic, without widgets: three pages (settings mode, settings folder, shared
// folder), the checks on moving on and the one write at Finish. The window that shows it hands
// in how a folder is picked and how a warning is shown, so the whole run can be driven by a
// test or by the pages alike.
#pragma once
#include "placewise/CPlacewiseStore.h"

#include <functional>
#include <optional>

namespace marlo::placewise {

class CPlacewiseModel {
public:
    enum Page : int { PageMode = 0, PageSettingsPath = 1, PageSharedPath = 2 };
    enum class State { Running, Finished, Cancelled };

    // The folder the user picked starting from the given one, or nothing when the picker was
    // closed without a choice.
    using FolderPicker = std::function<std::optional<CString>(const CString& initial)>;
    // Shows a warning; the wizard stays where it is.
    using Warner = std::function<void(const CString& text)>;

    CPlacewiseModel(CPlacewiseStore& store, FolderPicker picker, Warner warner);

    Page CurrentPage() const { return m_page; }
    State GetState() const { return m_state; }

    // Called when a page is shown: the first time, it reads its answer from the store.
    void ShowPage(Page page);

    int Mode() const { return m_answers.mode; }
    void SetMode(int mode) { m_answers.mode = mode; }
    const CString& SettingsPath() const { return m_answers.settingsPath; }
    const CString& SharedPath() const { return m_answers.sharedPath; }
    // The path of a folder page (the settings folder or the shared folder).
    const CString& PathOf(Page page) const;

    // The first page moves on only with a mode chosen; Finish needs one too.
    bool CanGoNext() const;
    bool CanFinish() const;

    // Next on the first two pages: page 1 needs a mode, page 2 an existing folder (one trailing
    // separator dropped). A refused folder is warned about. True when the wizard moved on.
    bool Next();
    // Back to the previous page; answers are kept.
    void Back();
    // Finish on the last page: checks its folder and the mode, then writes the store once.
    // A refused folder or a failed write is warned about and the wizard stays on the page.
    // True when the wizard closed.
    bool Finish();
    // Closes the wizard without writing anything.
    void Cancel();
    // The "..." button of a folder page: the picker starts at the page's path; a choice
    // replaces it.
    void Browse();

    // The message for a refused folder.
    static CString InvalidPathText();

private:
    bool AcceptFolder(CString& path);

    CPlacewiseStore& m_store;
    FolderPicker m_picker;
    Warner m_warner;
    PlacewiseAnswers m_answers;
    Page m_page = PageMode;
    State m_state = State::Running;
    bool m_read[3] = {false, false, false};
};

} // namespace marlo::placewise
