# What packed launchers are linked from: cmake/launcher built as an external project with the musl
# toolchain of tools/musl-otp/launcher.sh (MENDRO_MUSL_DIR holds its toolchain/ and xz/), or with the
# host's toolchain and its GNU C library when MENDRO_MUSL_DIR is empty. The result lies in
# MENDRO_LINK_DIR as libmendro_launcher.a, main.o and liblzma.a, the layout of an installed packer.
# Sets MENDRO_LAUNCHER_CXX (the compiler that links launchers), MENDRO_LAUNCHER_TOOLCHAIN (its
# version and target, as the metadata records it) and MENDRO_LAUNCHER_LIBC (musl or glibc).
set(MENDRO_MUSL_DIR "" CACHE PATH "tools/musl-otp/launcher.sh's output directory; empty: launchers use the host toolchain")

if(MENDRO_MUSL_DIR)
  # The cached stages themselves, not the links to them: an installed packer keeps working when
  # the build tree is gone.
  file(REAL_PATH ${MENDRO_MUSL_DIR}/toolchain musl_toolchain)
  file(REAL_PATH ${MENDRO_MUSL_DIR}/xz musl_xz)
  set(MENDRO_LAUNCHER_CXX ${musl_toolchain}/bin/x86_64-linux-musl-g++)
  set(launcher_lzma_include ${musl_xz}/include)
  set(launcher_lzma ${musl_xz}/lib/liblzma.a)
  foreach(file ${MENDRO_LAUNCHER_CXX} ${launcher_lzma_include}/lzma.h ${launcher_lzma})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "MENDRO_MUSL_DIR=${MENDRO_MUSL_DIR} lacks ${file}; run tools/musl-otp/launcher.sh ${MENDRO_MUSL_DIR}")
    endif()
  endforeach()
  # nlohmann's headers alone: the host's include directory would shadow musl's C headers.
  get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(json_header_dir nlohmann/json.hpp HINTS ${json_include} REQUIRED)
  set(launcher_json_include ${CMAKE_BINARY_DIR}/launcher-json)
  file(MAKE_DIRECTORY ${launcher_json_include})
  file(CREATE_LINK ${json_header_dir}/nlohmann ${launcher_json_include}/nlohmann SYMBOLIC)
  set(MENDRO_LAUNCHER_LIBC musl)
