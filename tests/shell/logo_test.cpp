// The committed images are what the shell writes and the web service serves: check their structure, so a
// regeneration with another tool (which would store the icon as PNG, or give the logo alpha) is caught.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/assets.h"
#include "support/test_support.h"

namespace tamberlo {

namespace {

std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(LogoTest, IconIsOneUncompressed256PixelImageWithItsMask) {
    const unsigned char* ico = assets::logo_ico_data;
    ASSERT_EQ(assets::logo_ico_size, 270398u);
    // ICONDIR: reserved, type 1 (icon), one image.
    EXPECT_EQ(le(ico, 2), 0u);
    EXPECT_EQ(le(ico + 2, 2), 1u);
    EXPECT_EQ(le(ico + 4, 2), 1u);
    // ICONDIRENTRY: 0 stands for 256; one plane, 32 bits; the image follows the directory.
    const unsigned char* entry = ico + 6;
    EXPECT_EQ(entry[0], 0);
    EXPECT_EQ(entry[1], 0);
    EXPECT_EQ(le(entry + 4, 2), 1u);
    EXPECT_EQ(le(entry + 6, 2), 32u);
    EXPECT_EQ(le(entry + 8, 4), 270398u - 22u);
    ASSERT_EQ(le(entry + 12, 4), 22u);
    // A DIB, not a PNG: BITMAPINFOHEADER with the height doubled for the AND mask, no compression.
    const unsigned char* dib = ico + 22;
    EXPECT_EQ(le(dib, 4), 40u);
    EXPECT_EQ(le(dib + 4, 4), 256u);
    EXPECT_EQ(le(dib + 8, 4), 512u);
    EXPECT_EQ(le(dib + 12, 2), 1u);
    EXPECT_EQ(le(dib + 14, 2), 32u);
    EXPECT_EQ(le(dib + 16, 4), 0u);

    // The mask marks exactly the fully transparent pixels, and the picture is not empty.
    const unsigned char* pixels = dib + 40;
    const unsigned char* mask = pixels + 256 * 256 * 4;
    int opaque = 0, transparent = 0;
    for (int row = 0; row < 256; ++row) {
        for (int x = 0; x < 256; ++x) {
            unsigned alpha = pixels[(row * 256 + x) * 4 + 3];
            bool masked = (mask[row * 32 + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(masked, alpha == 0) << "row " << row << ", column " << x;
            opaque += alpha == 255;
            transparent += alpha == 0;
        }
    }
    EXPECT_GT(opaque, 256 * 256 / 2);
    EXPECT_GT(transparent, 0) << "the corners are cut round";
}

TEST(LogoTest, PngIs1254SquareRgbWithoutAlpha) {
    const unsigned char* png = assets::logo_png_data;
    ASSERT_GT(assets::logo_png_size, 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png + 12), 4), "IHDR");
    EXPECT_EQ(be32(png + 16), 1254u);
    EXPECT_EQ(be32(png + 20), 1254u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";
}

#ifdef _WIN32
// The executable carries the same icon as icon group 1.
TEST(LogoTest, ExecutableIconGroupOneHoldsTheEmbeddedIcon) {
    std::filesystem::path exe = test::buildPath(TAMBERLO_EXE);
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << exe;
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    auto* dir = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, group)));
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(le(dir + 4, 2), 1u) << "one image";
    // GRPICONDIRENTRY: the image's resource id sits where the file's entry has its offset.
    unsigned id = le(dir + 6 + 12, 2);
    HRSRC image = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr);
    DWORD size = ::SizeofResource(module, image);
    auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, image)));
    ASSERT_EQ(size, assets::logo_ico_size - 22);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes), size), assets::logoIco().substr(22));
    ::FreeLibrary(module);
}
#endif

}  // namespace
}  // namespace tamberlo
