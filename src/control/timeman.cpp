#include "control/timeman.h"

namespace vexmir {

constinit TimeManagement Time{};

void time_init(Color, int) {}
bool time_management_active() { return false; }
std::int64_t time_elapsed() { return 0; }
void time_reload_poll(SearchThread& thread) {
    thread.reloadPoll.store(false, std::memory_order_relaxed);
    thread.pollCountdown = TIME_POLL_NODES;
}
void time_poll(SearchThread&) {}
void time_iteration_end(Value, Value, int, int, int, double*, double*) {}
void time_search_end(Color) {}

} // namespace vexmir
