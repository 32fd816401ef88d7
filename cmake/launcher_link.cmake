# The targets launchers are packed for, one mendro_add_launcher_target call each (at the end of
# this file), and what packed launchers are linked from: for each target with a toolchain,
# cmake/launcher built as an external project with the musl toolchain of tools/musl-otp/launcher.sh,
# its result (libmendro_launcher.a, main.o and liblzma.a, the layout of an installed packer) in a
# link directory of the build tree. Each call yields one row of the packer's target table
# (mendro_write_target_table), built or not, so that the packer knows every target by name and
# machine. The fuzz targets' project includes this file with MENDRO_LINK_LAUNCHERS off: the same
# rows, nothing built.
include(ExternalProject)

option(MENDRO_LINK_LAUNCHERS "Build what packed launchers are linked from" ON)
# Where an installed packer keeps the link files: the default target's here, every other one's in
# a directory named after it.
set(MENDRO_INSTALL_LINK_DIR lib/mendro)

# The musl toolchain, liblzma, libsodium and mbedTLS in DIR, the output of tools/musl-otp/launcher.sh
# for TRIPLE (TARGET_NAME is how that script is asked for it; OPTION the cache variable that named
# DIR). Sets <PREFIX>_CXX, <PREFIX>_LZMA_INCLUDE, <PREFIX>_LZMA, <PREFIX>_SODIUM_INCLUDE,
# <PREFIX>_SODIUM, <PREFIX>_MBEDTLS_INCLUDE, <PREFIX>_MBEDTLS, <PREFIX>_JSON_INCLUDE and <PREFIX>_SYSROOT,
# resolved to the cached stages themselves, not the links to them, so that an installed packer
# keeps working when the build tree is gone.
function(mendro_musl_launcher_toolchain dir option triple target_name prefix)
  file(REAL_PATH ${dir}/toolchain toolchain)
  file(REAL_PATH ${dir}/xz xz)
  file(REAL_PATH ${dir}/sodium sodium)
  file(REAL_PATH ${dir}/mbedtls mbedtls)
  set(cxx ${toolchain}/bin/${triple}-g++)
  foreach(file ${cxx} ${xz}/include/lzma.h ${xz}/lib/liblzma.a ${sodium}/include/sodium.h ${sodium}/lib/libsodium.a
          ${mbedtls}/include/mbedtls/ssl.h ${mbedtls}/lib/libmbedtls.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${option}=${dir} lacks ${file}; run tools/musl-otp/launcher.sh --target ${target_name} ${dir}")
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
  set(${prefix}_SODIUM_INCLUDE ${sodium}/include PARENT_SCOPE)
  set(${prefix}_SODIUM ${sodium}/lib/libsodium.a PARENT_SCOPE)
  set(${prefix}_MBEDTLS_INCLUDE ${mbedtls}/include PARENT_SCOPE)
  set(${prefix}_MBEDTLS ${mbedtls}/lib/libmbedtls.a PARENT_SCOPE)
  set(${prefix}_JSON_INCLUDE ${json} PARENT_SCOPE)
  set(${prefix}_SYSROOT ${toolchain}/${triple} PARENT_SCOPE)
endfunction()

# The compiler's version and target, as the metadata records them ("12.2.0 x86_64-linux-musl").
# A musl toolchain's target is the TRIPLE given: its driver is Debian's, which names its own.
function(mendro_toolchain_name cxx out)
  execute_process(COMMAND ${cxx} -dumpfullversion OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(ARGC GREATER 2)
    set(machine ${ARGV2})
  else()
    execute_process(COMMAND ${cxx} -dumpmachine OUTPUT_VARIABLE machine
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(${out} "${version} ${machine}" PARENT_SCOPE)
endfunction()

# mendro_add_launcher_target(NAME name TRIPLE triple MUSL_DIR option ELF_MACHINE EM_...
#                            MACHINE_TEXT text TARGET_ARGUMENTS argument... [DEFAULT_LOADER file] [NATIVE])
#   NAME              the --target name ("aarch64-linux"); the first call's is the default target
#   TRIPLE            the musl toolchain's triple ("aarch64-linux-musl")
#   MUSL_DIR          the cache variable naming tools/musl-otp/launcher.sh --target NAME's output
#                     directory; declared here. Empty: no launchers for NAME (see NATIVE)
#   ELF_MACHINE       the <elf.h> constant of its executables' e_machine
#   MACHINE_TEXT      the machine as messages name it ("aarch64")
#   TARGET_ARGUMENTS  the compiler arguments launchers are built with, recorded in their metadata
#   DEFAULT_LOADER    the musl loader carried when --loader is not given; without it, the
#                     toolchain's own, installed beside the link files as libc.so
#   NATIVE            the build machine's own target: built with this project's flags and
#                     sanitizers, and with the host's toolchain and C library when MUSL_DIR is empty
# For a target linked with a musl toolchain it sets MENDRO_TARGET_CC_<NAME> (its C compiler) and
# MENDRO_TARGET_LOADER_<NAME> (the loader carried by default); NATIVE sets
# MENDRO_NATIVE_TARGET_ARGUMENTS.
function(mendro_add_launcher_target)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NATIVE" "NAME;TRIPLE;MUSL_DIR;ELF_MACHINE;MACHINE_TEXT;DEFAULT_LOADER"
                        "TARGET_ARGUMENTS")
  foreach(required NAME TRIPLE MUSL_DIR ELF_MACHINE MACHINE_TEXT TARGET_ARGUMENTS)
    if(NOT arg_${required})
      message(FATAL_ERROR "mendro_add_launcher_target: ${required} is missing")
    endif()
  endforeach()
  set(name ${arg_NAME})
  set(${arg_MUSL_DIR} "" CACHE PATH "tools/musl-otp/launcher.sh --target ${name}'s output directory; empty: no musl launchers for ${name}")
  set(dir "${${arg_MUSL_DIR}}")

  get_property(earlier_rows GLOBAL PROPERTY MENDRO_TARGET_ROWS)
  if(earlier_rows)
    set(link_dir ${CMAKE_BINARY_DIR}/launcher-link-${name})
    set(install_dir ${MENDRO_INSTALL_LINK_DIR}/${name})
  else()
    set(link_dir ${CMAKE_BINARY_DIR}/launcher-link)
    set(install_dir ${MENDRO_INSTALL_LINK_DIR})
  endif()
  set(built false)
  set(cxx "")
  set(toolchain "")
  set(libc "")
  set(loader "${arg_DEFAULT_LOADER}")
  set(installed_loader "")

  if(MENDRO_LINK_LAUNCHERS AND (dir OR arg_NATIVE))
    if(dir)
      mendro_musl_launcher_toolchain(${dir} ${arg_MUSL_DIR} ${arg_TRIPLE} ${name} musl)
      set(cxx ${musl_CXX})
      set(lzma_include ${musl_LZMA_INCLUDE})
      set(lzma ${musl_LZMA})
      set(sodium_include ${musl_SODIUM_INCLUDE})
      set(sodium ${musl_SODIUM})
      set(mbedtls_include ${musl_MBEDTLS_INCLUDE})
      set(mbedtls ${musl_MBEDTLS})
      set(json_include ${musl_JSON_INCLUDE})
      set(libc musl)
      if(NOT arg_DEFAULT_LOADER)
        set(loader ${musl_SYSROOT}/lib/libc.so)
        set(installed_loader libc.so)
        if(NOT EXISTS ${loader})
          message(FATAL_ERROR "${arg_MUSL_DIR}=${dir} lacks ${loader}; run tools/musl-otp/launcher.sh --target ${name} ${dir}")
        endif()
      endif()
      string(REGEX REPLACE "g\\+\\+$" "gcc" cc ${cxx})
      set(MENDRO_TARGET_CC_${name} ${cc} PARENT_SCOPE)
      set(MENDRO_TARGET_LOADER_${name} ${loader} PARENT_SCOPE)
    else()
      message(STATUS "mendro: no ${arg_MUSL_DIR}: ${name} launchers are linked with the host toolchain, against the GNU C library")
      set(cxx ${CMAKE_CXX_COMPILER})
      set(lzma_include ${LZMA_INCLUDE})
      set(lzma ${LZMA_STATIC})
      set(sodium_include ${SODIUM_INCLUDE})
      set(sodium ${SODIUM_STATIC})
      set(mbedtls_include ${MBEDTLS_INCLUDE})
      set(mbedtls ${MBEDTLS_STATIC})
      get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
      set(libc glibc)
    endif()
    if(libc STREQUAL musl)
      mendro_toolchain_name(${cxx} toolchain ${arg_TRIPLE})
    else()
      mendro_toolchain_name(${cxx} toolchain)
    endif()
    if(arg_NATIVE)
      set(cxx_flags "${CMAKE_CXX_FLAGS}")
      set(sanitize "${MENDRO_SANITIZE}")
    else()
      # Sanitizers have no static runtime for a cross toolchain: its launchers are never sanitized.
      set(cxx_flags "")
      set(sanitize OFF)
    endif()

    # A build of its own for each compiler: CMake cannot switch an existing build to another one.
    # Its own build decides what is out of date; this only hands over.
    string(MD5 cxx_key ${cxx})
    string(SUBSTRING ${cxx_key} 0 8 cxx_key)
    string(MAKE_C_IDENTIFIER "launcher_link_${name}" project)
    string(REPLACE ";" "|" target_arguments "${arg_TARGET_ARGUMENTS}")
    ExternalProject_Add(${project}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/launcher
      BINARY_DIR ${CMAKE_BINARY_DIR}/launcher-link-build-${name}-${libc}-${cxx_key}
      INSTALL_DIR ${link_dir}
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
        -DSODIUM_INCLUDE=${sodium_include}
        -DSODIUM_STATIC=${sodium}
        -DMBEDTLS_INCLUDE=${mbedtls_include}
        -DMBEDTLS_STATIC=${mbedtls}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${link_dir}/libmendro_launcher.a ${link_dir}/main.o ${link_dir}/liblzma.a)
    set_property(GLOBAL APPEND PROPERTY MENDRO_LAUNCHER_LINK_PROJECTS ${project})

    # cmake --install puts them beside the packer, where the installed packer looks for them.
    install(FILES ${link_dir}/libmendro_launcher.a ${link_dir}/main.o ${link_dir}/liblzma.a
            DESTINATION ${install_dir})
    if(installed_loader)
      install(FILES ${loader} DESTINATION ${install_dir} RENAME ${installed_loader})
    endif()
    set(built true)
  endif()
  if(arg_NATIVE)
    set(MENDRO_NATIVE_TARGET_ARGUMENTS ${arg_TARGET_ARGUMENTS} PARENT_SCOPE)
  endif()

  # The row, and the array of its target arguments that the row points to.
  string(MAKE_C_IDENTIFIER "kTargetArguments_${name}" arguments_array)
  string(REPLACE ";" "\", \"" arguments_text "${arg_TARGET_ARGUMENTS}")
  set_property(GLOBAL APPEND_STRING PROPERTY MENDRO_TARGET_ARGUMENT_ARRAYS
               "inline constexpr const char* ${arguments_array}[] = {\"${arguments_text}\"};\n")
  set_property(GLOBAL APPEND_STRING PROPERTY MENDRO_TARGET_ROWS "    {.name = \"${name}\",
     .elf_machine = ${arg_ELF_MACHINE},
     .machine_text = \"${arg_MACHINE_TEXT}\",
     .musl_dir_option = \"${arg_MUSL_DIR}\",
     .built = ${built},
     .libc = \"${libc}\",
     .compiler = \"${cxx}\",
     .compiler_version = \"${toolchain}\",
     .target_arguments = ${arguments_array},
     .main_object = \"${link_dir}/main.o\",
     .launcher_library = \"${link_dir}/libmendro_launcher.a\",
     .lzma_library = \"${link_dir}/liblzma.a\",
     .installed_link_dir = \"../${install_dir}\",
     .default_loader = \"${loader}\",
     .installed_loader = \"${installed_loader}\"},
")
endfunction()

# The packer's table of every target added so far, into OUTPUT (a header).
function(mendro_write_target_table output)
  get_property(MENDRO_TARGET_ARGUMENT_ARRAYS GLOBAL PROPERTY MENDRO_TARGET_ARGUMENT_ARRAYS)
  get_property(MENDRO_TARGET_ROWS GLOBAL PROPERTY MENDRO_TARGET_ROWS)
  configure_file(${MENDRO_ROOT}/pack/build_config.hpp.in ${output} @ONLY)
endfunction()

# The targets. x86-64 launchers carry the loader of the build host's musl package by default;
# aarch64 ones the cross toolchain's musl, which their runtime and launchers are linked against.
mendro_add_launcher_target(NAME x86_64-linux TRIPLE x86_64-linux-musl MUSL_DIR MENDRO_MUSL_DIR NATIVE
                           ELF_MACHINE EM_X86_64 MACHINE_TEXT x86-64 TARGET_ARGUMENTS -m64 -march=x86-64
                           DEFAULT_LOADER /lib/x86_64-linux-musl/libc.so)
mendro_add_launcher_target(NAME aarch64-linux TRIPLE aarch64-linux-musl MUSL_DIR MENDRO_MUSL_DIR_AARCH64
                           ELF_MACHINE EM_AARCH64 MACHINE_TEXT aarch64 TARGET_ARGUMENTS -march=armv8-a)
