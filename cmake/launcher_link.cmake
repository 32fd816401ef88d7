# What packed launchers are linked from: cmake/launcher built as an external project with the musl
# toolchain of tools/musl-otp/launcher.sh (MENDRO_MUSL_DIR holds its toolchain/ and xz/), or with the
# host's toolchain and its GNU C library when MENDRO_MUSL_DIR is empty. The result lies in
# MENDRO_LINK_DIR as libmendro_launcher.a, main.o and liblzma.a, the layout of an installed packer.
# Sets MENDRO_LAUNCHER_CXX (the compiler that links launchers), MENDRO_LAUNCHER_TOOLCHAIN (its
# version and target, as the metadata records it) and MENDRO_LAUNCHER_LIBC (musl or glibc).
set(MENDRO_MUSL_DIR "" CACHE PATH "tools/musl-otp/launcher.sh's output directory; empty: launchers use the host toolchain")

# The musl toolchain and liblzma in DIR, the output of tools/musl-otp/launcher.sh for TRIPLE
# (TARGET_OPTION is how that script is asked for it). Sets <PREFIX>_CXX, <PREFIX>_LZMA_INCLUDE,
# <PREFIX>_LZMA, <PREFIX>_JSON_INCLUDE and <PREFIX>_SYSROOT, resolved to the cached stages
# themselves, not the links to them, so that an installed packer keeps working when the build
# tree is gone.
function(mendro_musl_launcher_toolchain dir variable triple target_option prefix)
  file(REAL_PATH ${dir}/toolchain toolchain)
  file(REAL_PATH ${dir}/xz xz)
  set(cxx ${toolchain}/bin/${triple}-g++)
  foreach(file ${cxx} ${xz}/include/lzma.h ${xz}/lib/liblzma.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${variable}=${dir} lacks ${file}; run tools/musl-otp/launcher.sh ${target_option}${dir}")
    endif()
  endforeach()
  # nlohmann's headers alone: the host's include directory would shadow musl's C headers.
  get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(json_header_dir nlohmann/json.hpp HINTS ${json_include} REQUIRED)
  set(json ${CMAKE_BINARY_DIR}/launcher-json-${triple})
  file(MAKE_DIRECTORY ${json})
  file(CREATE_LINK ${json_header_dir}/nlohmann ${json}/nlohmann SYMBOLIC)
  set(${prefix}_CXX ${cxx} PARENT_SCOPE)
  set(${prefix}_LZMA_INCLUDE ${xz}/include PARENT_SCOPE)
  set(${prefix}_LZMA ${xz}/lib/liblzma.a PARENT_SCOPE)
  set(${prefix}_JSON_INCLUDE ${json} PARENT_SCOPE)
  set(${prefix}_SYSROOT ${toolchain}/${triple} PARENT_SCOPE)
endfunction()

# The compiler's version and target, as the metadata records them ("12.2.0 x86_64-linux-musl").
function(mendro_toolchain_name cxx out)
  execute_process(COMMAND ${cxx} -dumpfullversion OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${cxx} -dumpmachine OUTPUT_VARIABLE machine
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${version} ${machine}" PARENT_SCOPE)
endfunction()

if(MENDRO_MUSL_DIR)
  mendro_musl_launcher_toolchain(${MENDRO_MUSL_DIR} MENDRO_MUSL_DIR x86_64-linux-musl "" musl)
  set(MENDRO_LAUNCHER_CXX ${musl_CXX})
  set(launcher_lzma_include ${musl_LZMA_INCLUDE})
  set(launcher_lzma ${musl_LZMA})
  set(launcher_json_include ${musl_JSON_INCLUDE})
  set(MENDRO_LAUNCHER_LIBC musl)
else()
  message(STATUS "mendro: no MENDRO_MUSL_DIR: launchers are linked with the host toolchain, against the GNU C library")
  set(MENDRO_LAUNCHER_CXX ${CMAKE_CXX_COMPILER})
  set(launcher_lzma_include ${LZMA_INCLUDE})
  set(launcher_lzma ${LZMA_STATIC})
  get_target_property(launcher_json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(MENDRO_LAUNCHER_LIBC glibc)
endif()

mendro_toolchain_name(${MENDRO_LAUNCHER_CXX} MENDRO_LAUNCHER_TOOLCHAIN)

# The external project NAME: cmake/launcher built with CXX in BINARY_DIR and installed into
# INSTALL_DIR (libmendro_launcher.a, main.o, liblzma.a). Its own build decides what is out of date;
# this only hands over.
function(mendro_launcher_link name binary_dir install_dir cxx cxx_flags sanitize target_arguments lzma_include
         lzma json_include)
  string(REPLACE ";" "|" target_arguments "${target_arguments}")
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/launcher
    BINARY_DIR ${binary_dir}
    INSTALL_DIR ${install_dir}
    LIST_SEPARATOR |
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${cxx}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_FLAGS=${cxx_flags}
      -DMENDRO_SANITIZE=${sanitize}
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_MESSAGE=NEVER
      -DMENDRO_ROOT=${CMAKE_SOURCE_DIR}
      -DMENDRO_TARGET_ARGUMENTS=${target_arguments}
      -DLZMA_INCLUDE=${lzma_include}
      -DLZMA_STATIC=${lzma}
      -DJSON_INCLUDE=${json_include}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${install_dir}/libmendro_launcher.a ${install_dir}/main.o ${install_dir}/liblzma.a)
endfunction()

include(ExternalProject)
set(MENDRO_LINK_DIR ${CMAKE_BINARY_DIR}/launcher-link)
# A build of its own for each compiler: CMake cannot switch an existing build to another one.
string(MD5 launcher_cxx_key ${MENDRO_LAUNCHER_CXX})
string(SUBSTRING ${launcher_cxx_key} 0 8 launcher_cxx_key)
mendro_launcher_link(launcher_link ${CMAKE_BINARY_DIR}/launcher-link-build-${MENDRO_LAUNCHER_LIBC}-${launcher_cxx_key}
                     ${MENDRO_LINK_DIR} ${MENDRO_LAUNCHER_CXX} "${CMAKE_CXX_FLAGS}" "${MENDRO_SANITIZE}"
                     "${MENDRO_TARGET_ARGUMENTS}" "${launcher_lzma_include}" "${launcher_lzma}" "${launcher_json_include}")

# Launchers for 64-bit ARM, linked from a build of cmake/launcher with the aarch64 cross toolchain
# of tools/musl-otp/launcher.sh --target aarch64-linux (MENDRO_MUSL_DIR_AARCH64). Without it the
# packer refuses --target aarch64-linux and says how to get it. Sets MENDRO_AARCH64_LINK_DIR,
# MENDRO_AARCH64_CXX, MENDRO_AARCH64_TOOLCHAIN and MENDRO_AARCH64_LOADER (its musl loader) when set.
set(MENDRO_MUSL_DIR_AARCH64 "" CACHE PATH "tools/musl-otp/launcher.sh --target aarch64-linux's output directory; empty: no aarch64 launchers")
set(MENDRO_AARCH64_TARGET_ARGUMENTS -march=armv8-a)
if(MENDRO_MUSL_DIR_AARCH64)
  mendro_musl_launcher_toolchain(${MENDRO_MUSL_DIR_AARCH64} MENDRO_MUSL_DIR_AARCH64 aarch64-linux-musl
                                 "--target aarch64-linux " aarch64)
  set(MENDRO_AARCH64_CXX ${aarch64_CXX})
  set(MENDRO_AARCH64_LOADER ${aarch64_SYSROOT}/lib/libc.so)
  if(NOT EXISTS ${MENDRO_AARCH64_LOADER})
    message(FATAL_ERROR "MENDRO_MUSL_DIR_AARCH64=${MENDRO_MUSL_DIR_AARCH64} lacks ${MENDRO_AARCH64_LOADER}; run tools/musl-otp/launcher.sh --target aarch64-linux ${MENDRO_MUSL_DIR_AARCH64}")
  endif()
  mendro_toolchain_name(${MENDRO_AARCH64_CXX} MENDRO_AARCH64_TOOLCHAIN)
  set(MENDRO_AARCH64_LINK_DIR ${CMAKE_BINARY_DIR}/launcher-link-aarch64-linux)
  # Sanitizers have no static runtime for the cross toolchain: its launchers are never sanitized.
  mendro_launcher_link(launcher_link_aarch64 ${CMAKE_BINARY_DIR}/launcher-link-build-aarch64-linux
                       ${MENDRO_AARCH64_LINK_DIR} ${MENDRO_AARCH64_CXX} "" OFF "${MENDRO_AARCH64_TARGET_ARGUMENTS}"
                       "${aarch64_LZMA_INCLUDE}" "${aarch64_LZMA}" "${aarch64_JSON_INCLUDE}")
endif()
