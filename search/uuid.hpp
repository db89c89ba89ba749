#pragma once
// Fresh random identifiers for settings records and text tables.

#include <boost/uuid/uuid.hpp>

namespace evo {

// A version-4 identifier from one process-wide generator, drawn under one process-wide mutex;
// safe to call from any thread.
boost::uuids::uuid new_uuid();

}  // namespace evo
