// Writes the effect's PiPL bytes to a file, for the resource compiler of the Windows
// module. Built for the build machine from the same header that the module uses.
//   pipl_gen OUTPUT
#include <cstdio>

#include "host/pipl_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipl_gen OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const auto& bytes = pipl_data::kBytes;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const bool closed = std::fclose(out) == 0;
  return written && closed ? 0 : 1;
}
