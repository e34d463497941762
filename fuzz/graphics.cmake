# The readers of outside bytes in the drawing layer: packed DIBs decoded into bitmaps and device
# mode blocks copied, merged and turned into page geometry.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
marlo_fuzz_target(graphics SOURCES ${root}/src/platform/graphics/CBitmapImage.cpp
  ${root}/src/platform/graphics/Spooler.cpp
  ${root}/src/platform/graphics/CupsConnection.cpp ${foundation_srcs} LIBS Qt6::Gui cups)
