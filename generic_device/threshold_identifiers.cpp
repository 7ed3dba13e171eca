/*
 * Prints a diagnostic line for each threshold setting that is an object, joining three identifier
 * members with the level and value held under the same name.
 */
#include "generic_device/threshold_identifiers.h"

#include <iostream>

namespace generic_device {

namespace {

// Appends the member's text and ";", or reports it missing and appends ";".
void AppendIdentifier(const Json::Value& entry, const char* key, unsigned int dataId,
                      std::string& text) {
    // On a const value, operator[] gives a shared null for an absent member instead of adding one,
    // so absent and explicit null look the same here.
    const Json::Value& member = entry[key];
    if (member.isNull()) {
        std::cout << dataId << " " << key << " is missing" << std::endl;
    } else {
        text += member.asString();
    }
    // Written even for a missing member, so positions hold: A, missing, C gives "A;;C;".
    text += ';';
}

}  // namespace

void PrintThresholdIdentifiers(const Json::Value& settings, unsigned int dataId,
                               std::map<std::string, int>& levels,
                               std::map<std::string, float>& values) {
    std::cout << "here 1" << std::endl;
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (thresholds.isNull()) return;
    std::cout << "here 2" << std::endl;
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const std::string name = it.key().asString();
        std::cout << "here " << name << std::endl;
        // Looked up by name, so an array fails here as the JSON library does.
        const Json::Value& entry = thresholds[name];
        if (!entry.isObject()) continue;
        std::string identifiers;
        AppendIdentifier(entry, "NMAlarmID", dataId, identifiers);
        AppendIdentifier(entry, "ID", dataId, identifiers);
        AppendIdentifier(entry, "SignalNumber", dataId, identifiers);
        // operator[] inserts a zero for a name the map lacks, so printing can add entries to both
        // maps.
        std::cout << "mobile:" << name << ":" << identifiers << " level:" << levels[name]
                  << " value:" << values[name] << std::endl;
    }
}

}  // namespace generic_device
