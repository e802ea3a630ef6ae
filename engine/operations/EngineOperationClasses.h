// The engine's defragmenting operations in its object map: Stratify,
// defragment only, free-space consolidation and selected files.
#pragma once

// Adds the classes once; the engine program calls it before its module
// registers or serves its class objects.
void RegisterOperationClasses();
