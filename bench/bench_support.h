#pragma once

// The whole benchmark harness at once (bench/harness/), for a benchmark that
// uses most of it; a scenario that needs less includes only its parts.

#include "bench/harness/figures.h"
#include "bench/harness/memory.h"
#include "bench/harness/options.h"
#include "bench/harness/processes.h"
#include "bench/harness/read_tracker.h"
#include "bench/harness/sockets.h"
#include "bench/harness/store_log.h"
#include "bench/harness/table.h"
#include "bench/harness/variant_process.h"
