/*
 * Declares the root of the device hierarchy, through which a host drives a device without knowing
 * its class. A few operations have inline bodies that return stored fields, while the pure ones
 * force each concrete device or a layer between to supply the behaviour.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/host_types.h"

// A forward declaration is enough, as InitV takes only a pointer, and SMDVDevice itself derives
// from the class below.
class SMDVDevice;

// Root device interface. Virtual operations in slot order.
class VDeviceInterface {
public:
    virtual double Get_Value(unsigned int id, const std::string& name) const;
    // Forwards by virtual dispatch, so overriding the pointer form serves both. Declaring just one
    // of them in a derived class hides the other name there.
    virtual bool LoadFromCache(const std::string& image) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                             static_cast<int>(image.size()));
    }
    virtual bool LoadFromCache(const unsigned char* image, int length);
    virtual unsigned int DataId() const { return dataId_; }
    virtual const std::string& DeviceType() const { return deviceType_; }
    virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                                int& outLen) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return useControllerDb_; }
    // The destructor takes its place in the table here, between UseControllerDb and Reset, so it
    // must not be moved to the top.
    virtual ~VDeviceInterface();
    virtual void Reset() = 0;
    virtual bool InitV(SMDVDevice* parent, unsigned int dataId, const Json::Value& config) = 0;
    virtual bool Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
                      const Json::Value& config) = 0;
    virtual bool InitSetting(const Json::Value& settings) = 0;
    virtual bool IsSupportDevice(const std::string& deviceType) const = 0;
    virtual std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int index) = 0;
    virtual std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() = 0;

protected:
    VDeviceInterface();

    // The device type text, which a device sets: the contract names it by
    // role and accessor only.
    std::string deviceType_;

private:
    // Reached through their accessors only.
    unsigned int dataId_;
    // Private, yet still part of the object's size and layout for every derived class.
    bool useControllerDb_;
};
