// The process-wide state of the agent's process shell: the option values, the
// driver descriptor and the shutdown hook. They live apart from start-up
// (dbsv_main.cpp) so that the driver layers and their tests can use them
// without linking the start-up sequence.
#include <atomic>
#include <type_traits>

#include "server/dbsv_main.h"

namespace vnh {

DbsvOptions dbsv_options;
DRV_Descriptor dbsv_descriptor;
std::atomic<ShutdownHookFn> dbsv_shutdown_hook{nullptr};

// The exit may come while connection threads still use these.
static_assert(std::is_trivially_destructible_v<DbsvOptions>);
static_assert(std::is_trivially_destructible_v<DRV_Descriptor>);
static_assert(std::is_trivially_destructible_v<std::atomic<ShutdownHookFn>>);

}  // namespace vnh
