// Writes the desktop entry of the compiled-in configuration, at installation time:
//   kv_desktop_entry <installed program path> <output file>
#include "deeplink/desktop_entry.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kv_desktop_entry <installed program path> <output file>\n";
    return 2;
  }
  const auto metadata = kv::make_package_metadata();
  if (!metadata) {
    std::cerr << "kv_desktop_entry: " << metadata.error() << "\n";
    return 1;
  }
  const auto entry = kv::deeplink::desktop_entry_for(kv::make_app_config(), *metadata, argv[1]);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << kv::deeplink::desktop_entry_text(entry);
  out.close();
  if (!out) {
    std::cerr << "kv_desktop_entry: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
