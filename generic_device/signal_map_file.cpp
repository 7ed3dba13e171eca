/*
 * Finds a device's signal map file, bounds its size, parses it as YAML or INI and merges the
 * entries into the caller's maps. LoadSignalMapFile drives these steps in that order; the file
 * extension picks both the parser and the kind of exception for an oversized file. The caller's
 * mutex covers the storing and the listing, not the file reading.
 */
#include "generic_device/signal_map_file.h"

#include <sys/stat.h>

#include <iostream>

#include <yaml-cpp/yaml.h>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace generic_device {

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void PrintSignals(const std::string& dataId, const SignalIdMap& signals) {
    std::cout << "AI " << dataId << std::endl;
    for (const auto& entry : signals) {
        std::cout << "first:" << entry.first << " second:" << entry.second.first
                  << " name:" << entry.second.second << std::endl;
    }
}

}  // namespace

std::vector<std::string> SignalMapCandidates(const std::string& dataId,
                                             const std::string& deviceType) {
    std::vector<std::string> paths;
    // For data id 7 and type X the order is ./ini/7.yaml, ./ini/7.ini, ./ini/X.yaml, ./ini/X.ini,
    // then the same four under ./ini/vizudu/.
    for (const std::string folder : {"./ini/", "./ini/vizudu/"}) {
        paths.insert(paths.end(), {folder + dataId + ".yaml", folder + dataId + ".ini",
                                   folder + deviceType + ".yaml", folder + deviceType + ".ini"});
    }
    return paths;
}

std::string FindSignalMapFile(const std::string& dataId, const std::string& deviceType) {
    for (const std::string& path : SignalMapCandidates(dataId, deviceType)) {
        // stat follows a symbolic link. A FIFO would block the reader forever
        // and a device such as /dev/zero never ends, so only regular files count.
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
    return {};
}

void CheckSignalMapFileSize(const std::string& path) {
    struct stat info {};
    // A failed stat passes silently here, which leaves the error to the parser that opens the file
    // next.
    if (stat(path.c_str(), &info) != 0 || info.st_size <= kLargestSignalMapFile) return;
    const std::string problem =
        "file is larger than " + std::to_string(kLargestSignalMapFile) + " bytes";
    if (EndsWith(path, ".yaml")) {
        throw YAML::Exception(YAML::Mark::null_mark(), problem + ": " + path);
    }
    throw boost::property_tree::ini_parser_error(problem, path, 0);
}

void LoadSignalMapFile(unsigned int dataId, const std::string& deviceType, std::mutex& mapsMutex,
                       SignalIdMap& signals, AlarmIdMap& alarms) {
    const std::string id = boost::lexical_cast<std::string>(dataId);
    const std::string path = FindSignalMapFile(id, deviceType);
    if (path.empty()) {
        std::cout << "data_id:" << id << " model:" << deviceType << " b ini not found" << std::endl;
    }
    std::cout << "parse ini/yaml filename:" << path << std::endl;
    // Finding no file is not an error: both maps keep what they had.
    if (path.empty()) return;

    CheckSignalMapFileSize(path);
    // Read the file before taking the lock: a cycle waits only for the update.
    if (EndsWith(path, ".yaml")) {
        const YAML::Node root = YAML::LoadFile(path);
        std::lock_guard<std::mutex> lock(mapsMutex);
        // Entries are assigned by key, so a reload replaces equal keys but keeps old ones the file
        // no longer has. If a value throws midway, the lock is released and the entries already
        // stored remain.
        StoreYamlSections(root, signals, alarms);
        // The listing walks the whole map, entries of earlier loads included.
        PrintSignals(id, signals);
    } else {
        boost::property_tree::ptree tree;
        boost::property_tree::read_ini(path, tree);
        std::lock_guard<std::mutex> lock(mapsMutex);
        StoreIniSections(tree, signals, alarms);
        PrintSignals(id, signals);
    }
}

}  // namespace generic_device
