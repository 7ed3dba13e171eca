#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

#include "generic_device/short_text.h"

namespace generic_device {

// Looks up members of a JSON object by name, for names that come in
// ascending byte order (the order of the object's keys): one pass along the
// object's members instead of a tree search per name. Every answer is the
// one the library's own lookup gives, and it takes over when the walk cannot
// answer (a name out of order, an absent name, a value that is not an
// object), so the walk only saves time.
// The object must not lose members while a walk is in use. Members the walk
// adds itself sort before the place it stands on, so the count of members
// still ahead stays true and stands in for a comparison with end() per step.
class MemberWalk {
public:
    explicit MemberWalk(Json::Value& object) : object_(object), walking_(object.isObject()) {
        if (walking_) {
            at_ = object.begin();
            ahead_ = object.size();
        }
    }

    // As object[name]: the member, added with a null value when absent.
    // `length` is that of the nul-terminated `name`.
    Json::Value& Demand(const char* name, std::size_t length) {
        return Seek(std::string_view(name, length)) ? Take() : object_[name];
    }
    Json::Value& Demand(const std::string& name) { return Seek(name) ? Take() : object_[name]; }

    // As object.find(): the member, or null when absent; adds nothing.
    const Json::Value* Find(const std::string& name) {
        if (Seek(name)) return &Take();
        return object_.find(name.data(), name.data() + name.size());
    }

private:
    // Moves past the members whose names sort before `name`; true when the
    // walk then stands on `name`. A walk mostly stands on the very name asked
    // for, so equality is tried first; texts are compared a word at a time.
    bool Seek(std::string_view name) {
        if (!walking_) return false;
        for (; ahead_ > 0; ++at_, --ahead_) {
            const char* keyEnd = nullptr;
            const char* key = at_.memberName(&keyEnd);
            const std::string_view current(key, static_cast<std::size_t>(keyEnd - key));
            if (SameText(current, name)) return true;
            if (CompareText(current, name) > 0) return false;
        }
        return false;
    }

    // The member the walk stands on; the walk moves on.
    Json::Value& Take() {
        Json::Value& member = *at_;
        ++at_;
        --ahead_;
        return member;
    }

    Json::Value& object_;
    bool walking_;
    Json::Value::iterator at_;
    Json::ArrayIndex ahead_ = 0;  // members from at_ to the end
};

}  // namespace generic_device
