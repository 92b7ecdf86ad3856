// The console program on generated practices with pictures: every target is
// checked through libtiff and tiffdump against libtiff's decoding of its
// source, taken before the run; converted sources are gone, the others are
// there byte for byte, and echecs.txt lists exactly the failures and a
// summary that adds up. A file-size limit stands in for a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"
#include "tools/practice_pictures.h"

namespace {

std::string FailureText(int32_t status)
{
    switch (status) {
    case -2: return "Erreur en lecture";
    case -4: return "Format d'image inconnu";
    case -6: return "Pas d'image dans le fichier";
    }
    return "status " + std::to_string(status);
}

std::string Summary(int patients, int converted, int failed)
{
    return "\r\nNombre de patients convertis = " + std::to_string(patients) + "\r\nNombre d'images trait\xE9" "es = " +
           std::to_string(converted + failed) + "\r\nDont : converties = " + std::to_string(converted) +
           "\r\n       \xE9" "checs     = " + std::to_string(failed) + "\r\n";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

TEST(ImagesEndToEndTest, GeneratedPracticeIsMigratedPictureByPicture)
{
    const std::string dir = ScratchDir("images_e2e_practice");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> ordinary, all;
    for (int i = 0; i < 12; ++i)
        ordinary.push_back(SyntheticPatient(i));
    all = ordinary;
    const std::vector<SourcePatient> tricky = TrickyPatients();
    all.insert(all.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", all));
    const std::vector<PlacedPicture> plan = PlanPictures(ordinary, tricky, PictureOptions{});
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", plan, &error)) << error;

    struct Expectation {
        std::string source, target, what;
        std::vector<uint8_t> bytes;  // the source before the run
        bool converted = false;
        targetcheck::ExpectedTarget target_content;
    };
    std::vector<Expectation> expected;
    std::vector<std::string> reportLines;
    int converted = 0, failed = 0, patients = 0;
    for (const SourcePatient& p : all) {
        patients += p.InUse();
        if (p.InUse() && PatientFolder(p).empty())
            reportLines.push_back("Patient n\xB0" + std::to_string(p.number) +
                                  " : code patient sans initiale valide, images non transf\xE9r\xE9" "es\r\n");
    }
    for (const PlacedPicture& placed : plan) {
        const SourcePatient& patient = *std::find_if(all.begin(), all.end(), [&](const SourcePatient& p) { return p.number == placed.patientNumber; });
        const PictureSpec& def = placed.def;
        const bool radiograph = def.folder == PictureFolder::Xray;
        Expectation e;
        e.source = PicturePath(dir + "TAVROW", placed);
        e.what = e.source;
        std::ifstream in(e.source, std::ios::binary);
        e.bytes.assign(std::istreambuf_iterator<char>(in), {});
        const std::string folder = PatientFolder(patient);
        if (!folder.empty()) {
            e.target = dir + folder + (radiograph ? "R" : "S") + def.name;
            switch (def.outcome) {
            case PictureOutcome::Converted: {
                targetcheck::Source decoded;
                ASSERT_TRUE(targetcheck::ReadSource(e.source, &decoded, &error)) << error;
                e.converted = true;
                e.target_content = targetcheck::Expect(
                    radiograph, decoded,
                    targetcheck::ExpectedBlock(radiograph, decoded, def.date.year, def.date.month, def.date.day));
                ++converted;
                break;
            }
            case PictureOutcome::Untouched:
                ++converted;
                break;
            case PictureOutcome::Fails:
                reportLines.push_back(e.source + " : " + FailureText(def.failure) + "\r\n");
                ++failed;
                break;
            }
        }
        expected.push_back(std::move(e));
    }
    ASSERT_GT(converted, 20);
    ASSERT_GT(failed, 5);

    const Outcome o = RunTavrokx(dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(failed) + " image(s).\n");

    for (const Expectation& e : expected) {
        if (e.converted) {
            EXPECT_FALSE(FileExists(e.source)) << e.what;
            const std::string target = OnDisk(e.target);
            ASSERT_TRUE(FileExists(target)) << e.what;
            targetcheck::CheckTarget(target, e.target_content, e.what);
        } else {
            std::ifstream in(e.source, std::ios::binary);
            EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), e.bytes) << e.what;
            if (!e.target.empty()) {
                EXPECT_FALSE(FileExists(OnDisk(e.target))) << e.what;
            }
        }
    }

    const std::string report = ReadWholeFile(dir + "KX/echecs.txt");
    const std::string summary = Summary(patients, converted, failed);
    ASSERT_GE(report.size(), summary.size());
    EXPECT_EQ(report.substr(report.size() - summary.size()), summary);
    std::vector<std::string> lines = Lines(report.substr(0, report.size() - summary.size()));
    std::sort(lines.begin(), lines.end());
    std::sort(reportLines.begin(), reportLines.end());
    EXPECT_EQ(lines, reportLines);
}

TEST(ImagesEndToEndTest, FullDiskStopsTheRunAndKeepsEveryLaterSource)
{
    const std::string dir = ScratchDir("images_e2e_full_disk");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {SyntheticPatient(0), SyntheticPatient(1), SyntheticPatient(2)}));
    auto def = [](const char* name, PictureFolder folder, int32_t w, int32_t h) {
        PictureSpec s{};
        s.name = name;
        s.folder = folder;
        s.width = w;
        s.height = h;
        s.pixels = folder == PictureFolder::Xray ? PicturePixels::Gray8 : PicturePixels::Rgb24;
        s.storage = PictureStorage::LzwPredictor;
        s.date = {2001, 3, 5};
        s.seed = 9;
        return s;
    };
    const std::vector<PlacedPicture> plan = {
        {1000, def("A.TIF", PictureFolder::Xray, 200, 100)},
        {1001, def("BIG.TIF", PictureFolder::Xray, 1200, 1000)},
        {1001, def("C.TIF", PictureFolder::Image, 200, 100)},
        {1002, def("D.TIF", PictureFolder::Xray, 200, 100)},
    };
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", plan, &error)) << error;

    // 200 KB: the small targets fit, the 1.2-megapixel one does not.
    const Outcome o = RunTavrokx(dir, "\"" TKX_PRLIMIT "\" --fsize=200000 ");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert interrompu.\nEchec de la conversion sur 1 image(s).\n");
    EXPECT_FALSE(FileExists(PicturePath(dir + "TAVROW", plan[0])));
    for (size_t k = 1; k < plan.size(); ++k)
        EXPECT_TRUE(FileExists(PicturePath(dir + "TAVROW", plan[k]))) << plan[k].def.name;
    const std::string big = dir + PatientFolder(SyntheticPatient(1)) + "RBIG.TIF";
    EXPECT_TRUE(FileExists(OnDisk(big))) << "the partial target stays";
    EXPECT_EQ(ReadWholeFile(dir + "KX/echecs.txt"), big + " : Erreur en \xE9" "criture\r\n" + Summary(1, 1, 1));
}

