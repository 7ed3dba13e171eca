#pragma once

// Symbols of the host framework stay visible even when a plug-in that includes
// these headers is compiled with hidden visibility: the plug-in resolves them
// from the loading process.
#define HOST_API __attribute__((visibility("default")))
