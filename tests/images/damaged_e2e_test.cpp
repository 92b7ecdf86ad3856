// The console program on damaged pictures, each put in a patient's picture
// folder (the colour ones in Image\N): pictures that another reader refuses,
// or reads differently, from the same bytes. Every one stays byte for byte
// with its line in the report, and no target is written for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tools/practice_pictures.h"

namespace {

// The radiographs among them; the others are colour pictures.
const std::set<std::string> kGray = {"duplicate-image-width.tif", "duplicate-strip-offsets.tif",
                                     "lzw-code-not-in-table-gray.tif", "strip-count-past-end-gray.tif"};

TEST(DamagedPicturesEndToEnd, EveryDamagedPictureStaysWithItsReportLine)
{
    std::vector<std::filesystem::path> damaged;
    for (const auto& e : std::filesystem::directory_iterator(TKX_DAMAGED_PICTURES))
        if (e.path().extension() == ".tif")
            damaged.push_back(e.path());
    std::sort(damaged.begin(), damaged.end());
    ASSERT_EQ(damaged.size(), 17u) << TKX_DAMAGED_PICTURES;

    const std::string dir = ScratchDir("damaged_e2e");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    const SourcePatient patient = SyntheticPatient(0);
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {patient}));
    const std::string folder = PatientFolder(patient);
    ASSERT_FALSE(folder.empty());

    struct Placed {
        std::string name;
        std::string source;
        std::string bytes;
        bool gray;
    };
    std::vector<Placed> placed;
    std::vector<std::string> expectedLines;
    for (const auto& path : damaged) {
        PictureSpec def{};
        const std::string name = path.filename().string();
        def.name = name.c_str();
        const bool gray = kGray.count(name) > 0;
        def.folder = gray ? PictureFolder::Xray : PictureFolder::Image;
        const std::string source = PicturePath(dir + "TAVROW", {patient.number, def});
        std::filesystem::create_directories(std::filesystem::path(source).parent_path());
        std::filesystem::copy_file(path, source);
        placed.push_back({name, source, ReadWholeFile(source), gray});
        expectedLines.push_back(source + " : Image endommag\xE9" "e\r\n");
    }

    const Outcome o = RunTavrokx(dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(placed.size()) + " image(s).\n");
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(ReadWholeFile(p.source) == p.bytes) << "the source stays as it was";
        EXPECT_FALSE(FileExists(OnDisk(dir + folder + (p.gray ? "R" : "S") + p.name)));
    }
    std::sort(expectedLines.begin(), expectedLines.end());
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), expectedLines);
}

}  // namespace
