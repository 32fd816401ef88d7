# The source lists of the launcher library and the packer library, shared by this build and the
# fuzz targets' own project. MENDRO_ROOT is the checkout's top directory.
file(GLOB MENDRO_LAUNCHER_SOURCES CONFIGURE_DEPENDS
  ${MENDRO_ROOT}/src/core/*.cpp ${MENDRO_ROOT}/src/report/*.cpp ${MENDRO_ROOT}/src/format/*.cpp
  ${MENDRO_ROOT}/src/metadata/*.cpp
  ${MENDRO_ROOT}/src/install/*.cpp ${MENDRO_ROOT}/src/launch/*.cpp ${MENDRO_ROOT}/src/maintenance/*.cpp
  ${MENDRO_ROOT}/src/maintenance/update/*.cpp
  ${MENDRO_ROOT}/src/driver.cpp)
file(GLOB_RECURSE MENDRO_PACK_SOURCES CONFIGURE_DEPENDS ${MENDRO_ROOT}/pack/*.cpp)
list(REMOVE_ITEM MENDRO_PACK_SOURCES ${MENDRO_ROOT}/pack/main.cpp)
