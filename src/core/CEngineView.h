// The engine's hidden view: made at start-up and deleted at shut-down; nothing reads it.
#pragma once
#include "document/CFillerGrid.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/Collections.h"

class CEngineView : public CObject {
public:
    CEngineView() : m_list(10) {}
    ~CEngineView() override = default;

private:
    CFillerGrid m_grid;
    CPtrList m_list;
    void* m_hDesktop = nullptr; // no desktop window here
};
