#pragma once

#include <string>
#include <vector>

namespace drvhost {

// A file the run reads or writes, and what it is to the run ("history").
struct NamedFile {
    std::string what;
    std::string path;
};

// True when both paths lead to one file: the same device and inode when
// both exist, the same resolved path when either does not exist yet.
bool SameFile(const std::string& a, const std::string& b);

// Throws tools::UsageError when the events file is one of `others`, so that
// appending events can never damage an input or another output.
void RefuseSharedEventsFile(const std::string& events, const std::vector<NamedFile>& others);

}  // namespace drvhost
