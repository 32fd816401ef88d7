// The launcher's entry: the only place that knows where the embedded items live. They are
// defined by the resources object that the packer assembles and links beside this file.
#include <cstdint>

#include "driver.hpp"

extern "C" {
extern const char mendro_metadata_text[];
extern const std::uint64_t mendro_metadata_text_size;
extern const char mendro_payload_xz[];
extern const std::uint64_t mendro_payload_xz_size;
extern const std::uint64_t mendro_payload_size;
extern const char mendro_loader_image[];
extern const std::uint64_t mendro_loader_image_size;
extern const char mendro_loader_path[];
extern const std::uint64_t mendro_loader_path_size;
extern const char mendro_application_name[];
extern const std::uint64_t mendro_application_name_size;
}

int main(int argc, char** argv, char** envp) {
  const mendro::EmbeddedResources resources{
      .metadata_text = {mendro_metadata_text, mendro_metadata_text_size},
      .payload_xz = {mendro_payload_xz, mendro_payload_xz_size},
      .payload_size = mendro_payload_size,
      .loader_image = {mendro_loader_image, mendro_loader_image_size},
      .loader_path = {mendro_loader_path, mendro_loader_path_size},
      .application_name = {mendro_application_name, mendro_application_name_size},
  };
  return mendro::run_launcher(argc, argv, envp, resources);
}
