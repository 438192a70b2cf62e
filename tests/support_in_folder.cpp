// A test in a folder of its own, with an input and a key file in it.
#include "support.hpp"

namespace support {

in_folder::in_folder(unsigned input_seed, unsigned key_seed)
    : input(random_bytes(20000, input_seed)), key(random_bytes(333, key_seed)) {}

void in_folder::SetUp() {
  write_file(path("in"), input);
  write_file(path("key"), key);
}

run_options in_folder::here(run_options options) const {
  options.cwd = dir.root_path();
  return options;
}

run_result in_folder::velmix(const std::vector<std::string>& args,
                             const run_options& options) const {
  return run_velmix(args, here(options));
}

}  // namespace support
