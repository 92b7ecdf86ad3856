// Paths derived by the transfer run. Test paths are written with '/' and
// turned into the platform's separator.
#include <gtest/gtest.h>

#include <string>

#include "patients/transfer_paths.h"

namespace {

std::string P(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = platform::kPathSep;
    return path;
}

TEST(TransferPaths, SourceBaseDropsAFolderWhoseNameBeginsWithDATAS)
{
    struct Case {
        const char* source;
        const char* base;
    } cases[] = {
        {"C:/TAVROW/DATAS/CLIENTS.DAT", "C:/TAVROW/"},
        {"C:/TAVROW/CLIENTS.DAT", "C:/TAVROW/"},
        {"C:/TAVROW/DATAS2/CLIENTS.DAT", "C:/TAVROW/"},
        {"C:/TAVROW/DATASAVE/CLIENTS.DAT", "C:/TAVROW/"},
        {"C:/TAVROW/datas/CLIENTS.DAT", "C:/TAVROW/datas/"},  // case-sensitive
        {"C:/TAVROW/DATA/CLIENTS.DAT", "C:/TAVROW/DATA/"},
        {"/DATAS/CLIENTS.DAT", "/"},
        {"DATAS/CLIENTS.DAT", ""},
        {"CLIENTS.DAT", ""},  // no separator: the current folder
        {"/CLIENTS.DAT", "/"},
    };
    for (const Case& c : cases) {
        PathText base;
        EXPECT_TRUE(DeriveSourceBase(P(c.source).c_str(), base));
        EXPECT_EQ(std::string(base), P(c.base)) << c.source;
    }
}

TEST(TransferPaths, TargetDirectoryKeepsItsSeparator)
{
    PathText dir;
    EXPECT_TRUE(DeriveTargetDirectory(P("C:/KX/PATIENTS.DBF").c_str(), dir));
    EXPECT_EQ(std::string(dir), P("C:/KX/"));
    EXPECT_TRUE(DeriveTargetDirectory("PATIENTS.TXT", dir));
    EXPECT_EQ(std::string(dir), "");
}

TEST(TransferPaths, PathsPastTheLimitAreRefusedNotCut)
{
    std::string longest = P("/" + std::string(254, 'a') + "/X.TXT");  // 261 characters
    PathText out;
    EXPECT_FALSE(DeriveSourceBase(longest.c_str(), out));
    EXPECT_FALSE(DeriveTargetDirectory(longest.c_str(), out));
    EXPECT_STREQ(out, "");

    std::string fits(259, 'b');
    EXPECT_TRUE(FormatPath(out, "%s", fits.c_str()));
    EXPECT_EQ(std::string(out), fits);
    EXPECT_FALSE(FormatPath(out, "%s%c", fits.c_str(), 'c'));
    EXPECT_STREQ(out, "");
}

TEST(TransferPaths, PatientFoldersOfTheExamplePatient)
{
    PatientFolders f;
    ASSERT_EQ(DerivePatientFolders(P("C:/TAVROW/").c_str(), P("C:/KX/").c_str(), "D0000123", "123", &f),
              PatientFoldersStatus::Ok);
    EXPECT_EQ(std::string(f.letterFolder), P("C:/KX/D.ZKR"));
    EXPECT_EQ(std::string(f.imageFolder), P("C:/KX/D.ZKR/D0000123"));
    EXPECT_EQ(std::string(f.xraySource), P("C:/TAVROW/Xray/123"));
    EXPECT_EQ(std::string(f.imageSource), P("C:/TAVROW/Image/123"));
}

TEST(TransferPaths, CodesNoFolderCanStartWithAndOverlongPathsAreRefused)
{
    PatientFolders f;
    for (const char* code : {"", "/0000001", "\\0000001", "*0000001", ":0000001", "\x01" "0000001"})
        EXPECT_EQ(DerivePatientFolders("", "", code, "1", &f), PatientFoldersStatus::UnusableCode) << code;
    for (const char* code : {"'0000001", "20000001", "\xC9" "0000001", "d0000-12"})
        EXPECT_EQ(DerivePatientFolders("", "", code, "1", &f), PatientFoldersStatus::Ok) << code;

    // 246 + "D.ZKR" + separator + 8 = 260 characters: one too many.
    std::string target = P(std::string(245, 't') + "/");
    EXPECT_EQ(DerivePatientFolders("", target.c_str(), "D0000123", "123", &f), PatientFoldersStatus::TooLong);
    std::string shorter = P(std::string(244, 't') + "/");
    EXPECT_EQ(DerivePatientFolders("", shorter.c_str(), "D0000123", "123", &f), PatientFoldersStatus::Ok);
    std::string source = P(std::string(246, 's') + "/");  // + "Image" + separator + 7 = 260
    EXPECT_EQ(DerivePatientFolders(source.c_str(), "", "D0000123", "1234567", &f), PatientFoldersStatus::TooLong);
}

}  // namespace
