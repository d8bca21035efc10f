// Writes the NSIS macros that register and unregister the URL schemes, for the Windows installer:
//   kv_nsis_registration <identifier> <program file> <output file> <scheme>...
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "deeplink/registration.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: kv_nsis_registration <identifier> <program file> <output file> <scheme>...\n";
    return 2;
  }
  const std::vector<std::string> schemes(argv + 4, argv + argc);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << "; Generated at build time from the scheme registration layout; do not edit.\n"
      << kv::deeplink::nsis_registration_script(schemes, argv[1], argv[2]);
  out.close();
  if (!out) {
    std::cerr << "kv_nsis_registration: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