// Every file under `root`, by its path relative to `root`, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), root).string()] = ReadWholeFile(e.path().string());
    return files;
}

// Writes the sample practice of the first test under `dir`.
void WritePractice(const std::string& dir)
{
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> ordinary;
    for (int i = 0; i < 12; ++i)
        ordinary.push_back(SyntheticPatient(i));
    std::vector<SourcePatient> all = ordinary;
    const std::vector<SourcePatient> tricky = TrickyPatients();
    all.insert(all.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", all));
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", PlanPictures(ordinary, tricky, PictureOptions{}), &error)) << error;
}

TEST(ImagesEndToEndTest, KeepSourcesRehearsesTheRunWithoutDeletingAnySource)
{
    const std::string real = ScratchDir("images_e2e_real_run");
    const std::string rehearsal = ScratchDir("images_e2e_rehearsal");
    WritePractice(real);
    WritePractice(rehearsal);
    const std::map<std::string, std::string> sources = Tree(rehearsal + "TAVROW");

    const Outcome r = RunTavrokx(real);
    const Outcome k = RunTavrokx(rehearsal, "", "--keep-sources");
    EXPECT_EQ(k.status, r.status);
    EXPECT_EQ(k.out, r.out);
    const std::string err = ReadWholeFile(rehearsal + "err");
    EXPECT_EQ(err.find("tavrokx: rehearsal run (--keep-sources): no source picture will be deleted\n"), 0u) << err;
    EXPECT_NE(err.find("tavrokx: rehearsal run (--keep-sources): every source picture was kept\n"), std::string::npos)
        << err;

    // Every source is still there, byte for byte, although the real run took some.
    EXPECT_EQ(Tree(rehearsal + "TAVROW"), sources);
    EXPECT_LT(Tree(real + "TAVROW").size(), sources.size());

    // The same targets, and the same report once the folders are named alike.
    std::map<std::string, std::string> realTargets = Tree(real + "KX");
    std::map<std::string, std::string> rehearsalTargets = Tree(rehearsal + "KX");
    auto unfold = [](std::string text, const std::string& dir) {
        for (size_t at; (at = text.find(dir)) != std::string::npos;)
            text.replace(at, dir.size(), "<dir>/");
        return text;
    };
    realTargets["echecs.txt"] = unfold(realTargets["echecs.txt"], real);
    rehearsalTargets["echecs.txt"] = unfold(rehearsalTargets["echecs.txt"], rehearsal);
    EXPECT_GT(realTargets.size(), 20u);
    EXPECT_TRUE(realTargets == rehearsalTargets);
}

}  // namespace
