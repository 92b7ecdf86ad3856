// File primitives, directory search and DOS dates on the system backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>
#include <algorithm>
#include <string>

#include "base/file_io.h"

#ifdef _WIN32
#include <windows.h>
#undef CreateDirectory  // the backend's member, not the ANSI entry point
#else
#include <unistd.h>
#endif

namespace {

// A scratch folder under the test's working directory, emptied at the start.
std::string Scratch(const char* name)
{
    std::string dir = std::string("scratch_") + name;
    auto& os = platform::Current();
    platform::FindData fd;
    if (auto* s = os.FindFirst((dir + platform::kPathSep + "*").c_str(), &fd)) {
        do
            os.Remove((dir + platform::kPathSep + fd.name).c_str());
        while (os.FindNext(s, &fd));
        os.FindClose(s);
    }
    os.CreateDirectory(dir.c_str());
    return dir + platform::kPathSep;
}

void WriteFile(const std::string& path, const char* text)
{
    FileHandle h;
    ASSERT_EQ(FileCreate(path.c_str(), &h), kImageOk);
    ASSERT_EQ(FileWrite(text, static_cast<uint32_t>(std::strlen(text)), h), static_cast<int32_t>(std::strlen(text)));
    ASSERT_EQ(FileClose(h), kImageOk);
}

TEST(FilePrimitives, CreateTruncatesReadHitsEndSeekPastEnd)
{
    std::string dir = Scratch("prims");
    std::string path = dir + "a.bin";
    WriteFile(path, "hello world");
    WriteFile(path, "abc");  // re-creating empties the file first

    FileHandle h;
    ASSERT_EQ(FileOpenRead(path.c_str(), &h), kImageOk);
    char buf[16] = {};
    EXPECT_EQ(FileRead(buf, sizeof buf, h), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(FileRead(buf, sizeof buf, h), 0);  // end of file is not an error
    EXPECT_EQ(FileSeek(1000, h), 1000u);
    EXPECT_EQ(FileRead(buf, sizeof buf, h), 0);
    EXPECT_EQ(FileSeek(1, h), 1u);
    EXPECT_EQ(FileRead(buf, 2, h), 2);
    EXPECT_EQ(std::memcmp(buf, "bc", 2), 0);
    EXPECT_EQ(FileClose(h), kImageOk);
}

TEST(FilePrimitives, MissingFileFailsAndCreatesNothing)
{
    std::string dir = Scratch("missing");
    std::string path = dir + "none.bin";
    FileHandle h = 0;
    EXPECT_EQ(FileOpenRead(path.c_str(), &h), kImageOpenError);
    EXPECT_EQ(h, kInvalidFileHandle);
    EXPECT_FALSE(platform::Current().Exists(path.c_str()));
}

std::string ReadText(const std::string& path)
{
    FileHandle h;
    if (FileOpenRead(path.c_str(), &h) != kImageOk)
        return "<not opened>";
    char buf[64] = {};
    const int32_t n = FileRead(buf, sizeof buf - 1, h);
    FileClose(h);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

int FilesIn(const std::string& dir)
{
    auto& os = platform::Current();
    platform::FindData fd;
    int count = 0;
    if (auto* s = os.FindFirst((dir + "*").c_str(), &fd)) {
        do
            ++count;
        while (os.FindNext(s, &fd));
        os.FindClose(s);
    }
    return count;
}

// A second name of the file at `path` (a hard link) at `link`.
bool HardLink(const std::string& path, const std::string& link)
{
#ifdef _WIN32
    return CreateHardLinkA(link.c_str(), path.c_str(), nullptr) != 0;
#else
    return ::link(path.c_str(), link.c_str()) == 0;
#endif
}

std::string ReadThrough(platform::FileHandle h)
{
    auto& os = platform::Current();
    std::string bytes;
    char buf[64];
    uint32_t done = 0;
    if (os.Seek(h, 0) != 0)
        return "<no seek>";
    while (os.Read(h, buf, sizeof buf, &done) && done > 0)
        bytes.append(buf, done);
    return bytes;
}

// Files are shared per file, whatever the name: readers together, a writer
// alone. A file being read is never truncated by a create that fails.
TEST(FilePrimitives, ReadersShareAFileWritersKeepItToThemselves)
{
    using platform::OpenMode;
    struct Case {
        OpenMode first, second;
        bool opens;
    } cases[] = {
        {OpenMode::ReadExisting, OpenMode::ReadExisting, true},
        {OpenMode::ReadExisting, OpenMode::CreateReadWrite, false},
        {OpenMode::ReadExisting, OpenMode::ReadWriteExisting, false},
        {OpenMode::CreateReadWrite, OpenMode::ReadExisting, false},
        {OpenMode::ReadWriteExisting, OpenMode::ReadExisting, false},
        {OpenMode::ReadWriteExisting, OpenMode::ReadWriteExisting, false},
    };
    const std::string dir = Scratch("share");
    auto& os = platform::Current();
    for (bool throughLink : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "modes " << static_cast<int>(c.first) << " then "
                                            << static_cast<int>(c.second) << (throughLink ? ", other name" : ""));
            const std::string path = dir + "file.bin", link = dir + "LINK.BIN";
            os.Remove(link.c_str());
            WriteFile(path, "kept");
            ASSERT_TRUE(!throughLink || HardLink(path, link));
            const platform::FileHandle a = os.Open(path.c_str(), c.first);
            ASSERT_NE(a, platform::kInvalidHandle);
            const platform::FileHandle b = os.Open((throughLink ? link : path).c_str(), c.second);
            EXPECT_EQ(b != platform::kInvalidHandle, c.opens);
            if (b != platform::kInvalidHandle)
                os.Close(b);
            if (c.first == OpenMode::ReadExisting) {
                EXPECT_EQ(ReadThrough(a), "kept");
            }
            os.Close(a);
            EXPECT_EQ(ReadText(path), c.first == OpenMode::CreateReadWrite ? "" : "kept");
        }
    }
}

// A file the run reads under two names at once: a third name goes while both
// are open, and both handles still read the whole file. (Windows may keep
// the deleted name listed until the file's last handle closes; Wine does.)
TEST(FilePrimitives, ANameOfAFileBeingReadCanBeDeleted)
{
    const std::string dir = Scratch("links");
    const std::string a = dir + "1000.tif", b = dir + "1001.tif", c = dir + "1002.tif";
    WriteFile(a, "radiograph");
    ASSERT_TRUE(HardLink(a, b));
    ASSERT_TRUE(HardLink(a, c));
    auto& os = platform::Current();
    const platform::FileHandle ha = os.Open(a.c_str(), platform::OpenMode::ReadExisting);
    const platform::FileHandle hb = os.Open(b.c_str(), platform::OpenMode::ReadExisting);
    ASSERT_NE(ha, platform::kInvalidHandle);
    ASSERT_NE(hb, platform::kInvalidHandle) << "another name of a file being read opens for reading";

    EXPECT_TRUE(os.Remove(c.c_str()));
    EXPECT_EQ(ReadThrough(ha), "radiograph");
    EXPECT_EQ(ReadThrough(hb), "radiograph");
    EXPECT_TRUE(os.Close(ha));
    EXPECT_TRUE(os.Close(hb));
    EXPECT_FALSE(std::filesystem::exists(c));
    EXPECT_EQ(ReadText(a), "radiograph");
    EXPECT_EQ(ReadText(b), "radiograph");
    EXPECT_EQ(FilesIn(dir), 2);
}

// Names of one file have one identity, in any letter case and while the
// file is held open for writing; a copy of the same bytes has another.
TEST(FilePrimitives, NamesOfOneFileHaveOneIdentity)
{
    const std::string dir = Scratch("identity");
    const std::string a = dir + "a.tif", link = dir + "LIEN.TIF", copy = dir + "copy.tif";
    WriteFile(a, "same bytes");
    WriteFile(copy, "same bytes");
    ASSERT_TRUE(HardLink(a, link));
    auto& os = platform::Current();
    platform::FileId idA, idLink, idUpper, idCopy, none;
    ASSERT_TRUE(os.FileIdentity(a.c_str(), &idA));
    const platform::FileHandle held = os.Open(link.c_str(), platform::OpenMode::ReadWriteExisting);
    ASSERT_NE(held, platform::kInvalidHandle);
    EXPECT_TRUE(os.FileIdentity(link.c_str(), &idLink));
    EXPECT_TRUE(os.FileIdentity((dir + "A.TIF").c_str(), &idUpper));
    EXPECT_TRUE(os.FileIdentity(copy.c_str(), &idCopy));
    os.Close(held);
    EXPECT_EQ(idLink, idA);
    EXPECT_EQ(idUpper, idA);
    EXPECT_NE(idCopy, idA);
    EXPECT_FALSE(os.FileIdentity((dir + "none.tif").c_str(), &none));
}

// A new name replaces a file of that name; names are matched without
// regard to case on both sides, and the folders' listings follow at once.
TEST(FilePrimitives, RenameReplacesTheOtherFileInOneStep)
{
    const std::string dir = Scratch("rename");
    const char sep = platform::kPathSep;
    auto& os = platform::Current();
    WriteFile(dir + "journal.tmp", "new");
    WriteFile(dir + "JOURNAL", "old");
    ASSERT_TRUE(os.Exists((dir + "Journal").c_str()));

    ASSERT_TRUE(os.Rename((dir + "JOURNAL.TMP").c_str(), (dir + "journal").c_str()));
    EXPECT_FALSE(os.Exists((dir + "journal.tmp").c_str()));
    EXPECT_EQ(ReadText(dir + "Journal"), "new");
    EXPECT_EQ(FilesIn(dir), 1);

    // Into another folder.
    os.CreateDirectory((dir + "sub").c_str());  // there already after an earlier run
    ASSERT_TRUE(os.Rename((dir + "journal").c_str(), (dir + "SUB" + sep + "moved").c_str()));
    EXPECT_FALSE(os.Exists((dir + "JOURNAL").c_str()));
    EXPECT_EQ(ReadText(dir + "sub" + sep + "MOVED"), "new");

    EXPECT_FALSE(os.Rename((dir + "none").c_str(), (dir + "other").c_str()));
    EXPECT_FALSE(os.Exists((dir + "other").c_str()));
}

TEST(FilePrimitives, FileAndFolderGoToDisk)
{
    const std::string dir = Scratch("sync");
    auto& os = platform::Current();
    const platform::FileHandle h = os.Open((dir + "a.bin").c_str(), platform::OpenMode::CreateReadWrite);
    ASSERT_NE(h, platform::kInvalidHandle);
    uint32_t done = 0;
    ASSERT_TRUE(os.Write(h, "abc", 3, &done));
    EXPECT_TRUE(os.Sync(h));
    EXPECT_TRUE(os.Close(h));
    EXPECT_TRUE(os.SyncDirectory(dir.substr(0, dir.size() - 1).c_str()));
#ifndef _WIN32
    // Windows records folder entries with the file operations: nothing to fail there.
    EXPECT_FALSE(os.SyncDirectory((dir + "missing").c_str()));
#endif
}

TEST(DirectorySearch, MatchesWithoutCaseAndGivesDosDate)
{
    std::string dir = Scratch("find");
    WriteFile(dir + "ONE.TIF", "1");
    WriteFile(dir + "two.tif", "22");
    WriteFile(dir + "three.tiff", "333");  // found through its short name
    WriteFile(dir + "four.jpg", "4444");

    auto& os = platform::Current();
    platform::FindData fd;
    std::string pattern = dir + "*.tif";
    int count = 0;
    bool sawTiff = false;
    auto* s = os.FindFirst(pattern.c_str(), &fd);
    ASSERT_NE(s, nullptr);
    do {
        ++count;
        sawTiff |= std::strcmp(fd.name, "three.tiff") == 0;
        EXPECT_GE(fd.dosDate >> 9, 2020 - 1980);
        EXPECT_GE((fd.dosDate >> 5) & 15, 1);
        EXPECT_LE((fd.dosDate >> 5) & 15, 12);
    } while (os.FindNext(s, &fd));
    os.FindClose(s);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(sawTiff);

    // A path component spelled in another case still resolves.
    std::string upper = "SCRATCH_FIND";
    upper += platform::kPathSep;
    FileHandle h;
    ASSERT_EQ(FileOpenRead((upper + "one.tif").c_str(), &h), kImageOk);
    FileClose(h);
    EXPECT_EQ(os.FindFirst((dir + "*.bmp").c_str(), &fd), nullptr);
}

// The search gives the last-write time in local time: read back through the C
// runtime's own local calendar, it is the moment the file was written (DOS
// times count seconds in pairs).
TEST(DirectorySearch, DosDateAndTimeAreTheLastWriteInLocalTime)
{
#ifdef _WIN32
    // The Windows C runtime reads TZ in its own syntax ("CET-1"); a zone name
    // from the host under Wine would make it count in UTC. Without TZ it
    // follows the system's zone, as the directory search does.
    _putenv("TZ=");
    _tzset();
#endif
    std::string dir = Scratch("dostime");
    std::time_t before = std::time(nullptr);
    WriteFile(dir + "NOW.TIF", "x");
    std::time_t after = std::time(nullptr);

    platform::FindData fd;
    auto* s = platform::Current().FindFirst((dir + "NOW.TIF").c_str(), &fd);
    ASSERT_NE(s, nullptr);
    platform::Current().FindClose(s);

    std::tm local = {};
    local.tm_year = (fd.dosDate >> 9) + 80;
    local.tm_mon = ((fd.dosDate >> 5) & 15) - 1;
    local.tm_mday = fd.dosDate & 31;
    local.tm_hour = fd.dosTime >> 11;
    local.tm_min = (fd.dosTime >> 5) & 63;
    local.tm_sec = (fd.dosTime & 31) * 2;
    local.tm_isdst = -1;
    std::time_t written = std::mktime(&local);
    EXPECT_GE(written, before - 2);
    EXPECT_LE(written, after + 1);
}

TEST(DosDate, PacksYearMonthDay)
{
    uint16_t d = platform::MakeDosDate(2001, 3, 5);
    EXPECT_EQ((d >> 9) + 1980, 2001);
    EXPECT_EQ((d >> 5) & 15, 3);
    EXPECT_EQ(d & 31, 5);
}

TEST(Wildcards, TableOfPatterns)
{
    struct Case { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.tif", "a.TIF", true},   {"*.tif", "a.tifx", false}, {"*", "anything", true},
        {"a?c", "abc", true},       {"a?c", "ac", false},       {"*.*", "noext", false},
        {"*scans*", "XSCANSy", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(ReportLines, ExactBytes)
{
    EXPECT_STREQ(ImageStatusReportFormat(-3), "%s : Erreur en \xE9" "criture\n");
    EXPECT_STREQ(ImageStatusReportFormat(-108), "%s : Erreur non r\xE9" "f\xE9renc\xE9" "e n\xB0%d\n");
    EXPECT_EQ(ImageStatusReportFormat(0), nullptr);
    EXPECT_EQ(ImageStatusReportFormat(-10), nullptr);
}

// The folders of a folder, for the names of the folders a run leaves in
// place: no files, no "." or "..", no hidden ones.
TEST(FolderListing, GivesTheSubfoldersAloneWithoutHiddenOnes)
{
    const std::string dir = Scratch("folders");
    std::filesystem::create_directories(dir + "12");
    std::filesystem::create_directories(dir + "Image 3");
    WriteFile(dir + "a.txt", "1");
#ifndef _WIN32
    std::filesystem::create_directories(dir + ".cache");  // hidden by its name here
    EXPECT_TRUE(platform::IsHiddenName(".cache"));
#endif
    EXPECT_FALSE(platform::IsHiddenName("12"));
    std::vector<std::string> names;
    ASSERT_TRUE(platform::Current().ListFolders(dir.c_str(), &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"12", "Image 3"}));
    EXPECT_FALSE(platform::Current().ListFolders((dir + "missing").c_str(), &names));
}

// The free space of a volume as the standard library measures it, and one
// volume for a folder and the folder inside it.
TEST(VolumeSpace, FreeBytesAgreeWithTheStandardLibrary)
{
    const std::string dir = Scratch("volume");
    std::filesystem::create_directories(dir + "inner");
    platform::VolumeInfo outer, inner;
    ASSERT_TRUE(platform::Current().Volume(dir.c_str(), &outer));
    ASSERT_TRUE(platform::Current().Volume((dir + "inner").c_str(), &inner));
    EXPECT_FALSE(outer.volume.empty());
    EXPECT_EQ(inner.volume, outer.volume);
    const auto available = static_cast<double>(std::filesystem::space(dir).available);
    // Other programs write meanwhile: within 1 % or 64 MiB.
    EXPECT_NEAR(static_cast<double>(outer.freeBytes), available, std::max(available / 100, 64.0 * 1024 * 1024));
    EXPECT_GT(outer.freeBytes, 0u);
    platform::VolumeInfo none;
    EXPECT_FALSE(platform::Current().Volume((dir + "missing" + platform::kPathSep + "deeper").c_str(), &none));
}

#ifndef _WIN32
// Names are matched without regard to case from what the backend knows of
// each folder: a folder it made is known empty without reading it or its
// parent, a change that fails changes nothing it knows, and what another
// program changes is still seen.
TEST(FolderNames, FoldersMadeHereAreKnownAndOtherChangesSeen)
{
    const std::string dir = Scratch("names");
    const char sep = platform::kPathSep;
    const std::string letter = dir + "Letter";
    std::filesystem::remove_all(letter);
    auto& os = platform::Current();
    ASSERT_TRUE(os.CreateDirectory(letter.c_str()));
    const uint64_t before = platform::FolderReads();
    for (int i = 0; i < 300; ++i) {
        const std::string patient = letter + sep + "P" + std::to_string(i) + sep;
        ASSERT_TRUE(os.CreateDirectory(patient.c_str()));
        EXPECT_FALSE(os.CreateDirectory(patient.c_str()));  // there already
        EXPECT_FALSE(os.Exists((patient + "RA.TIF").c_str()));
        FileHandle h;
        EXPECT_EQ(FileOpenRead((patient + "RA.TIF").c_str(), &h), kImageOpenError);
        WriteFile(patient + "RB.TIF", "b");
    }
    EXPECT_EQ(platform::FolderReads(), before);

    EXPECT_EQ(ReadText(letter + sep + "p7" + sep + "rb.tif"), "b");
    std::FILE* stream = os.OpenStream((letter + sep + "P10" + sep + "Report.txt").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(os.Exists((letter + sep + "p10" + sep + "REPORT.TXT").c_str()));
    EXPECT_FALSE(os.Exists((letter + sep + "p7" + sep + "ra.tif").c_str()));
    // Another program adds a folder and a file; each folder's time says so.
    const auto later = std::filesystem::last_write_time(letter) + std::chrono::hours(1);
    std::filesystem::create_directory(letter + sep + "Outside");
    std::filesystem::last_write_time(letter, later);
    std::ofstream(letter + sep + "P8" + sep + "Late.tif") << "late";
    std::filesystem::last_write_time(letter + sep + "P8", later);
    EXPECT_TRUE(os.Exists((letter + sep + "OUTSIDE").c_str()));
    EXPECT_EQ(ReadText(letter + sep + "p8" + sep + "LATE.TIF"), "late");
    // What goes is not found again; a folder made again under another case is.
    const std::string p9 = letter + sep + "P9";
    ASSERT_TRUE(os.Remove((p9 + sep + "rb.tif").c_str()));
    EXPECT_FALSE(os.Exists((p9 + sep + "RB.TIF").c_str()));
    ASSERT_TRUE(os.RemoveEmptyDirectory((letter + sep + "p9").c_str()));
    EXPECT_FALSE(os.Exists(p9.c_str()));
    ASSERT_TRUE(os.CreateDirectory((letter + sep + "p9").c_str()));
    EXPECT_TRUE(os.Exists(p9.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(letter + sep + "p9"));
}
#endif

}  // namespace
