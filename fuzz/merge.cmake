# The merge layer's readers of outside text: the ASCII/CSV reader with descriptors, query files and
# connection texts (with the statement and attribute checks), over the foundation's code pages and
# the path rules they open files by.
set(merge_srcs AsciiDescriptor.cpp AsciiSource.cpp ConnectionText.cpp IniText.cpp OdbcConnection.cpp QueryFile.cpp
    RecordSource.cpp SafeFile.cpp)
list(TRANSFORM merge_srcs PREPEND ${root}/src/components/database/)
marlo_fuzz_target(merge SOURCES ${merge_srcs} ${root}/src/platform/system/Paths.cpp ${root}/src/platform/system/SysErrors.cpp
  ${foundation_srcs} LIBS odbc)
