#include "TestKind.h"

#include <gtest/gtest.h>

IMPLEMENT_SERIAL(CTestKind, CVariableObject, 1)

namespace {

// Tests replace the engine's kinds with CTestKind (or with a kind of their own); every test
// ends with the registrations it started with, so that the tests run in one process as well
// as one by one.
class KindRegistrationRestorer : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        for (int type = 0; type <= 4; ++type)
            m_saved[type] = {CVariableField::GetKindClass(type), CVariableField::GetKindFactory(type)};
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (int type = 0; type <= 4; ++type)
            if (CVariableField::GetKindClass(type) != m_saved[type].kindClass ||
                CVariableField::GetKindFactory(type) != m_saved[type].factory)
                CVariableField::RegisterKind(type, m_saved[type].kindClass, m_saved[type].factory);
    }

private:
    struct Saved {
        CRuntimeClass* kindClass = nullptr;
        CVariableField::KindFactory factory = nullptr;
    };
    Saved m_saved[5];
};

[[maybe_unused]] const bool g_restorerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new KindRegistrationRestorer);
    return true;
}();

} // namespace
