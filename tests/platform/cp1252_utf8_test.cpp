// Windows-1252 and UTF-8: the conversions themselves, and on POSIX systems
// the names the backend writes and reads through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/cp1252_utf8.h"
#include "platform/platform.h"

namespace {

using platform::Cp1252ToUtf8;
using platform::Utf8ToCp1252;

std::string EveryByte()
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    return all;
}

TEST(Cp1252Utf8, MatchesPythonsCodePageTableBothWays)
{
#ifdef _WIN32
    GTEST_SKIP() << "the reference table comes from the build machine's python3";
#endif
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python))
        GTEST_SKIP() << "needs python3 for the reference table";
    // Python's codec leaves the five unassigned bytes undefined; they keep
    // their own code point, as the Windows conversion does.
    std::string out = (std::filesystem::current_path() / "cp1252_expected").string();
    std::string command = std::string(python) +
                          " -c \"import sys; sys.stdout.buffer.write(''.join(bytes([b]).decode('cp1252', "
                          "errors='ignore') or chr(b) for b in range(1, 256)).encode('utf-8'))\" > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();

    std::string all = EveryByte();
    EXPECT_EQ(Cp1252ToUtf8(all.c_str()), expected.str());
    std::string back;
    EXPECT_TRUE(Utf8ToCp1252(expected.str().c_str(), &back));
    EXPECT_EQ(back, all);
}

TEST(Cp1252Utf8, RefusesWhatTheCodePageCannotHold)
{
    const struct {
        const char* utf8;
        const char* withMarks;  // each refused byte or character as '?'
    } cases[] = {
        {"\xC4\x80", "?"},                 // U+0100: no byte for it
        {"\xE6\x97\xA5\xE6\x9C\xAC.tif", "??.tif"},  // two CJK characters
        {"\xF0\x9F\x98\x80", "?"},         // outside the basic plane
        {"\xC2\x80", "?"},                 // U+0080: 0x80 stands for the euro sign
        {"a\xFF" "b", "a?b"},              // a byte never found in UTF-8
        {"\xC3", "?"},                     // cut before its continuation byte
        {"\xC3(", "?("},
        {"\x80", "?"},                     // a continuation byte alone
        {"\xC0\xAF", "??"},                // overlong '/'
        {"\xED\xA0\x80", "???"},           // a surrogate
        {"\xC9" "ric", "?ric"},            // Windows-1252 bytes are not UTF-8
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_FALSE(Utf8ToCp1252(c.utf8, &out)) << c.withMarks;
        EXPECT_FALSE(Utf8ToCp1252(c.utf8, &out, '?')) << c.withMarks;
        EXPECT_EQ(out, c.withMarks);
    }
    std::string out;
    EXPECT_TRUE(Utf8ToCp1252("\xC3\x89ric \xE2\x82\xAC \xC2\x81", &out));
    EXPECT_EQ(out, "\xC9ric \x80 \x81");
}

#ifndef _WIN32
// The backend's names on disk are UTF-8, the program's names Windows-1252.
TEST(Cp1252Names, FoldersAndFilesAreUtf8OnDiskAndWindows1252InTheProgram)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::current_path() / "scratch_cp1252_names";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = dir.string() + "/";
    auto& os = platform::Current();

    ASSERT_TRUE(os.CreateDirectory((base + "\xC9.ZKR").c_str()));
    EXPECT_TRUE(fs::is_directory(base + "\xC3\x89.ZKR"));
    EXPECT_FALSE(fs::exists(base + "\xC9.ZKR"));
    EXPECT_TRUE(os.Exists((base + "\xC9.ZKR").c_str()));

    std::FILE* f = os.OpenStream((base + "\xC9.ZKR/Clich\xE9 \x80.tif").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(base + "\xC3\x89.ZKR/Clich\xC3\xA9 \xE2\x82\xAC.tif"));

    // Names the code page cannot hold come back marked, and do not open.
    std::ofstream(base + "\xC3\x89.ZKR/\xE6\x97\xA5\xE6\x9C\xAC.tif") << "x";
    std::ofstream(base + "\xC3\x89.ZKR/\xFF.tif") << "x";
    std::multiset<std::string> names;
    platform::FindData fd;
    platform::FindSearch* s = os.FindFirst((base + "\xC9.ZKR/*.tif").c_str(), &fd);
    ASSERT_NE(s, nullptr);
    do
        names.insert(fd.name);
    while (os.FindNext(s, &fd));
    os.FindClose(s);
    EXPECT_EQ(names, (std::multiset<std::string>{"Clich\xE9 \x80.tif", "??.tif", "?.tif"}));
    EXPECT_EQ(os.Open((base + "\xC9.ZKR/??.tif").c_str(), platform::OpenMode::ReadExisting), platform::kInvalidHandle);
    EXPECT_EQ(os.Open((base + "\xC9.ZKR/?.tif").c_str(), platform::OpenMode::ReadExisting), platform::kInvalidHandle);

    platform::FileHandle h = os.Open((base + "\xC9.ZKR/CLICH\xE9 \x80.TIF").c_str(), platform::OpenMode::ReadExisting);
    ASSERT_NE(h, platform::kInvalidHandle);  // other case, same name
    os.Close(h);
    EXPECT_TRUE(os.Remove((base + "\xC9.ZKR/Clich\xE9 \x80.tif").c_str()));
    EXPECT_FALSE(fs::exists(base + "\xC3\x89.ZKR/Clich\xC3\xA9 \xE2\x82\xAC.tif"));

    std::string path;
    EXPECT_TRUE(platform::CommandLinePath("/data/\xC3\x89ric/CLIENTS.DAT", &path));
    EXPECT_EQ(path, "/data/\xC9ric/CLIENTS.DAT");
    EXPECT_FALSE(platform::CommandLinePath("/data/\xE6\x97\xA5/CLIENTS.DAT", &path));
}
#endif

}  // namespace
