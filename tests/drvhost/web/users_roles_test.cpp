// The users file's roles: each line's third field, viewer without one, and
// a role the file may not give refused with the file and line named.
#include <gtest/gtest.h>

#include <string>

#include "tests/drvhost/web/basic_credentials.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/login_gate.h"

namespace drvhost {
namespace {

TEST(UsersRoles, EachLineGivesItsUsersRole) {
    // A crypt hash has no colon in it, so it can stand as a field between colons.
    const std::string hash = HashOf("pw", "$5$", 1000);
    const struct {
        std::string line;
        Role role;
    } kCases[] = {
        {"ops:" + hash + ":operator", Role::kOperator},
        {"ops:" + hash + ":viewer", Role::kViewer},
        {"ops:" + hash, Role::kViewer},
        {"ops:" + hash + ":operator\r", Role::kOperator},
    };
    for (const auto& c : kCases) {
        const BasicAuth auth = BasicAuth::Read(c.line + "\n", "users");
        EXPECT_EQ(auth.RoleOf("ops"), c.role) << c.line;
        // The password still has to verify with a role behind it, which shows that the role was
        // split off the hash.
        EXPECT_TRUE(auth.Verify({"ops", "pw"})) << c.line;
        // An unknown name gets the lesser role and no exception.
        EXPECT_EQ(auth.RoleOf("nobody"), Role::kViewer);
    }
}

TEST(UsersRoles, AnUnknownRoleIsRefusedNamingTheFileAndLine) {
    const std::string hash = HashOf("pw", "$5$", 1000);
    // The first text has a good line before the bad one, so the number must be counted. A colon
    // with nothing after it is an empty role and refused, unlike a missing field. Case matters,
    // and all text after the second colon is the role, hence "operator:x".
    const struct {
        std::string text;
        const char* message;
    } kCases[] = {
        {"a:" + hash + "\nb:" + hash + ":admin\n",
         "users file /etc/u, line 2: the role \"admin\" is neither viewer nor operator"},
        {"a:" + hash + ":\n", "users file /etc/u, line 1: the role \"\" is neither viewer"},
        {"a:" + hash + ":Operator\n", "users file /etc/u, line 1: the role \"Operator\""},
        {"a:" + hash + ":operator:x\n", "users file /etc/u, line 1: the role \"operator:x\""},
        {"a:pw:operator\n", "users file /etc/u, line 1: the password must be a crypt hash"},
        // A long role is not quoted: it may be a hash pasted in the wrong place.
        {"a:" + hash + ":" + hash + "\n",
         "users file /etc/u, line 1: the role is neither viewer nor operator"},
    };
    for (const auto& c : kCases) {
        try {
            BasicAuth::Read(c.text, "/etc/u");
            // Reached only when Read accepted the text.
            ADD_FAILURE() << c.text;
        } catch (const tools::UsageError& error) {
            // Compares the beginning only, so a case may give just the part of the message it is
            // about.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

TEST(UsersRoles, TheGateSaysWhoWasLetIn) {
    const std::string hash = HashOf("pw", "$5$", 1000);
    // The clock stands still at zero, so no time passes between the three logins. The second user
    // has no role field and so is a viewer.
    LoginGate gate(BasicAuth::Read("ops:" + hash + ":operator\neve:" + hash + "\n", "users"),
                   [] { return std::int64_t{0}; });
    const auto admitted = [&](const std::string& credentials) {
        HttpRequest request;
        request.headers["authorization"] = BasicHeader(credentials);
        LoginGate::Admitted who;
        // A marker that shows whether Refuse wrote to the result.
        who.user = "untouched";
        // Refuse returns a value when it turns the request away and none when it lets it in.
        const bool refused = gate.Refuse(request, "127.0.0.1", &who).has_value();
        return std::make_pair(refused, who);
    };
    const auto ops = admitted("ops:pw");
    EXPECT_FALSE(ops.first);
    EXPECT_EQ(ops.second.user, "ops");
    EXPECT_EQ(ops.second.role, Role::kOperator);
    const auto eve = admitted("eve:pw");
    EXPECT_FALSE(eve.first);
    EXPECT_EQ(eve.second.user, "eve");
    EXPECT_EQ(eve.second.role, Role::kViewer);
    const auto wrong = admitted("ops:nope");
    EXPECT_TRUE(wrong.first);
    // A refused login leaves the caller's result as it was, even though the user name exists.
    EXPECT_EQ(wrong.second.user, "untouched");
}

}  // namespace
}  // namespace drvhost
