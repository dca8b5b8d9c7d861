// Names the asset client shares: version names it addresses by convention and the name of its
// logger. Constants; safe from any thread.
#pragma once

namespace orx::asset_manager {

// The saved but unpublished version of an asset; what a publish publishes by default.
inline constexpr const char* UNPUBLISHED_VERSION_NAME = "__UNPUBLISHED__";
// The name of an asset's first version unless its creator gives another.
inline constexpr const char* DEFAULT_FIRST_VERSION_NAME = "version-1";
// The asset client's logger.
inline constexpr const char* SERVICE_NAME = "jirvane";

}  // namespace orx::asset_manager
