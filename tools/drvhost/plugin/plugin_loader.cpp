/*
 * Opens a plug-in library, fetches its providers and has the first of them create devices. The
 * constructor either ends with at least one provider, the first not null, or throws with the
 * library closed again, so CreateDevice can use the front provider without checking.
 */
#include "tools/drvhost/plugin/plugin_loader.h"

#include <dlfcn.h>

#include "tools/common/command_line.h"
#include "tools/drvhost/plugin/elf_shortfall.h"

namespace drvhost {

LoadedPlugin::LoadedPlugin(const std::string& path) : path_(path) {
    const std::string shortfall = ElfShortfall(path);
    if (!shortfall.empty())
        throw tools::UsageError("cannot load plug-in " + path + ": " + shortfall);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw tools::UsageError("cannot load plug-in " + path + ": " +
                                (reason != nullptr ? reason : "unknown reason"));
    }
    auto getProviders = reinterpret_cast<GetProvidersFunction>(dlsym(handle_, kGetProvidersSymbol));
    if (getProviders == nullptr) {
        // The destructor does not run for an object whose constructor throws, so each failure
        // after dlopen closes the handle itself.
        dlclose(handle_);
        throw tools::UsageError("plug-in " + path + " has no " + kGetProvidersSymbol);
    }
    providers_ = getProviders();
    if (providers_.empty() || providers_.front() == nullptr) {
        // The providers go before dlclose, since destroying them afterwards would run code that is
        // no longer mapped.
        providers_.clear();
        dlclose(handle_);
        throw tools::UsageError("plug-in " + path + " offers no provider");
    }
}

LoadedPlugin::~LoadedPlugin() {
    providers_.clear();  // their code lives in the plug-in
    dlclose(handle_);
}

DevicePtr LoadedPlugin::CreateDevice() {
    DevicePtr device(providers_.front()->create());
    if (device == nullptr) throw tools::UsageError("plug-in " + path_ + " created no device");
    return device;
}

}  // namespace drvhost
