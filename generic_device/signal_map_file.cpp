#include "generic_device/signal_map_file.h"

#include <unistd.h>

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
    for (const std::string folder : {"./ini/", "./ini/vizudu/"}) {
        paths.insert(paths.end(), {folder + dataId + ".yaml", folder + dataId + ".ini",
                                   folder + deviceType + ".yaml", folder + deviceType + ".ini"});
    }
    return paths;
}

std::string FindSignalMapFile(const std::string& dataId, const std::string& deviceType) {
    for (const std::string& path : SignalMapCandidates(dataId, deviceType)) {
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return {};
}

void LoadSignalMapFile(unsigned int dataId, const std::string& deviceType, std::mutex& mapsMutex,
                       SignalIdMap& signals, AlarmIdMap& alarms) {
    const std::string id = boost::lexical_cast<std::string>(dataId);
    const std::string path = FindSignalMapFile(id, deviceType);
    if (path.empty()) {
        std::cout << "data_id:" << id << " model:" << deviceType << " b ini not found" << std::endl;
    }
    std::cout << "parse ini/yaml filename:" << path << std::endl;
    if (path.empty()) return;

    // Read the file before taking the lock: a cycle waits only for the update.
    if (EndsWith(path, ".yaml")) {
        const YAML::Node root = YAML::LoadFile(path);
        std::lock_guard<std::mutex> lock(mapsMutex);
        StoreYamlSections(root, signals, alarms);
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
