#include "uci/options.h"

namespace vexmir {

void setoption(const char*) {}
void print_options(std::FILE*) {}
void process_delayed_settings() {}

} // namespace vexmir
