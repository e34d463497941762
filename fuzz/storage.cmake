# The compound-file core and the foundation under it (its element names are CStrings).
set(storage_srcs CompoundFile.cpp FileLockBytes.cpp StgApi.cpp StorageObjects.cpp)
list(TRANSFORM storage_srcs PREPEND ${root}/src/platform/storage/)
marlo_fuzz_target(storage SOURCES ${storage_srcs} ${foundation_srcs})
