// The version resource of both programs, read back by Windows' own version
// API, as Explorer's Properties shows it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/gui/gui_driver.h"
#include "tkx_version.h"

namespace {

// One string of the French, code page 1252 block; "" when it is missing.
std::string VersionString(const std::vector<char>& info, const char* name)
{
    char* value = nullptr;
    UINT length = 0;
    std::string key = std::string("\\StringFileInfo\\040C04E4\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "";
    return std::string(value);
}

TEST(VersionResource, BothProgramsCarryProductVersionAndFrenchDescription)
{
    const struct {
        std::string path;
        const char* fileName;
        const char* description;
    } programs[] = {
        {gui::ExeFolder() + "TavroKX.exe", "TavroKX.exe",
         "Passerelle Tavro -> KX : transfert des patients et des images de Tavro Pellumar vers Kalvor"},
        {gui::ExeFolder() + "console\\tavrokx.exe", "tavrokx.exe",
         "Passerelle Tavro -> KX en ligne de commande : transfert sans fen\xEAtre"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.path);
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(p.path.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(p.path.c_str(), 0, size, info.data()));

        EXPECT_EQ(VersionString(info, "ProductName"), "Passerelle Tavro -> KX");
        EXPECT_EQ(VersionString(info, "ProductVersion"), TKX_VERSION_TEXT);
        EXPECT_EQ(VersionString(info, "FileVersion"), TKX_VERSION_TEXT);
        EXPECT_EQ(VersionString(info, "FileDescription"), p.description);
        EXPECT_EQ(VersionString(info, "OriginalFilename"), p.fileName);

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        const WORD numbers[] = {TKX_VERSION_NUMBERS};
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(numbers[1], numbers[0]));
        EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(numbers[3], numbers[2]));
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    }
}

}  // namespace
