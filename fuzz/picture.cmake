# The picture server's own readers of outside bytes: the PCX reader, and the picture blob of older
# label files (read from an archive, rebuilt as a stream or kept as bytes), over the foundation.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
set(picture_srcs CImage.cpp MemoryStream.cpp PcxReader.cpp PictureHandles.cpp)
list(TRANSFORM picture_srcs PREPEND ${root}/src/components/picture/)
set(picture_storage_srcs CompoundFile.cpp FileLockBytes.cpp StgApi.cpp StorageObjects.cpp)
list(TRANSFORM picture_storage_srcs PREPEND ${root}/src/platform/storage/)
marlo_fuzz_target(picture SOURCES ${picture_srcs} ${picture_storage_srcs}
  ${root}/src/platform/automation/OleInterfaces.cpp ${foundation_srcs} LIBS Qt6::Gui)
