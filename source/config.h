// Small named settings stores: one JSON object per file, at user level
// ($HOME/.config/<name>/.config) or machine level (/opt/<name>/.config).
// Every call reads the file afresh; every change rewrites it whole, one
// process at a time (config.cpp states the rules).
#pragma once

#include <string>
#include <vector>

namespace velkor {

enum CONFIG_LEVEL : int {
    CONFIG_USER = 0,
    CONFIG_SYSTEM = 1,
};

// A product's store name: its maker's folder name, "/" and the product's
// name ("Velkoria, Inc" and "orbitone DXQ" give "Velkor/orbitone DXQ").
std::string productStoreName(const std::string& vendor, const std::string& product);

// The store's file path; "" at user level when there is no home folder.
std::string getJSONPath(const std::string& name, CONFIG_LEVEL level);

// out is written only on success.
bool getConfigInt(const std::string& name, const std::string& key, int& out, CONFIG_LEVEL level);
bool getConfigString(const std::string& name, const std::string& key, std::string& out, CONFIG_LEVEL level);

bool setConfigInt(const std::string& name, const std::string& key, int value, CONFIG_LEVEL level);
bool setConfigString(const std::string& name, const std::string& key, const std::string& value,
                     CONFIG_LEVEL level);

bool removeConfigKey(const std::string& name, const std::string& key, CONFIG_LEVEL level);

// Appends the member names (object), indexes (array), one "" (scalar) or
// nothing (null or absent) of the member key.
bool listConfigKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys,
                    CONFIG_LEVEL level);
// System level first, then the user-level names not listed yet.
bool listConfigKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys);
// Only a single key name is supported.
bool listConfigKeys(const std::string& name, const std::vector<std::string>& keyNames,
                    std::vector<std::string>& keys, CONFIG_LEVEL level);
bool listConfigStringKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys,
                          CONFIG_LEVEL level);

// Key-path forms: one member name per level of nested objects.
bool getConfigString(const std::string& name, const std::vector<std::string>& keyPath, std::string& out,
                     CONFIG_LEVEL level);
bool setConfigString(const std::string& name, const std::vector<std::string>& keyPath, const std::string& value,
                     CONFIG_LEVEL level);

// Tests only: the folder that holds the system-level stores (default "/opt/").
void setSystemConfigRootForTests(const std::string& root);

} // namespace velkor