else()
  message(STATUS "mendro: no MENDRO_MUSL_DIR: launchers are linked with the host toolchain, against the GNU C library")
  set(MENDRO_LAUNCHER_CXX ${CMAKE_CXX_COMPILER})
  set(launcher_lzma_include ${LZMA_INCLUDE})
  set(launcher_lzma ${LZMA_STATIC})
  get_target_property(launcher_json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(MENDRO_LAUNCHER_LIBC glibc)
endif()

execute_process(COMMAND ${MENDRO_LAUNCHER_CXX} -dumpfullversion OUTPUT_VARIABLE launcher_cxx_version
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MENDRO_LAUNCHER_CXX} -dumpmachine OUTPUT_VARIABLE launcher_cxx_machine
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(MENDRO_LAUNCHER_TOOLCHAIN "${launcher_cxx_version} ${launcher_cxx_machine}")

set(MENDRO_LINK_DIR ${CMAKE_BINARY_DIR}/launcher-link)
# A build of its own for each compiler: CMake cannot switch an existing build to another one.
string(MD5 launcher_cxx_key ${MENDRO_LAUNCHER_CXX})
string(SUBSTRING ${launcher_cxx_key} 0 8 launcher_cxx_key)
string(REPLACE ";" "|" launcher_target_arguments "${MENDRO_TARGET_ARGUMENTS}")
include(ExternalProject)
ExternalProject_Add(launcher_link
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/launcher
  BINARY_DIR ${CMAKE_BINARY_DIR}/launcher-link-build-${MENDRO_LAUNCHER_LIBC}-${launcher_cxx_key}
  INSTALL_DIR ${MENDRO_LINK_DIR}
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${MENDRO_LAUNCHER_CXX}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
    -DMENDRO_SANITIZE=${MENDRO_SANITIZE}
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_MESSAGE=NEVER
    -DMENDRO_ROOT=${CMAKE_SOURCE_DIR}
    -DMENDRO_TARGET_ARGUMENTS=${launcher_target_arguments}
    -DLZMA_INCLUDE=${launcher_lzma_include}
    -DLZMA_STATIC=${launcher_lzma}
    -DJSON_INCLUDE=${launcher_json_include}
  # Its own build decides what is out of date; this only hands over.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${MENDRO_LINK_DIR}/libmendro_launcher.a ${MENDRO_LINK_DIR}/main.o ${MENDRO_LINK_DIR}/liblzma.a)

# Launchers for 64-bit ARM, linked from a build of cmake/launcher with the aarch64 cross toolchain
# of tools/musl-otp/launcher.sh --target aarch64-linux (MENDRO_MUSL_DIR_AARCH64). Without it the
# packer refuses --target aarch64-linux and says how to get it. Sets MENDRO_AARCH64_LINK_DIR,
# MENDRO_AARCH64_CXX, MENDRO_AARCH64_TOOLCHAIN and MENDRO_AARCH64_LOADER (its musl loader) when set.
set(MENDRO_MUSL_DIR_AARCH64 "" CACHE PATH "tools/musl-otp/launcher.sh --target aarch64-linux's output directory; empty: no aarch64 launchers")
set(MENDRO_AARCH64_TARGET_ARGUMENTS -march=armv8-a)
if(MENDRO_MUSL_DIR_AARCH64)
  file(REAL_PATH ${MENDRO_MUSL_DIR_AARCH64}/toolchain aarch64_toolchain)
  file(REAL_PATH ${MENDRO_MUSL_DIR_AARCH64}/xz aarch64_xz)
  set(MENDRO_AARCH64_CXX ${aarch64_toolchain}/bin/aarch64-linux-musl-g++)
  set(MENDRO_AARCH64_LOADER ${aarch64_toolchain}/aarch64-linux-musl/lib/libc.so)
  foreach(file ${MENDRO_AARCH64_CXX} ${MENDRO_AARCH64_LOADER} ${aarch64_xz}/include/lzma.h ${aarch64_xz}/lib/liblzma.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "MENDRO_MUSL_DIR_AARCH64=${MENDRO_MUSL_DIR_AARCH64} lacks ${file}; run tools/musl-otp/launcher.sh --target aarch64-linux ${MENDRO_MUSL_DIR_AARCH64}")
    endif()
  endforeach()
  get_target_property(aarch64_json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(aarch64_json_header_dir nlohmann/json.hpp HINTS ${aarch64_json_include} REQUIRED)
  set(aarch64_json ${CMAKE_BINARY_DIR}/launcher-json-aarch64)
  file(MAKE_DIRECTORY ${aarch64_json})
  file(CREATE_LINK ${aarch64_json_header_dir}/nlohmann ${aarch64_json}/nlohmann SYMBOLIC)
  execute_process(COMMAND ${MENDRO_AARCH64_CXX} -dumpfullversion OUTPUT_VARIABLE aarch64_cxx_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${MENDRO_AARCH64_CXX} -dumpmachine OUTPUT_VARIABLE aarch64_cxx_machine
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(MENDRO_AARCH64_TOOLCHAIN "${aarch64_cxx_version} ${aarch64_cxx_machine}")
  set(MENDRO_AARCH64_LINK_DIR ${CMAKE_BINARY_DIR}/launcher-link-aarch64-linux)
  string(REPLACE ";" "|" aarch64_target_arguments "${MENDRO_AARCH64_TARGET_ARGUMENTS}")
  # Sanitizers have no static runtime for the cross toolchain: its launchers are never sanitized.
  ExternalProject_Add(launcher_link_aarch64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/launcher
    BINARY_DIR ${CMAKE_BINARY_DIR}/launcher-link-build-aarch64-linux
    INSTALL_DIR ${MENDRO_AARCH64_LINK_DIR}
    LIST_SEPARATOR |
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${MENDRO_AARCH64_CXX}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DMENDRO_SANITIZE=OFF
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_MESSAGE=NEVER
      -DMENDRO_ROOT=${CMAKE_SOURCE_DIR}
      -DMENDRO_TARGET_ARGUMENTS=${aarch64_target_arguments}
      -DLZMA_INCLUDE=${aarch64_xz}/include
      -DLZMA_STATIC=${aarch64_xz}/lib/liblzma.a
      -DJSON_INCLUDE=${aarch64_json}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${MENDRO_AARCH64_LINK_DIR}/libmendro_launcher.a ${MENDRO_AARCH64_LINK_DIR}/main.o
                     ${MENDRO_AARCH64_LINK_DIR}/liblzma.a)
endif()
