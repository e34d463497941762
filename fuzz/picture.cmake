# The picture server's own readers of outside bytes: the PCX reader, the picture blob of older
# label files (read from an archive, rebuilt as a stream or kept as bytes), and the server's stored
# stream form (decoded by its picture readers), over the foundation and the automation core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
file(GLOB picture_srcs CONFIGURE_DEPENDS ${root}/src/components/picture/*.cpp)
file(GLOB picture_automation_srcs CONFIGURE_DEPENDS ${root}/src/platform/automation/*.cpp)
set(picture_storage_srcs CompoundFile.cpp FileLockBytes.cpp StgApi.cpp StorageObjects.cpp)
list(TRANSFORM picture_storage_srcs PREPEND ${root}/src/platform/storage/)
set(picture_system_srcs IniDocument.cpp IniStore.cpp Paths.cpp Registry.cpp SysErrors.cpp)
list(TRANSFORM picture_system_srcs PREPEND ${root}/src/platform/system/)
marlo_fuzz_target(picture SOURCES ${picture_srcs} ${picture_storage_srcs} ${picture_automation_srcs}
  ${picture_system_srcs} ${foundation_srcs} LIBS Qt6::Gui)
