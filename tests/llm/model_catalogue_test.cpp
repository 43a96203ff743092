/*
 * Tests how .gguf models are catalogued. catalogueFromListing runs on made-up folder listings, and
 * scanModelsFolder on real temporary folders. Each entry's Name is its File with the final
 * extension removed. The extension match ignores case, folders are dropped, and entries are sorted
 * in byte order. Every entry from one scan shares a single list of context sizes.
 */
#include "llm/model_catalogue.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tamberlo {
namespace {

struct CatalogueCase {
    const char* what;
    // Each entry is a name and a flag that is true for a folder.
    std::vector<platform::FolderEntry> listing;
    std::vector<std::pair<std::string, std::string>> expected;  // Name, File in catalogue order
};

TEST(ModelCatalogueTest, ListingRules) {
    // A file named just ".gguf" gives an empty Name. Byte order puts 'A' and 'B' before 'b', and
    // puts UTF-8 lead bytes after all of ASCII.
    const CatalogueCase cases[] = {
        {"extension case is ignored, name keeps its case", {{"model.GGUF", false}}, {{"model", "model.GGUF"}}},
        {"mixed-case extension", {{"Mixed.GgUf", false}}, {{"Mixed", "Mixed.GgUf"}}},
        {"a name that is only the extension", {{".gguf", false}}, {{"", ".gguf"}}},
        {"other extensions and none are left out", {{"model.gguf.bak", false}, {"model", false}, {"a.txt", false}}, {}},
        {"folders are left out", {{"x.gguf", true}, {"y.gguf", false}}, {{"y", "y.gguf"}}},
        {"byte order: upper case first", {{"b.gguf", false}, {"A.gguf", false}, {"B.gguf", false}},
         {{"A", "A.gguf"}, {"B", "B.gguf"}, {"b", "b.gguf"}}},
        {"only the last dot counts", {{"q4.k.m.gguf", false}}, {{"q4.k.m", "q4.k.m.gguf"}}},
        {"non-ASCII sorts after ASCII by bytes", {{"\xC3\xA9t\xC3\xA9.gguf", false}, {"z.gguf", false}},
         {{"z", "z.gguf"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9.gguf"}}},
    };
    for (const auto& c : cases) {
        auto models = catalogueFromListing(c.listing);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& m : models) got.emplace_back(m.Name, m.File);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(ModelCatalogueTest, EveryEntryOffersTheSameEightSizes) {
    auto models = catalogueFromListing({{"one.gguf", false}, {"two.gguf", false}});
    ASSERT_EQ(models.size(), 2u);
    const std::vector<std::int64_t> sizes{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    EXPECT_EQ(*models[0].ContextSizes, sizes);
    // Compares the pointers themselves, so both entries must point at the same list.
    EXPECT_EQ(models[0].ContextSizes, models[1].ContextSizes) << "one list per scan, shared";
    EXPECT_EQ(*catalogueFromListing({{"single.gguf", false}})[0].ContextSizes, sizes);
}

TEST(ModelCatalogueTest, ScanningARealFolder) {
    test::TempDir dir;
    auto models = dir / "models";
    test::writeFile(models / "b.gguf", "x");
    test::writeFile(models / "A.gguf", "x");
    // The nested c.gguf and the folder named d.gguf must both be left out, which leaves A.gguf and
    // b.gguf in byte order.
    test::writeFile(models / "sub" / "c.gguf", "x");
    std::filesystem::create_directories(models / "d.gguf");
    auto scanned = scanModelsFolder(models);
    ASSERT_TRUE(scanned) << scanned.error().text;
    ASSERT_EQ(scanned->size(), 2u) << "subfolders are not entered";
    EXPECT_EQ((*scanned)[0].File, "A.gguf");
    EXPECT_EQ((*scanned)[1].File, "b.gguf");
}

TEST(ModelCatalogueTest, FailuresCarryTheirTexts) {
    test::TempDir dir;
    auto empty = dir / "models";
    std::filesystem::create_directories(empty);
    test::writeFile(empty / "readme.txt", "x");
    auto none = scanModelsFolder(empty);
    ASSERT_FALSE(none);
    // A folder holding no .gguf file fails with this exact text: the message, a newline and the
    // path.
    EXPECT_EQ(none.error().text, "Cannot find any .gguf models in:\n" + empty.string());

    auto file = dir / "file";
    test::writeFile(file, "x");
    // A path that is a file fails too. Its text must name the path, but it must not be the
    // no-models message.
    auto notFolder = scanModelsFolder(file);
    ASSERT_FALSE(notFolder);
    EXPECT_NE(notFolder.error().text.find(file.string()), std::string::npos) << "names the folder";
    EXPECT_EQ(notFolder.error().text.find("Cannot find any"), std::string::npos);
}

}  // namespace
}  // namespace tamberlo
