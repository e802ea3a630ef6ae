// What the loader module's files share.
#pragma once

namespace win::loader {

// The host loader's dlopen: the one call of it in the platform, so that
// every library the platform loads goes through LoadLibraryW's rules.
void* HostOpen(const char* host_path, int mode);

}  // namespace win::loader
