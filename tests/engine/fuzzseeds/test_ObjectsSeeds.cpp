// The seeds of the Objects stream fuzz target, each run as the target runs it.
#define LLVMFuzzerTestOneInput FuzzObjectsOneInput
#include "../../../fuzz/fuzz_objects.cpp"
#undef LLVMFuzzerTestOneInput

#include "engine/fuzzseeds/SeedReplay.h"

TEST(FuzzSeeds, ObjectsStreamSeedsLoadOrAreRefusedCleanly)
{
    EXPECT_GE(ReplaySeeds("objects", FuzzObjectsOneInput), 10);
}
