# The libraries behind the launcher's update, for the host's own builds (the tests, the packer, the
# fuzz targets): Debian's libsodium (libsodium-dev) and mbedTLS built with the host's compilers by
# tools/musl-otp/launcher.sh --host (cached like the musl stages, and asked for at every
# configuration, so that a changed recipe takes effect; a build takes a few seconds).
# MENDRO_HOST_TLS_DIR names another output directory of that command.
# Sets SODIUM_INCLUDE, SODIUM_STATIC, MBEDTLS_INCLUDE and MBEDTLS_STATIC. MENDRO_ROOT is the
# checkout's top directory.
find_library(SODIUM_STATIC NAMES libsodium.a REQUIRED)
find_path(SODIUM_INCLUDE sodium.h REQUIRED)

set(MENDRO_HOST_TLS_DIR "" CACHE PATH "tools/musl-otp/launcher.sh --host's output directory; empty: built into the build tree")
set(host_tls_dir "${MENDRO_HOST_TLS_DIR}")
if(NOT host_tls_dir)
  set(host_tls_dir ${CMAKE_BINARY_DIR}/host-tls)
  execute_process(COMMAND ${MENDRO_ROOT}/tools/musl-otp/launcher.sh --host ${host_tls_dir}
                  RESULT_VARIABLE host_tls_status)
  if(NOT host_tls_status EQUAL 0)
    message(FATAL_ERROR "tools/musl-otp/launcher.sh --host ${host_tls_dir} failed")
  endif()
endif()
file(REAL_PATH ${host_tls_dir}/mbedtls host_tls_stage)
set(MBEDTLS_INCLUDE ${host_tls_stage}/include)
set(MBEDTLS_STATIC ${host_tls_stage}/lib/libmbedtls.a)
if(NOT EXISTS ${MBEDTLS_STATIC})
  message(FATAL_ERROR "${host_tls_dir} lacks ${MBEDTLS_STATIC}; run tools/musl-otp/launcher.sh --host ${host_tls_dir}")
endif()
