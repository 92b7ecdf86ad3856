// The resume journal: its bytes (checksums from zlib), the round trip of
// awkward paths and report lines, the torn last line that a kill leaves, a
// table of damaged or foreign journals each refused with its own message and
// left as it was, and failures of the disk at each step of its making.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "run/run_journal.h"
#include "tests/patients/scratch.h"

namespace {

constexpr int kFormat = 1;

std::string Crc(const std::string& text)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    return hex;
}

// A line as an independent writer of the form would make it.
std::string Line(const std::string& text, const char* end = "\r\n") { return text + "\t" + Crc(text) + end; }

// A path as a field: its backslashes doubled (the tests' paths hold no tab or line end).
std::string Field(const std::string& path)
{
    std::string out;
    for (char c : path)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// The journal's size, read from its folder entry: a file the journal holds
// open cannot be opened a second time on Windows.
uintmax_t SizeOnDisk(const std::string& path) { return std::filesystem::file_size(path); }

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Scratch {
    explicit Scratch(const std::string& name) : dir(ScratchDir("journal_" + name))
    {
        run.source = dir + "TAVROW" + platform::kPathSep + "DATAS" + platform::kPathSep + "CLIENTS.DAT";
        run.target = dir + "PATIENTS.TXT";
        run.targetFormat = kFormat;
        journal = run.target + ".reprise";
    }
    std::string Header() const
    {
        return Line("TKXREPRISE\t1\t" + Field(run.source) + "\t" + Field(run.target) + "\t" + std::to_string(kFormat));
    }
    std::string dir;
    JournalRun run;
    std::string journal;
};

TEST(RunJournal, CrcIsTheZipOne)
{
    for (const std::string text : {"", "a", "123456789", "TKXREPRISE\t1\t\xE9t\xE9"})
        EXPECT_EQ(JournalCrc32(text.data(), text.size()),
                  crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The bytes on disk, line by line, and what reading them gives back: paths
// with tabs, backslashes, line ends and Windows-1252 letters survive; a
// folder's listing goes out once, with the first picture of that folder.
TEST(RunJournal, RecordsAreWrittenAsLinesAndReadBack)
{
    const Scratch s("round_trip");
    RunJournal journal;
    ASSERT_EQ(journal.Create(s.run), JournalStatus::Ok);
    EXPECT_EQ(SizeOnDisk(s.journal), s.Header().size());
    EXPECT_FALSE(FileExists(s.journal + ".tmp"));

    const std::string folder = "C:\\TAVROW\\Xray\\12";
    journal.BeginFolder("C:\\TAVROW\\Xray\\11", {"never.tif"});  // no picture handed over: not written
    journal.BeginFolder(folder, {"a.tif", "b\tc.tif", "\xE9t\xE9.tif"});
    const JournalPicture a{folder + "\\a.tif", 1, {}};
    const JournalPicture b{folder + "\\b\tc.tif", 3, {folder + "\\b\tc.tif : converti en 8 bits (16 bits \xE0 l'origine)\n"}};
    ASSERT_EQ(journal.Append(a), JournalStatus::Ok);
    ASSERT_EQ(journal.Append(b), JournalStatus::Ok);
    journal.BeginFolder(folder, {"again.tif"});  // already in the journal
    const JournalPicture c{folder + "\\\xE9t\xE9.tif", 2, {"line one\n", "line\\two\r\n"}};
    ASSERT_EQ(journal.Append(c), JournalStatus::Ok);

    journal.Close();  // like the program on Windows, the journal is not shared while open
    const std::string f = "C:\\\\TAVROW\\\\Xray\\\\12";
    EXPECT_EQ(ReadWholeFile(s.journal),
              s.Header() + Line("DOSSIER\t" + f + "\ta.tif\tb\\tc.tif\t\xE9t\xE9.tif") + Line("IMAGE\t" + f + "\\\\a.tif\t1") +
                  Line("IMAGE\t" + f + "\\\\b\\tc.tif\t3\t" + f + "\\\\b\\tc.tif : converti en 8 bits (16 bits \xE0 l'origine)\\n") +
                  Line("IMAGE\t" + f + "\\\\\xE9t\xE9.tif\t2\tline one\\n\tline\\\\two\\r\\n"));

    JournalContents contents;
    int line = -1;
    ASSERT_EQ(RunJournal::Read(s.run, &contents, &line), JournalStatus::Ok);
    EXPECT_EQ(contents.run.source, s.run.source);
    EXPECT_EQ(contents.run.target, s.run.target);
    EXPECT_EQ(contents.run.targetFormat, kFormat);
    ASSERT_EQ(contents.folders.size(), 1u);
    ASSERT_NE(contents.Folder(folder), nullptr);
    EXPECT_EQ(contents.Folder(folder)->names, (std::vector<std::string>{"a.tif", "b\tc.tif", "\xE9t\xE9.tif"}));
    EXPECT_EQ(contents.Folder("C:\\TAVROW\\Xray\\11"), nullptr);
    ASSERT_EQ(contents.pictures.size(), 3u);
    for (const JournalPicture* p : {&a, &b, &c}) {
        const JournalPicture* read = contents.Picture(p->source);
        ASSERT_NE(read, nullptr) << p->source;
        EXPECT_EQ(read->pages, p->pages);
        EXPECT_EQ(read->reportLines, p->reportLines);
    }
    EXPECT_EQ(contents.Picture(folder + "\\d.tif"), nullptr);
    EXPECT_EQ(contents.tornBytes, 0u);

    ASSERT_EQ(journal.Remove(), JournalStatus::Ok);
    EXPECT_FALSE(FileExists(s.journal));
    EXPECT_EQ(RunJournal::Read(s.run, &contents, &line), JournalStatus::Missing);
}

// Several records made durable by one flush: nothing reaches the file
// before it; a folder's listing still goes once, before its first picture.
TEST(RunJournal, StagedRecordsReachTheFileWithOneFlush)
{
    const Scratch s("staged");
    RunJournal journal;
    ASSERT_EQ(journal.Create(s.run), JournalStatus::Ok);
    journal.BeginFolder("X", {"a.tif", "b.tif"});
    journal.Stage({"X/a.tif", 1, {}});
    journal.BeginFolder("X", {"a.tif", "b.tif"});
    journal.Stage({"X/b.tif", 2, {"note\n"}});
    EXPECT_EQ(SizeOnDisk(s.journal), s.Header().size());
    ASSERT_EQ(journal.Flush(), JournalStatus::Ok);
    const std::string both = s.Header() + Line("DOSSIER\tX\ta.tif\tb.tif") + Line("IMAGE\tX/a.tif\t1") +
                             Line("IMAGE\tX/b.tif\t2\tnote\\n");
    ASSERT_EQ(journal.Flush(), JournalStatus::Ok);  // nothing staged: nothing written
    journal.Close();
    EXPECT_EQ(ReadWholeFile(s.journal), both);
}

// A kill during an append leaves a last line without its line end: that
// record never became durable, so its source is still there. Resuming drops
// it from the file and appends after the last complete line.
TEST(RunJournal, ResumeDropsATornLastLineAndAppendsAfterTheRest)
{
    const Scratch s("torn");
    const std::string folder = Line("DOSSIER\tX\ta.tif\tb.tif\tc.tif", "\n");  // LF alone is read too
    const std::string a = Line("IMAGE\tX/a.tif\t1");
    for (const std::string& torn : std::vector<std::string>{"", "I", "IMAGE\tX/b.tif\t1", "IMAGE\tX/b.tif\t1\t" + Crc("IMAGE\tX/b.tif\t1") + "\r"}) {
        SCOPED_TRACE(torn);
        WriteFile(s.journal, s.Header() + folder + a + torn);
        RunJournal journal;
        JournalContents contents;
        ASSERT_EQ(journal.Resume(s.run, &contents), JournalStatus::Ok);
        EXPECT_EQ(contents.tornBytes, torn.size());
        EXPECT_EQ(contents.pictures.size(), 1u);
        EXPECT_NE(contents.Picture("X/a.tif"), nullptr);
        EXPECT_EQ(contents.Picture("X/b.tif"), nullptr);
        EXPECT_EQ(SizeOnDisk(s.journal), (s.Header() + folder + a).size());

        // The folder is in the journal already: its listing is not written again.
        journal.BeginFolder("X", {"a.tif", "b.tif", "c.tif"});
        ASSERT_EQ(journal.Append({"X/b.tif", 2, {}}), JournalStatus::Ok);
        journal.Close();
        EXPECT_EQ(ReadWholeFile(s.journal), s.Header() + folder + a + Line("IMAGE\tX/b.tif\t2"));
    }
}

// The resumed walk's order is the first run's: recorded listing first, the
// pictures handed over replayed in their places.
TEST(RunJournal, ResumeListingKeepsTheFirstRunsOrder)
{
    const std::string sep(1, platform::kPathSep);
    JournalContents contents;
    contents.folders = {{"X", {"c.tif", "a.tif", "fmx.tif", "fmx-2.tif", "b.tif", "gone.tif"}}};
    contents.folderIndex["X"] = 0;
    contents.pictures = {{"X" + sep + "c.tif", 1, {}}, {"X" + sep + "fmx.tif", 2, {}}, {"X" + sep + "a.tif", 1, {"n\n"}}};
    for (size_t i = 0; i < contents.pictures.size(); ++i)
        contents.pictureIndex[contents.pictures[i].source] = i;

    using S = ResumeStep;
    const struct {
        const char* what;
        std::string folder;
        std::vector<std::string> found;
        std::vector<std::pair<std::string, S>> expected;
    } cases[] = {
        // c and fmx gone with their records, a killed before its source went,
        // gone.tif removed by someone else, new.tif put there since.
        {"recorded folder",
         "X",
         {"new.tif", "b.tif", "fmx-2.tif", "a.tif"},
         {{"c.tif", S::Replay}, {"a.tif", S::ReleaseSource}, {"fmx.tif", S::Replay}, {"fmx-2.tif", S::Convert},
          {"b.tif", S::Convert}, {"new.tif", S::Convert}}},
        {"folder never handed over", "Y", {"b.tif", "a.tif"}, {{"b.tif", S::Convert}, {"a.tif", S::Convert}}},
        {"folder emptied by the first run", "X", {}, {{"c.tif", S::Replay}, {"a.tif", S::Replay}, {"fmx.tif", S::Replay}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ResumeEntry> entries = ResumeListing(contents, c.folder, c.found);
        std::vector<std::pair<std::string, S>> got;
        for (const ResumeEntry& e : entries) {
            got.emplace_back(e.name, e.step);
            EXPECT_EQ(e.record != nullptr, e.step != S::Convert) << e.name;
            if (e.record) {
                EXPECT_EQ(e.record->source, c.folder + sep + e.name);
            }
        }
        EXPECT_EQ(got, c.expected);
    }
    // The record carries what the walk needs: pages for the page names, the notes.
    const std::vector<ResumeEntry> x = ResumeListing(contents, "X", {});
    EXPECT_EQ(x[2].record->pages, 2);
    EXPECT_EQ(ResumeListing(contents, "X", {"a.tif"})[1].record->reportLines, std::vector<std::string>{"n\n"});
}

// Every journal that cannot be trusted is refused with its own message, and
// the file stays exactly as it was.
TEST(RunJournal, DamagedOrForeignJournalsAreRefusedUntouched)
{
    const Scratch s("damaged");
    const std::string header = s.Header();
    const std::string rest = "\t" + Field(s.run.source) + "\t" + Field(s.run.target) + "\t1";
    const std::string image = Line("IMAGE\tX/a.tif\t1");
    std::string flipped = image;
    flipped[3] ^= 0x20;
    const struct Case {
        const char* what;
        std::string bytes;
        JournalStatus status;
        int line;
    } cases[] = {
        {"empty file", "", JournalStatus::TruncatedHeader, 0},
        {"cut in the magic word", "TKXREP", JournalStatus::TruncatedHeader, 0},
        {"header without its line end", header.substr(0, header.size() - 2), JournalStatus::TruncatedHeader, 0},
        {"another file", "PATIENTS\r\n", JournalStatus::NotAJournal, 1},
        {"binary bytes", std::string("\0\x01\xFF\n", 4), JournalStatus::NotAJournal, 1},
        {"header checksum wrong", "TKXREPRISE\t1" + rest + "\t00000000\r\n", JournalStatus::DamagedHeader, 1},
        {"header changed after its checksum was made", header.substr(0, 13) + "X" + header.substr(14),
         JournalStatus::DamagedHeader, 1},
        {"version not a number", Line("TKXREPRISE\tv1" + rest), JournalStatus::DamagedHeader, 1},
        {"version 0", Line("TKXREPRISE\t0" + rest), JournalStatus::DamagedHeader, 1},
        {"header without a version", "TKXREPRISE\r\n", JournalStatus::DamagedHeader, 1},
        {"header field missing", Line("TKXREPRISE\t1\t" + Field(s.run.source) + "\t" + Field(s.run.target)),
         JournalStatus::DamagedHeader, 1},
        {"newer version, whatever follows", "TKXREPRISE\t2\tsomething else\r\n", JournalStatus::NewerVersion, 1},
        {"another source", Line("TKXREPRISE\t1\tD:\\\\OTHER\\\\CLIENTS.DAT\t" + Field(s.run.target) + "\t1"),
         JournalStatus::OtherSource, 0},
        {"another target", Line("TKXREPRISE\t1\t" + Field(s.run.source) + "\tD:\\\\KX\\\\PATIENTS.TXT\t1"),
         JournalStatus::OtherTarget, 0},
        {"another format", Line("TKXREPRISE\t1\t" + Field(s.run.source) + "\t" + Field(s.run.target) + "\t0"),
         JournalStatus::OtherFormat, 0},
        {"record byte changed", header + image + flipped + image, JournalStatus::DamagedRecord, 3},
        {"record checksum missing", header + "IMAGE\tX/a.tif\t1\r\n", JournalStatus::DamagedRecord, 2},
        {"record checksum in capitals", header + "IMAGE\tX/a.tif\t1\t" + [] {
             std::string crc = Crc("IMAGE\tX/a.tif\t1");
             for (char& c : crc)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return crc;
         }() + "\r\n", JournalStatus::DamagedRecord, 2},
        {"empty line", header + "\r\n" + image, JournalStatus::DamagedRecord, 2},
        {"unknown record", header + Line("PATIENT\t12"), JournalStatus::DamagedRecord, 2},
        {"page count 0", header + Line("IMAGE\tX/a.tif\t0"), JournalStatus::DamagedRecord, 2},
        {"page count not a number", header + Line("IMAGE\tX/a.tif\t-1"), JournalStatus::DamagedRecord, 2},
        {"picture without pages", header + Line("IMAGE\tX/a.tif"), JournalStatus::DamagedRecord, 2},
        {"folder without a path", header + Line("DOSSIER"), JournalStatus::DamagedRecord, 2},
        {"unknown escape", header + Line("IMAGE\tX\\q.tif\t1"), JournalStatus::DamagedRecord, 2},
        {"escape cut at the end", header + Line("IMAGE\tX\t1\tend\\"), JournalStatus::DamagedRecord, 2},
        {"damage before a torn tail", header + flipped + "IMAGE", JournalStatus::DamagedRecord, 2},
    };
    std::set<std::string> messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(s.journal, c.bytes);
        JournalContents contents;
        int line = -1;
        EXPECT_EQ(RunJournal::Read(s.run, &contents, &line), c.status);
        EXPECT_EQ(line, c.line);
        RunJournal journal;
        ASSERT_EQ(journal.Resume(s.run, &contents), c.status);
        EXPECT_EQ(journal.FailedLine(), c.line);
        EXPECT_FALSE(journal.IsOpen());
        EXPECT_EQ(ReadWholeFile(s.journal), c.bytes);
        EXPECT_FALSE(FileExists(s.journal + ".tmp"));
        messages.insert(JournalStatusMessage(c.status, s.journal, c.line, contents));
    }
    // One message per kind of refusal.
    EXPECT_EQ(messages.size(), 9u);

    // Paths are compared as Windows does, without regard to case.
    Scratch upper = s;
    for (char& ch : upper.run.target)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    WriteFile(s.journal, header + image);
    JournalContents contents;
    int line = 0;
    EXPECT_EQ(RunJournal::Read(upper.run, &contents, &line), JournalStatus::Ok);
}

TEST(RunJournal, MessagesNameTheJournalAndWhatIsWrong)
{
    JournalContents other;
    other.run.source = "D:\\AUTRE\\CLIENTS.DAT";
    other.run.target = "D:\\KX\\PATIENTS.DBF";
    const std::string j = "C:\\KX\\PATIENTS.TXT.reprise";
    const struct {
        JournalStatus status;
        std::string message;
    } cases[] = {
        {JournalStatus::Missing, "Journal de reprise absent : " + j},
        {JournalStatus::CannotOpen, "Journal de reprise illisible : " + j},
        {JournalStatus::NotAJournal, j + " n'est pas un journal de reprise"},
        {JournalStatus::TruncatedHeader, "Journal de reprise tronqu\xE9 (en-t\xEAte incomplet) : " + j},
        {JournalStatus::DamagedHeader, "Journal de reprise endommag\xE9 (en-t\xEAte) : " + j},
        {JournalStatus::NewerVersion,
         "Journal de reprise \xE9" "crit par une version plus r\xE9" "cente de la passerelle : " + j},
        {JournalStatus::OtherSource,
         "Le journal de reprise " + j + " concerne un autre fichier d'origine : D:\\AUTRE\\CLIENTS.DAT"},
        {JournalStatus::OtherTarget,
         "Le journal de reprise " + j + " concerne un autre fichier de destination : D:\\KX\\PATIENTS.DBF"},
        {JournalStatus::OtherFormat, "Le journal de reprise " + j + " concerne un autre format de destination"},
        {JournalStatus::DamagedRecord, "Journal de reprise endommag\xE9 (ligne 7) : " + j},
        {JournalStatus::WriteError, "Erreur en \xE9" "criture du journal de reprise " + j},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalStatusMessage(c.status, j, 7, other), c.message);
}

// A disk that fails at one step: Create leaves no journal, and an append
// that did not reach the disk says so (its source must then stay).
class FailingStep : public platform::ForwardingBackend {
public:
    explicit FailingStep(const std::string& step) : ForwardingBackend(platform::SystemBackend()), step_(step)
    {
        platform::SetBackend(this);
    }
    ~FailingStep() override { platform::SetBackend(nullptr); }
    platform::FileHandle Open(const char* p, platform::OpenMode m) override
    {
        return Fails("open") ? platform::kInvalidHandle : ForwardingBackend::Open(p, m);
    }
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        return Fails("write") ? (*d = c / 2, false) : ForwardingBackend::Write(h, b, c, d);
    }
    bool Sync(platform::FileHandle h) override { return !Fails("sync") && ForwardingBackend::Sync(h); }
    bool Rename(const char* f, const char* t) override { return !Fails("rename") && ForwardingBackend::Rename(f, t); }
    bool SyncDirectory(const char* p) override { return !Fails("sync folder") && ForwardingBackend::SyncDirectory(p); }
    bool armed = true;

private:
    bool Fails(const char* step) const { return armed && step_ == step; }
    std::string step_;
};

TEST(RunJournal, AFailingDiskLeavesNoJournalAndFailsTheAppend)
{
    const Scratch s("failing");
    for (const char* step : {"open", "write", "sync", "rename", "sync folder"}) {
        SCOPED_TRACE(step);
        FailingStep disk(step);
        RunJournal journal;
        EXPECT_EQ(journal.Create(s.run), JournalStatus::WriteError);
        EXPECT_FALSE(journal.IsOpen());
        EXPECT_FALSE(FileExists(s.journal));
        EXPECT_FALSE(FileExists(s.journal + ".tmp"));
    }
    for (const char* step : {"write", "sync"}) {
        SCOPED_TRACE(step);
        RunJournal journal;
        FailingStep disk(step);
        disk.armed = false;
        ASSERT_EQ(journal.Create(s.run), JournalStatus::Ok);
        disk.armed = true;
        EXPECT_EQ(journal.Append({"X/a.tif", 1, {}}), JournalStatus::WriteError);
        disk.armed = false;
        // The run stops there: the journal takes nothing more.
        EXPECT_FALSE(journal.IsOpen());
        EXPECT_EQ(journal.Append({"X/b.tif", 1, {}}), JournalStatus::WriteError);
        EXPECT_EQ(ReadWholeFile(s.journal).find("X/b.tif"), std::string::npos);
        ASSERT_EQ(journal.Remove(), JournalStatus::Ok);
    }
}

}  // namespace
