// The users file of basic authentication and the Authorization header, from
// any bytes. The hash seam returns the setting it is given, so no input
// costs a real hash. Checked: a file is taken or refused with one line that
// names it and never quotes a hash (its length bounded whatever the input);
// a taken file's users all have a method and cost the file takes, and its
// dummy is made once, from a hash of the highest cost; a header's user and
// password never hold a NUL.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/web/basic_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int made = 0;
    const auto seam = [&made](const std::string&, const std::string& setting) {
        ++made;
        return std::optional<std::string>(setting);
    };
    try {
        const drvhost::BasicAuth auth = drvhost::BasicAuth::Read(text, "f", seam);
        fuzz::Check(made == 1, "the dummy made other than once");
        const auto dummyCost = drvhost::HashCost(auth.DummyHash());
        fuzz::Check(dummyCost.has_value(), "a dummy of a method the file does not take");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.front() == '#') continue;
            // USER:HASH or USER:HASH:ROLE; a hash holds no colon.
            std::string hash = line.substr(line.find(':') + 1);
            hash.resize(std::min(hash.find(':'), hash.size()));
            const auto cost = drvhost::HashCost(hash);
            fuzz::Check(cost.has_value(), "a user taken with a hash the file does not take");
            fuzz::Check(*cost <= *dummyCost, "a user costlier than the dummy");
        }
    } catch (const tools::UsageError& error) {
        const std::string message = error.what();
        fuzz::Check(message.rfind("users file f", 0) == 0, "a refusal not naming the file");
        fuzz::Check(message.size() < 300, "a refusal that quotes the file");
    }
    const auto credentials = drvhost::BasicAuth::Parse(text);
    if (credentials) {
        fuzz::Check(credentials->user.find('\0') == std::string::npos, "a user with a NUL");
        fuzz::Check(credentials->password.find('\0') == std::string::npos, "a password with a NUL");
    }
    return 0;
}
