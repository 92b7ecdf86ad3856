// The analysis's own arithmetic: the report held in memory has the file's
// bytes; the space the target volume needs, folder by folder, when sources
// free theirs; and the warning of the statistics against the free space.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "patients/transfer_analysis.h"
#include "run/picture_tally.h"
#include "run/run_report.h"

namespace {

TEST(AnalysisReport, InMemoryHoldsTheBytesTheFileWouldHold)
{
    const std::string path = ::testing::TempDir() + "analysis_report_echecs.txt";
    RunReport file, memory;
    ASSERT_EQ(file.Open(path.c_str()), 0);
    memory.OpenInMemory();
    for (RunReport* report : {&file, &memory}) {
        report->Printf("%s : Erreur en lecture\n", "C:\\TAVROW\\Xray\\12\\A.TIF");
        report->Printf("\n");
        report->Printf("Nombre de patients convertis = %d\n", 3);
        report->Printf("%s", std::string(700, 'x').c_str());  // past the small buffer
        report->Close();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(memory.Text(), written);
    EXPECT_NE(written.find("A.TIF : Erreur en lecture\r\n\r\nNombre"), std::string::npos);
    std::remove(path.c_str());
}

TEST(AnalysisSpace, AFolderCountsWholeAndEarlierFoldersGiveBackTheirSources)
{
    PictureTally tally;
    // Folder 1: two pictures of 100 bytes, bounds 150: 300 at once.
    tally.Add(100, 150, 1, true);
    tally.Add(100, 150, 2, true);
    tally.EndFolder();
    EXPECT_EQ(tally.PeakOnSourceVolume(), 300u);
    // Folder 2 on top of what folder 1 left (300 - 200 = 100): 100 + 250.
    tally.Add(100, 250, 1, true);
    tally.EndFolder();
    EXPECT_EQ(tally.PeakOnSourceVolume(), 350u);
    // A failed picture takes no target space; a kept source frees none.
    tally.Add(500, 0, 3, false);
    tally.Add(10, 20, 1, false);
    tally.EndFolder();
    EXPECT_EQ(tally.PeakOnSourceVolume(), 350u);  // 250 left by folders 1 and 2, + 20
    EXPECT_EQ(tally.Pictures(), 5);
    EXPECT_EQ(tally.Pages(), 8);
    EXPECT_EQ(tally.SourceBytes(), 810u);
    EXPECT_EQ(tally.TargetBound(), 570u);

    // With the workers two pictures ahead, folder 1 counts with folder 2
    // (one picture) and folder 3 (the patient queued last): 300 + 250 + 20;
    // folder 2 with folder 3: 100 + 250 + 20.
    tally.SetLookahead(2);
    EXPECT_EQ(tally.PeakOnSourceVolume(), 570u);
    tally.SetLookahead(1);
    EXPECT_EQ(tally.PeakOnSourceVolume(), 570u);  // folder 2 is one picture: folder 3 is its patient's other
}

TEST(AnalysisSpace, StatisticsWarnWhenTheNeedMayPassTheFreeSpace)
{
    const uint64_t records = kRecordBytesFixed + 2 * kRecordBytesPerPatient;
    struct Case {
        const char* name;
        bool sameVolume, keepSources, freeKnown;
        uint64_t freeBytes;
        uint64_t need;  // expected
        const char* verdict;
    };
    const Case kCases[] = {
        {"other volume, enough", false, false, true, 10000000 + records, 10000000 + records, "La place libre suffit."},
        {"other volume, short by one", false, false, true, 10000000 + records - 1, 10000000 + records,
         "ATTENTION : la place libre risque de ne pas suffire"},
        {"same volume: the peak", true, false, true, 4000000 + records, 4000000 + records, "La place libre suffit."},
        {"same volume but sources kept", true, true, true, 4000000 + records, 10000000 + records, "ATTENTION"},
        {"free space unknown", false, false, false, 0, 10000000 + records,
         "Place libre sur le volume de destination : inconnue"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AnalysisFacts f;
        f.patients = f.patientRecords = 2;
        f.pictures = 3;
        f.pages = 4;
        f.sourceBytes = 6000000;
        f.targetBound = 10000000;
        f.peakOnSourceVolume = 4000000;
        f.sameVolume = c.sameVolume;
        f.keepSources = c.keepSources;
        f.freeKnown = c.freeKnown;
        f.freeBytes = c.freeBytes;
        f.seconds = 125;
        EXPECT_EQ(AnalysisNeed(f), c.need);
        const std::string text = AnalysisStatistics(f);
        EXPECT_NE(text.find(c.verdict), std::string::npos) << text;
        EXPECT_NE(text.find("Images : 3 fichier(s), 4 page(s)\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Dur\xE9" "e de l'analyse : 2 min 05 s\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Dur\xE9" "e estim\xE9" "e du transfert : environ 8 min 45 s"), std::string::npos) << text;
    }
}

}  // namespace
