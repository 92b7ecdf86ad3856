// The console program on generated practices with pictures: every target is
// checked through libtiff and tiffdump against libtiff's decoding of its
// source, taken before the run; converted sources are gone, the others are
// there byte for byte, and echecs.txt lists exactly the failures and a
// summary that adds up. A file-size limit stands in for a full disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp1252_utf8.h"
#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"
#include "tools/practice_pictures.h"

namespace {

// The literals are Windows-1252, as the report is, and "\xE9" is closed before "e" because a hex
// escape would otherwise take the e as one more digit. A status outside the list becomes "status
// N", so a failed comparison of report lines shows the number that has no text here.
std::string FailureText(int32_t status)
{
    switch (status) {
    case -2: return "Erreur en lecture";
    case -4: return "Format d'image inconnu";
    case -6: return "Pas d'image dans le fichier";
    case -8: return "Image endommag\xE9" "e";
    }
    return "status " + std::to_string(status);
}

// The number of pictures handled is derived as converted + failed, so a report whose figures do
// not add up cannot match. Summary(1, 1, 2) announces one patient and 3 pictures, 1 converted and
// 2 failed. The block opens with an empty line and uses CRLF throughout; callers compare it byte
// for byte with the end of the report.
std::string Summary(int patients, int converted, int failed)
{
    return "\r\nNombre de patients convertis = " + std::to_string(patients) + "\r\nNombre d'images trait\xE9" "es = " +
           std::to_string(converted + failed) + "\r\nDont : converties = " + std::to_string(converted) +
           "\r\n       \xE9" "checs     = " + std::to_string(failed) + "\r\n";
}

// A picture of the plan: gray in a radiograph folder, colour in a colour one.
PictureSpec PlainPicture(const char* name, PictureFolder folder, int32_t w, int32_t h, uint32_t seed)
{
    PictureSpec s{};
    s.name = name;
    s.folder = folder;
    s.width = w;
    s.height = h;
    s.pixels = folder == PictureFolder::Xray ? PicturePixels::Gray8 : PicturePixels::Rgb24;
    s.storage = PictureStorage::LzwPredictor;
    s.date = {2001, 3, 5};
    s.seed = seed;
    return s;
}

// getline drops the "\n", which is put back, while the "\r" before it stays in the line, so the
// results compare directly with expected lines ending in "\r\n". A last line without a newline
// gets one too, and an empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// Migrates a generated practice under `dir` and checks every picture, and a
// file the search for pictures finds that is not one: left in place, named,
// and not counted.
void MigrateGeneratedPractice(const std::string& dir)
{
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
        std::string sourceOnDisk;
        std::vector<uint8_t> bytes;  // the source before the run
        bool converted = false;
        targetcheck::ExpectedTarget target_content;
    };
    std::vector<Expectation> expected;
    std::vector<std::string> reportLines;
    int converted = 0, failed = 0, patients = 0;
    std::map<std::string, int> leftFolders;  // folder -> files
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
        e.sourceOnDisk = OnDisk(e.source);
        e.what = e.source;
        std::ifstream in(e.sourceOnDisk, std::ios::binary);
        e.bytes.assign(std::istreambuf_iterator<char>(in), {});
        const std::string folder = PatientFolder(patient);
        if (!folder.empty()) {
            e.target = dir + folder + (radiograph ? "R" : "S") + def.name;
            switch (def.outcome) {
            case PictureOutcome::Converted: {
                targetcheck::Source decoded;
                ASSERT_TRUE(targetcheck::ReadSource(e.sourceOnDisk, &decoded, &error)) << error;
                e.converted = true;
                if (def.pixels == PicturePixels::Gray16)
                    reportLines.push_back(e.source + " : converti en 8 bits (16 bits \xE0 l'origine)\r\n");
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
        // The folders of patients not in use stay whole, and are named.
        if (!patient.InUse())
            ++leftFolders[e.source.substr(0, e.source.rfind('/'))];
        expected.push_back(std::move(e));
    }
    for (const auto& [folder, files] : leftFolders) {
        const std::string number = folder.substr(folder.rfind('/') + 1);
        reportLines.push_back(folder + " : dossier laiss\xE9 en place, aucun patient n\xB0" + number +
                              " transf\xE9r\xE9 (" + std::to_string(files) + " fichiers)\r\n");
    }
    ASSERT_FALSE(leftFolders.empty());
    ASSERT_GT(converted, 20);
    ASSERT_GT(failed, 3);
    // "*.tif" finds "copie.tifx" through its short name "copie.tif".
    const auto walked = std::find_if(expected.begin(), expected.end(), [](const Expectation& e) { return e.converted; });
    ASSERT_NE(walked, expected.end());
    Expectation other;
    other.source = walked->source.substr(0, walked->source.rfind('/') + 1) + "copie.tifx";
    other.what = other.source;
    other.sourceOnDisk = OnDisk(walked->source.substr(0, walked->source.rfind('/'))) + "/copie.tifx";
    std::ofstream(other.sourceOnDisk, std::ios::binary) << "not a picture";
    other.bytes.assign({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    reportLines.push_back(other.source + " : fichier laiss\xE9 en place (pas une image TIFF)\r\n");
    expected.push_back(other);

    const Outcome o = RunTavrokx(dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(failed) + " image(s).\n");

    for (const Expectation& e : expected) {
        if (e.converted) {
            EXPECT_FALSE(FileExists(e.sourceOnDisk)) << e.what;
            const std::string target = OnDisk(e.target);
            ASSERT_TRUE(FileExists(target)) << e.what;
            targetcheck::CheckTarget(target, e.target_content, e.what);
        } else {
            std::ifstream in(e.sourceOnDisk, std::ios::binary);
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

TEST(ImagesEndToEndTest, GeneratedPracticeIsMigratedPictureByPicture)
{
    MigrateGeneratedPractice(ScratchDir("images_e2e_practice"));
}

// A practice kept under a folder whose name holds ".tif": each file is
// judged by its own name.
TEST(ImagesEndToEndTest, PracticeUnderAFolderNamedLikeAPictureIsMigrated)
{
    MigrateGeneratedPractice(ScratchDir("images_e2e_practice_scans") + "scans.tif/");
}

TEST(ImagesEndToEndTest, FullDiskStopsTheRunAndKeepsEveryLaterSource)
{
    const std::string dir = ScratchDir("images_e2e_full_disk");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {SyntheticPatient(0), SyntheticPatient(1), SyntheticPatient(2)}));
    auto def = [](const char* name, PictureFolder folder, int32_t w, int32_t h) {
        return PlainPicture(name, folder, w, h, 9);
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
    EXPECT_FALSE(FileExists(OnDisk(PicturePath(dir + "TAVROW", plan[0]))));
    for (size_t k = 1; k < plan.size(); ++k)
        EXPECT_TRUE(FileExists(OnDisk(PicturePath(dir + "TAVROW", plan[k])))) << plan[k].def.name;
    const std::string big = dir + PatientFolder(SyntheticPatient(1)) + "RBIG.TIF";
    EXPECT_TRUE(FileExists(OnDisk(big))) << "the partial target stays";
    EXPECT_EQ(ReadWholeFile(dir + "KX/echecs.txt"), big + " : Erreur en \xE9" "criture\r\n" + Summary(1, 1, 1));
}

TEST(ImagesEndToEndTest, KeepSourcesRehearsesTheRunWithoutDeletingAnySource)
{
    // Two copies of the same practice are needed, since the real run deletes the sources it
    // converts and could not be followed by a rehearsal on the same folder.
    const std::string real = ScratchDir("images_e2e_real_run");
    const std::string rehearsal = ScratchDir("images_e2e_rehearsal");
    WriteSamplePractice(real);
    WriteSamplePractice(rehearsal);
    const std::map<std::string, std::string> sources = FileTree(rehearsal + "TAVROW");

    const Outcome r = RunTavrokx(real);
    const Outcome k = RunTavrokx(rehearsal, "", "--keep-sources");
    EXPECT_EQ(k.status, r.status);
    EXPECT_EQ(k.out, r.out);
    const std::string err = ReadWholeFile(rehearsal + "err");
    // Position 0 means that the warning must be the very first thing written to stderr, ahead of
    // any other message; the closing message may stand anywhere.
    EXPECT_EQ(err.find("tavrokx: rehearsal run (--keep-sources): no source picture will be deleted\n"), 0u) << err;
    EXPECT_NE(err.find("tavrokx: rehearsal run (--keep-sources): every source picture was kept\n"), std::string::npos)
        << err;

    // Every source is still there, byte for byte, although the real run took some.
    EXPECT_EQ(FileTree(rehearsal + "TAVROW"), sources);
    // Without this, a real run that deleted nothing would make the rehearsal look right for no
    // reason.
    EXPECT_LT(FileTree(real + "TAVROW").size(), sources.size());

    // The same targets, and the same report once the folders are named alike.
    const std::map<std::string, std::string> realTargets = FileTree(real + "KX", real);
    const std::map<std::string, std::string> rehearsalTargets = FileTree(rehearsal + "KX", rehearsal);
    // Two empty trees would compare equal, so a minimum number of files is required first.
    // EXPECT_TRUE on the comparison keeps a mismatch from printing the contents of every file.
    EXPECT_GT(realTargets.size(), 20u);
    EXPECT_TRUE(realTargets == rehearsalTargets);
}

// tavrokx --jobs 1 and --jobs 3 on two copies of the sample practice: the
// same exit status, messages, target files, report and sources left.
TEST(ImagesEndToEndTest, JobsChangeNothingButTheSpeed)
{
    const std::string one = ScratchDir("images_e2e_jobs_1");
    const std::string three = ScratchDir("images_e2e_jobs_3");
    WriteSamplePractice(one);
    WriteSamplePractice(three);
    const Outcome a = RunTavrokx(one, "", "--jobs 1");
    const Outcome b = RunTavrokx(three, "", "--jobs 3");
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.out, a.out);
    const auto targets = FileTree(one + "KX", one);
    EXPECT_GT(targets.size(), 20u);
    EXPECT_TRUE(FileTree(three + "KX", three) == targets);
    // The sources left must match too: a worker that prepared a picture ahead must not change
    // which sources are deleted.
    EXPECT_TRUE(FileTree(three + "TAVROW") == FileTree(one + "TAVROW"));
}

// Names are UTF-8 on disk and in the command line, Windows-1252 inside the
// program and in its report.
TEST(ImagesEndToEndTest, NamesAreUtf8OnDiskAndWindows1252InTheReport)
{
    const std::string dir = ScratchDir("images_e2e_names");
    const std::string practice = dir + "Cabinet \xC9ric/";  // as the program and its report spell it
    std::filesystem::create_directories(OnDisk(practice) + "/TAVROW/DATAS");
    // An accented initial and a small number are chosen so that the folder names built from them
    // need both the conversion to UTF-8 and the padding with zeros.
    SourcePatient eric = SyntheticPatient(0);
    eric.number = 42;
    eric.nom = "\xC9tienne";
    eric.prenom = "\xC9ric";
    ASSERT_TRUE(WriteClientsDat(OnDisk(practice) + "/TAVROW/DATAS/CLIENTS.DAT", {eric}));
    PictureSpec cliche{};
    cliche.name = "Clich\xE9 \xE9t\xE9.tif";
    cliche.folder = PictureFolder::Xray;
    cliche.width = 200;
    cliche.height = 100;
    cliche.pixels = PicturePixels::Gray8;
    cliche.storage = PictureStorage::LzwPredictor;
    cliche.date = {2001, 3, 5};
    cliche.seed = 3;
    std::string error;
    ASSERT_TRUE(WritePictures(practice + "TAVROW", {{42, cliche}}, &error)) << error;
    // Two more pictures whose names Windows-1252 cannot hold: two CJK
    // characters, and a byte that is not UTF-8.
    const std::string xray = OnDisk(practice + "TAVROW/Xray/42") + "/";
    // The two extra files get the bytes of a picture that does convert, so their names alone can
    // explain why they fail.
    const std::string bytes = ReadWholeFile(xray + "Clich\xC3\xA9 \xC3\xA9t\xC3\xA9.tif");
    ASSERT_FALSE(bytes.empty());
    for (const char* name : {"\xE6\x97\xA5\xE6\x9C\xAC.tif", "\xFF.tif"})
        std::ofstream(xray + name, std::ios::binary) << bytes;

    // The paths are given in UTF-8.
    auto run = [&](const std::string& source, const std::string& target) {
        // The shell writes the program's own exit status to a file, as std::system returns a wait
        // status instead. The quotes are needed for the space in the folder name, and stdin comes
        // from /dev/null so that the program cannot wait for an answer. Both files are overwritten
        // by the next call, so they are read at once.
        const std::string command = "\"" TKX_TAVROKX "\" --source \"" + source + "\" --target \"" + target +
                                    "\" >\"" + dir + "out\" 2>/dev/null </dev/null; echo $? >\"" + dir + "status\"";
        std::system(command.c_str());
        return Outcome{std::atoi(ReadWholeFile(dir + "status").c_str()), ReadWholeFile(dir + "out")};
    };
    const std::string target = dir + "KX \xC9ric/";
    Outcome o = run(platform::Cp1252ToUtf8((practice + "TAVROW/DATAS/CLIENTS.DAT").c_str()),
                    platform::Cp1252ToUtf8((target + "PATIENTS.TXT").c_str()));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur 2 image(s).\n");

    // The patient's folders and the converted picture, in UTF-8.
    const std::string converted = platform::Cp1252ToUtf8(target.c_str()) +
                                  "\xC3\x89.ZKR/\xC3\x89" "0000042/RClich\xC3\xA9 \xC3\xA9t\xC3\xA9.tif";
    // Patient 42 lands in É.ZKR, then É0000042: the initial followed by the number in seven
    // digits. The file name keeps its accents after the R.
    EXPECT_TRUE(FileExists(converted));
    EXPECT_FALSE(FileExists(xray + "Clich\xC3\xA9 \xC3\xA9t\xC3\xA9.tif"));
    // The other two are reported with the marks Windows shows, and stay.
    for (const char* name : {"\xE6\x97\xA5\xE6\x9C\xAC.tif", "\xFF.tif"})
        EXPECT_EQ(ReadWholeFile(xray + name), bytes) << name;
    const std::string report = ReadWholeFile(platform::Cp1252ToUtf8(target.c_str()) + "echecs.txt");
    const std::string summary = Summary(1, 1, 2);
    ASSERT_GE(report.size(), summary.size());
    EXPECT_EQ(report.substr(report.size() - summary.size()), summary);
    std::vector<std::string> lines = Lines(report.substr(0, report.size() - summary.size()));
    std::sort(lines.begin(), lines.end());
    const std::string folder = practice + "TAVROW/Xray/42/";
    EXPECT_EQ(lines, (std::vector<std::string>{folder + "?.tif : Impossible d'ouvrir le fichier\r\n",
                                               folder + "??.tif : Impossible d'ouvrir le fichier\r\n"}));

    // A command-line path that Windows-1252 cannot hold is refused, even
    // when the file is there.
    const std::string cjk = dir + "\xE6\x97\xA5/";
    std::filesystem::create_directories(cjk);
    std::filesystem::copy_file(OnDisk(practice) + "/TAVROW/DATAS/CLIENTS.DAT", cjk + "CLIENTS.DAT");
    o = run(cjk + "CLIENTS.DAT", dir + "KX2/PATIENTS.TXT");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Fichier d'origine introuvable\n");
    // With both paths unusable the message is the one about the source, which shows that the
    // source is dealt with before the target.
    o = run(cjk + "CLIENTS.DAT", cjk + "PATIENTS.TXT");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Fichier d'origine introuvable\n");
    // Here the source is good and just the target cannot be spelled, so the message changes to the
    // one about creating the file, with the same status 2.
    o = run(OnDisk(practice) + "/TAVROW/DATAS/CLIENTS.DAT", cjk + "PATIENTS.TXT");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[ERREUR] Impossible de cr\xC3\xA9" "er le fichier VEXA\n");
    EXPECT_FALSE(FileExists(cjk + "PATIENTS.TXT"));
}

// Ctrl+C in the middle of a run: the picture under way is finished, the run
// ends as interrupted with its summary and a complete target file, and every
// picture not converted keeps its source.
TEST(ImagesEndToEndTest, InterruptStopsTheRunBetweenTwoPictures)
{
    const std::string dir = ScratchDir("images_e2e_interrupt");
    WriteRealisticPractice(dir, 30, 0);  // 2000 x 1500 each: the run lasts a few seconds
    const std::map<std::string, std::string> sources = FileTree(dir + "TAVROW/Xray");

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen((dir + "out").c_str(), "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        const std::string source = dir + "TAVROW/DATAS/CLIENTS.DAT", target = dir + "KX/PATIENTS.TXT";
        execl(TKX_TAVROKX, TKX_TAVROKX, "--source", source.c_str(), "--target", target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once two pictures are converted, Ctrl+C.
    const auto converted = [&] {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir + "KX", ec);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            n += it->is_regular_file() && it->path().filename().string()[0] == 'R';
        return n;
    };
    // Converted: handed over, its source gone (targets of pictures prepared
    // ahead exist before that, and go again on a stop).
    const auto handedOver = [&] {
        size_t left = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir + "TAVROW/Xray", ec);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            left += it->is_regular_file();
        return sources.size() - left;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handedOver() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const std::map<std::string, std::string> left = FileTree(dir + "TAVROW/Xray");
    int targets = converted();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadWholeFile(dir + "out"), "[Passerelle Tavro -> KX] Transfert interrompu.\n");
    const std::string report = ReadWholeFile(dir + "KX/echecs.txt");
    const int patientsDone = std::atoi(report.c_str() + report.find("convertis = ") + 12);
    EXPECT_EQ(report, Summary(patientsDone, targets, 0));
    const std::string vexa = ReadWholeFile(dir + "KX/PATIENTS.TXT");
    const std::string trailer = "\x1B" "D\r\x1B" "E\r\x1B" "F\r\x1B" "G\r\x1B" "J\r\x1B" "K\r";
    ASSERT_GE(vexa.size(), trailer.size());
    EXPECT_EQ(vexa.substr(vexa.size() - trailer.size()), trailer);
    EXPECT_GE(targets, 2);
    EXPECT_LT(targets, static_cast<int>(sources.size())) << "the run ended before the signal";
    // Every source still there is untouched; every one gone has its target.
    EXPECT_EQ(left.size() + static_cast<size_t>(targets), sources.size());
    for (const auto& [name, bytes] : left)
        EXPECT_EQ(bytes, sources.at(name)) << name;
}

// A source the system will not let go (an immutable file; one without write
// permission goes as any other): its picture is converted and counted, the
// source stays, named in the report, the final message counts it and the
// journal stays, so that --resume tries the deletion again, and removes the
// journal once it succeeds.
TEST(ImagesEndToEndTest, SourceThatCannotBeDeletedIsNamedAndResumeTriesAgain)
{
    const std::string dir = ScratchDir("images_e2e_undeletable");
    const SourcePatient patient = SyntheticPatient(0);
    WriteOnePatientPractice(dir, patient);
    auto def = [](const char* name) { return PlainPicture(name, PictureFolder::Xray, 300, 200, 4); };
    const std::vector<PlacedPicture> plan = {{patient.number, def("A.TIF")}, {patient.number, def("B.TIF")},
                                             {patient.number, def("C.TIF")}};
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", plan, &error)) << error;
    std::vector<std::string> sources;
    std::vector<targetcheck::ExpectedTarget> expected;
    for (const PlacedPicture& p : plan) {
        sources.push_back(PicturePath(dir + "TAVROW", p));
        targetcheck::Source decoded;
        ASSERT_TRUE(targetcheck::ReadSource(sources.back(), &decoded, &error)) << error;
        expected.push_back(targetcheck::Expect(true, decoded, targetcheck::ExpectedBlock(true, decoded, 2001, 3, 5)));
    }
    std::filesystem::permissions(sources[0], std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);

    // Made immutable for the test's length, whatever happens in it.
    struct Immutable {
        std::string path;
        bool set = false;
        bool Set(bool on)
        {
            const bool done =
                std::system(("chattr " + std::string(on ? "+i" : "-i") + " \"" + path + "\" 2>/dev/null").c_str()) == 0;
            set = on ? done : set && !done;
            return done;
        }
        ~Immutable()
        {
            if (set)
                Set(false);
        }
    } immutable{sources[1]};
    if (!immutable.Set(true))
        GTEST_SKIP() << "chattr +i is not available here (needs root on a file system with the immutable flag)";

    const std::string left = sources[1] + " : convertie, mais l'original n'a pu \xEAtre supprim\xE9 (acc\xE8s refus\xE9)\r\n";
    const std::string journal = dir + "KX/PATIENTS.TXT.reprise";
    for (const char* options : {"", "--resume"}) {
        SCOPED_TRACE(options);
        const Outcome o = RunTavrokx(dir, "", options);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\n1 original(s) converti(s) non "
                         "supprim\xC3\xA9(s) (voir echecs.txt) : relancez la m\xC3\xAAme commande avec --resume pour "
                         "r\xC3\xA9" "essayer.\n");
        EXPECT_EQ(ReadWholeFile(dir + "KX/echecs.txt"), left + Summary(1, 3, 0));
        EXPECT_FALSE(FileExists(sources[0])) << "without write permission, and deleted";
        EXPECT_TRUE(FileExists(sources[1]));
        EXPECT_FALSE(FileExists(sources[2]));
        EXPECT_TRUE(FileExists(journal));
        for (size_t k = 0; k < plan.size(); ++k)
            targetcheck::CheckTarget(dir + PatientFolder(patient) + "R" + plan[k].def.name, expected[k], plan[k].def.name);
    }

    ASSERT_TRUE(immutable.Set(false));
    const Outcome o = RunTavrokx(dir, "", "--resume");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\n");
    EXPECT_EQ(ReadWholeFile(dir + "KX/echecs.txt"), Summary(1, 3, 0));
    EXPECT_FALSE(FileExists(sources[1]));
    EXPECT_FALSE(FileExists(journal));
    for (size_t k = 0; k < plan.size(); ++k)
        targetcheck::CheckTarget(dir + PatientFolder(patient) + "R" + plan[k].def.name, expected[k], plan[k].def.name);
}

#ifdef TKX_STRACE
// One system call of a strace -f -y log: its thread, its name, the path of
// its file descriptor (or of its path argument), its result, and the lines
// where it started and ended (apart when another thread's call came between).
struct TracedCall {
    std::string pid, name, path;
    long result = -1;
    size_t start = 0, end = 0;
};

std::vector<TracedCall> ReadTrace(const std::string& path)
{
    std::vector<TracedCall> calls;
    std::map<std::string, size_t> unfinished;  // thread -> its call under way
    std::istringstream in(ReadWholeFile(path));
    size_t number = 0;
    for (std::string line; std::getline(in, line); ++number) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string pid = line.substr(0, blank);
        const std::string rest = line.substr(line.find_first_not_of(' ', blank));
        const size_t equals = rest.rfind(") = ");
        const size_t resultAt = rest.rfind("= ");
        if (rest.rfind("<... ", 0) == 0) {  // the end of a call another thread's call cut
            const auto found = unfinished.find(pid);
            if (found == unfinished.end() || resultAt == std::string::npos)
                continue;
            calls[found->second].end = number;
            calls[found->second].result = std::strtol(rest.c_str() + resultAt + 2, nullptr, 10);
            unfinished.erase(found);
            continue;
        }
        const size_t open = rest.find('(');
        if (open == std::string::npos)
            continue;
        TracedCall call{pid, rest.substr(0, open), "", -1, number, number};
        // The first "<path>" of a descriptor, else the first quoted text.
        const size_t angle = rest.find('<', open);
        const size_t quote = rest.find('"', open);
        if (angle != std::string::npos && (quote == std::string::npos || angle < quote))
            call.path = rest.substr(angle + 1, rest.find('>', angle) - angle - 1);
        else if (quote != std::string::npos)
            call.path = rest.substr(quote + 1, rest.find('"', quote + 1) - quote - 1);
        if (rest.find("<unfinished ...>") != std::string::npos)
            unfinished[pid] = calls.size();
        else if (equals != std::string::npos)
            call.result = std::strtol(rest.c_str() + equals + 4, nullptr, 10);
        calls.push_back(call);
    }
    return calls;
}

// The program's own system calls, as the kernel saw them (strace): every
// source goes only after its target was forced to disk and closed, then its
// folder forced, then the journal written and forced, each step ending
// before the next starts. How many flushes the pictures shared is printed
// (it depends on how many were ready together).
TEST(ImagesEndToEndTest, EachSourceGoesAfterItsTargetFolderAndRecordReachTheDiskByTheKernel)
{
    const std::string dir = ScratchDir("images_e2e_strace");
    WriteRealisticPractice(dir, 8, 12);
    std::map<std::string, std::string> sources;  // name -> path on disk
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "TAVROW"))
        if (e.is_regular_file() && e.path().extension() == ".TIF") {
            ASSERT_TRUE(sources.emplace(e.path().filename().string(), e.path().string()).second) << "names repeat";
        }
    ASSERT_EQ(sources.size(), 20u);
    const std::string trace = dir + "trace";
    // A sanitizer build's leak check refuses to run under a tracer: it is
    // left out of this one run.
    const Outcome o = RunTavrokx(dir,
                                 "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" \"" TKX_STRACE "\" -f -qq -y -s 0 -o \"" +
                                     trace + "\" -e trace=fsync,fdatasync,close,write,unlink,unlinkat ",
                                 "--jobs 4");
    if (o.status != 0 && !std::filesystem::exists(dir + "KX/echecs.txt"))
        GTEST_SKIP() << "strace cannot trace here: " << ReadWholeFile(dir + "err");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::vector<TracedCall> calls = ReadTrace(trace);
    const std::string journal = dir + "KX/PATIENTS.TXT.reprise";
    // The first call that `match` takes among those started after the call
    // at `after` ended; calls.size() if none.
    auto next = [&](size_t after, const std::function<bool(const TracedCall&)>& match) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].start > calls[after].end && match(calls[i]))
                return i;
        return calls.size();
    };
    std::set<std::string> folders;
    size_t folderFlushes = 0;
    for (const TracedCall& c : calls)
        folderFlushes += c.name == "fsync" && c.path.find(".ZKR/") != std::string::npos &&
                         std::filesystem::is_directory(c.path);
    size_t journalFlushes = 0;
    for (const TracedCall& c : calls)
        journalFlushes += c.name == "fsync" && c.path == journal;
    for (const auto& [name, sourcePath] : sources) {
        SCOPED_TRACE(name);
        const std::string& source = sourcePath;  // clang 14 lets no lambda capture a structured binding
        EXPECT_FALSE(FileExists(source));
        const auto removal = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& c) {
            return (c.name == "unlink" || c.name == "unlinkat") && c.path == source;
        });
        ASSERT_NE(removal, calls.end());
        // Its target: the file of the same name with its prefix that was forced to disk.
        const std::string targetName = (name[0] == 'R' ? "R" : "S") + name;
        size_t synced = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == "fsync" && calls[i].result == 0 &&
                std::filesystem::path(calls[i].path).filename() == targetName)
                synced = i;
        ASSERT_LT(synced, calls.size()) << "no forced target";
        const std::string target = calls[synced].path;
        const std::string folder = target.substr(0, target.rfind('/'));
        folders.insert(folder);
        const size_t closed = next(synced, [&](const TracedCall& c) { return c.name == "close" && c.path == target; });
        ASSERT_LT(closed, calls.size());
        const size_t folderSynced = next(closed, [&](const TracedCall& c) { return c.name == "fsync" && c.path == folder; });
        ASSERT_LT(folderSynced, calls.size());
        EXPECT_EQ(calls[folderSynced].result, 0);
        const size_t recorded = next(folderSynced, [&](const TracedCall& c) { return c.name == "write" && c.path == journal; });
        ASSERT_LT(recorded, calls.size());
        const size_t durable = next(recorded, [&](const TracedCall& c) { return c.name == "fsync" && c.path == journal; });
        ASSERT_LT(durable, calls.size());
        EXPECT_EQ(calls[durable].result, 0);
        EXPECT_LT(calls[durable].end, removal->start) << "the source went before its record was on disk";
    }
    std::printf("%zu folder flushes (%zu folders) and %zu journal flushes for %zu pictures\n", folderFlushes,
                folders.size(), journalFlushes, sources.size());
    EXPECT_GE(folderFlushes, folders.size());
}
#endif

}  // namespace
