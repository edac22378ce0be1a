// The account refresh scheduler: one refresh at start-up, then one every 6,
// 12 or 24 hours as "autoRefresh" says (none for "off"); every settings save
// restarts the wait.
#pragma once

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::commands::account {

// Starts the scheduler task and returns at once. It runs until the
// application's tasks are told to stop.
void spawn_data_refresh_scheduler(App& app);

// One refresh with the stored key under account_lock; nothing when no key
// is stored.
Result<void> refresh_account_from_store(App& app);

}  // namespace vesk::commands::account
