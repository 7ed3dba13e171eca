#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/drvhost/config/site_file.h"

namespace drvhost {

// The bytes of the files a site's devices name, by path, as they were read
// for the site (the settings files): a file whose text changed changes its
// devices.
using FileTexts = std::map<std::string, std::string>;

// What a reload changes, line by line: indices into the sites' lines.
struct SiteDiff {
    std::vector<std::size_t> added;    // in the new site only
    std::vector<std::size_t> removed;  // in the old site only
    // (old, new): the same line whose own settings, device list or devices'
    // settings differ; it is set up again.
    std::vector<std::pair<std::size_t, std::size_t>> changed;
    // (old, new): left as it runs.
    std::vector<std::pair<std::size_t, std::size_t>> unchanged;
};

// Which line a line is across two sites: its port, or for a simulated line
// its name (else its place among the simulated lines).
std::string LineKey(const SiteConfig& site, std::size_t line);

// Whether two lines poll alike: the same port settings, timing, policy and
// devices in the same order with the same settings and settings texts.
bool SameLine(const SiteLine& before, const FileTexts& beforeTexts, const SiteLine& after,
              const FileTexts& afterTexts);

// The difference between the site that runs and the one read again.
SiteDiff DiffSites(const SiteConfig& before, const FileTexts& beforeTexts, const SiteConfig& after,
                   const FileTexts& afterTexts);

// The keys of the whole run, read only at the start, that the site read
// again gives otherwise: "site", "mqtt", "http" (but for the users file's
// text, which a reload reads again), "members", "commitInterval",
// "freeSpaceFloor", "modbusServer"; in that order.
std::vector<std::string> StartOnlyChanges(const SiteConfig& before, const SiteConfig& after);

// Whether two sites allow the same writes from the same channels.
bool SameWrites(const WriteSettings& before, const WriteSettings& after);

// The settings files the site's devices name, read through the bounded
// reader; throws tools::UsageError naming the file at fault.
FileTexts ReadSettingsTexts(const SiteConfig& site);

}  // namespace drvhost
