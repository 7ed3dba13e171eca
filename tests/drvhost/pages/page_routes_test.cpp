// Pages: each path to its compiled-in page or asset, nothing else.
#include <gtest/gtest.h>

#include "tools/drvhost/pages/asset_table.h"
#include "tools/drvhost/pages/page_routes.h"

namespace {

// Checks which paths lead to a page or asset compiled into drvhost, by calling the routing
// functions directly with no server running. A table of paths drives one test body: a case without
// a content type expects no page at all, the others expect status 200, the right type and a text
// from the body. Two further tests look up each entry of the embedded asset table by its own path,
// and ask which page paths accept a query.
struct PageCase {
    const char* path;
    const char* contentType;  // nullptr: not a page
    const char* holds;        // a text the body holds
};

class PageAtCase : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageAtCase, ServesTheRightPageOrNone) {
    const PageCase& c = GetParam();
    const auto page = drvhost::PageAt(c.path);
    if (c.contentType == nullptr) {
        EXPECT_FALSE(page.has_value()) << c.path;
        return;
    }
    // ASSERT, not EXPECT: the lines below dereference the optional, so an empty one has to end the
    // case here.
    ASSERT_TRUE(page.has_value()) << c.path;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->contentType, c.contentType);
    EXPECT_NE(page->body.find(c.holds), std::string::npos) << c.path;
}

// 4294967295 is the largest 32-bit unsigned number and is served as an id; 12345678901 is beyond
// that range and gets no page.
INSTANTIATE_TEST_SUITE_P(
    Paths, PageAtCase,
    ::testing::Values(
        PageCase{"/", "text/html; charset=utf-8", "/assets/site.js"},
        PageCase{"/device/101", "text/html; charset=utf-8", "/assets/device.js"},
        PageCase{"/history/4294967295", "text/html; charset=utf-8", "/assets/history.js"},
        PageCase{"/alarms", "text/html; charset=utf-8", "/assets/alarms.js"},
        PageCase{"/assets/style.css", "text/css; charset=utf-8", "body"},
        PageCase{"/assets/common.js", "text/javascript; charset=utf-8", "getJson"},
        PageCase{"/assets/chart.min.js", "text/javascript; charset=utf-8", "Chart.js v3."},
        PageCase{"/device/", nullptr, ""}, PageCase{"/device/x1", nullptr, ""},
        PageCase{"/device/12345678901", nullptr, ""}, PageCase{"/device/1/more", nullptr, ""},
        PageCase{"/history", nullptr, ""}, PageCase{"/assets/", nullptr, ""},
        PageCase{"/assets/missing.js", nullptr, ""}, PageCase{"/site.html", nullptr, ""},
        PageCase{"/alarms/", nullptr, ""}));

TEST(AssetTable, EveryAssetIsWholeAndTyped) {
    // With an empty table the loop below would check nothing and still pass.
    ASSERT_GT(drvhost::kEmbeddedAssetCount, 0u);
    for (std::size_t i = 0; i < drvhost::kEmbeddedAssetCount; ++i) {
        const auto& embedded = drvhost::kEmbeddedAssets[i];
        const auto asset = drvhost::FindAsset(embedded.path);
        ASSERT_TRUE(asset.has_value()) << embedded.path;
        EXPECT_EQ(asset->body.size(), embedded.size) << embedded.path;
        EXPECT_GT(asset->body.size(), 0u) << embedded.path;
        // Text assets carry no NUL: the table's bytes are the file's, no more.
        EXPECT_EQ(asset->body.find('\0'), std::string::npos) << embedded.path;
        EXPECT_STRNE(asset->contentType, "application/octet-stream") << embedded.path;
    }
}

// The function is asked with the path alone, before any question mark.
TEST(PageTakesQuery, OnlyThePagesWhoseScriptsReadOne) {
    EXPECT_TRUE(drvhost::PageTakesQuery("/alarms"));
    EXPECT_TRUE(drvhost::PageTakesQuery("/history/7"));
    EXPECT_FALSE(drvhost::PageTakesQuery("/"));
    EXPECT_FALSE(drvhost::PageTakesQuery("/device/7"));
    EXPECT_FALSE(drvhost::PageTakesQuery("/assets/site.js"));
}

}  // namespace
