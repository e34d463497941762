// The seeds of the Variables stream fuzz target, each run as the target runs it.
#define LLVMFuzzerTestOneInput FuzzVariablesOneInput
#include "../../../fuzz/fuzz_variables.cpp"
#undef LLVMFuzzerTestOneInput

#include "engine/fuzzseeds/SeedReplay.h"

TEST(FuzzSeeds, VariablesStreamSeedsLoadOrAreRefusedCleanly)
{
    EXPECT_GE(ReplaySeeds("variables", FuzzVariablesOneInput), 28);
}
