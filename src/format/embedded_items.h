/* The items a launcher carries, as one list for C and C++ alike: the launcher's entry declares
   their symbols from it, the packer's link step defines them and inspect reads them back. BYTES(name)
   is a byte range, the symbols mendro_<name> and mendro_<name>_size; QUAD(name) is a number, the
   symbol mendro_<name>; OPTIONAL(name) is a byte range that a launcher may carry or not: one packed
   without it has neither symbol (the entry declares them weak) and no trace of it anywhere, so that it
   is the file it would be without the item in the list. In this order the link step lays them out;
   the optional items come last.
     metadata_text     compact JSON describing the release
     payload_digest    SHA-256 of the release archive, 64 lower-case hexadecimal digits: which build
                       of the version an installation holds
     payload_xz        one XZ stream holding the release archive
     payload_size      exact decoded length of that archive
     loader_xz         one XZ stream holding the loader image: the C library's dynamic loader for
                       the runtime's executables
     loader_size       exact decoded length of the loader image
     loader_path       "/tmp/libc-musl-<sha256 of the loader image>.so"
     application_name  names the installation directory and the override variable
     update_settings   (optional) where the launcher's publisher publishes it and the keys its
                       updates are signed with (format/update_settings.hpp)
   MENDRO_EMBEDDED_ITEMS_SHOWN lists the same items in the order and with the labels that inspect
   prints them: TEXT(label, name) as it is, NUMBER(label, name) in decimal, PACKED(label, name,
   size_name) as its length, file offset and ratio to its decoded size, OPTIONAL(label, name) as
   inspect's show_<name> has it, when it is there. embedded.hpp checks that both lists name the same
   items. */
#pragma once

#define MENDRO_EMBEDDED_ITEMS(BYTES, QUAD, OPTIONAL)                                                                   \
  BYTES(metadata_text)                                                                                                 \
  BYTES(payload_digest)                                                                                                \
  BYTES(payload_xz)                                                                                                    \
  QUAD(payload_size)                                                                                                   \
  BYTES(loader_xz)                                                                                                     \
  QUAD(loader_size)                                                                                                    \
  BYTES(loader_path)                                                                                                   \
  BYTES(application_name)                                                                                              \
  OPTIONAL(update_settings)

#define MENDRO_EMBEDDED_ITEMS_SHOWN(TEXT, NUMBER, PACKED, OPTIONAL)                                                    \
  TEXT("application_name:", application_name)                                                                          \
  TEXT("metadata:", metadata_text)                                                                                     \
  TEXT("loader_path:", loader_path)                                                                                    \
  NUMBER("loader_size:", loader_size)                                                                                  \
  PACKED("loader_xz:", loader_xz, loader_size)                                                                         \
  NUMBER("payload_size:", payload_size)                                                                                \
  TEXT("payload_digest:", payload_digest)                                                                              \
  PACKED("payload_xz:", payload_xz, payload_size)                                                                      \
  OPTIONAL("update_settings:", update_settings)
