/*
 * Defines both destructors out of line, which anchors the classes' virtual tables here.
 */
#include "host/provider.h"

Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;
