#include "shell/shell.h"

namespace kv {

// Built-in modules join here, in registration order, as they are built.
std::vector<std::unique_ptr<Module>> make_builtin_modules(Shell&) { return {}; }

}  // namespace kv
