/* The items every launcher carries, as one list for C and C++ alike: the launcher's entry declares
   their symbols from it, the packer's link step defines them and inspect reads them back. BYTES(name)
   is a byte range, the symbols mendro_<name> and mendro_<name>_size; QUAD(name) is a number, the
   symbol mendro_<name>. In this order the link step lays them out.
     metadata_text     compact JSON describing the release
     payload_digest    SHA-256 of the release archive, 64 lower-case hexadecimal digits: which build
                       of the version an installation holds
     payload_xz        one XZ stream holding the release archive
     payload_size      exact decoded length of that archive
     loader_xz         one XZ stream holding the loader image: the C library's dynamic loader for
                       the runtime's executables
     loader_size       exact decoded length of the loader image
     loader_path       "/tmp/libc-musl-<sha256 of the loader image>.so"
     application_name  names the installation directory and the override variable */
#pragma once

#define MENDRO_EMBEDDED_ITEMS(BYTES, QUAD)                                                                             \
  BYTES(metadata_text)                                                                                                 \
  BYTES(payload_digest)                                                                                                \
  BYTES(payload_xz)                                                                                                    \
  QUAD(payload_size)                                                                                                   \
  BYTES(loader_xz)                                                                                                     \
  QUAD(loader_size)                                                                                                    \
  BYTES(loader_path)                                                                                                   \
  BYTES(application_name)
