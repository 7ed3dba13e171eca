#pragma once

// Full configurations for long runs: every numeric signal of the document
// and every fixed alarm in the mode-1 signal map, limits on every signal in
// the mode-5 settings. Taken from examples/ where it has them.
#include <string>

#include <json/value.h>

namespace stress {

// A fresh folder that is the working directory while the object lives.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    std::string previous_;
    std::string folder_;
};

// Writes the mode-1 signal map file, by device type, under ./ini/.
void InstallModeOneMap();

Json::Value ModeOneSettings();
Json::Value ModeFiveSettings();

}  // namespace stress
