#include "DbFixture.h"

// Registers the shared folder before main runs the tests.
static ::testing::Environment* const g_dbEnv = ::testing::AddGlobalTestEnvironment(new dbtest::Env);
