#include "control/thread.h"

namespace vexmir {

constinit WorkerPool Threads{};
constinit MainThreadState mainThread{};

void threads_init() {}
void thread_init(int) {}
void threads_set_number(int) {}
void thread_wake(SearchThread*, int) {}
void thread_wait_idle(SearchThread*) {}
bool thread_busy(SearchThread*) { return false; }
std::uint64_t threads_nodes_searched() { return 0; }
std::uint64_t threads_tb_hits() { return 0; }

} // namespace vexmir
