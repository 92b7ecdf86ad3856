// tavrokx --dry-run on the sample practice, against the real run that follows
// it: the same report lines and summary, nothing written or removed by the
// analysis; the files and folders the run leaves in place named in the
// report and left untouched; each real target within the bound the analysis
// counts for it, its size and shape read by libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "images/image_header.h"
#include "platform/cp1252_utf8.h"
#include "tests/images/practice_run.h"
#include "tests/patients/scratch.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The leftovers added to the sample practice: a note among a patient's
// radiographs, a hidden file beside it, and a folder of a patient who is not
// in CLIENTS.DAT with a file, a hidden file and a subfolder holding a file.
struct Leftovers {
    std::string note;          // its path as the report names it (Windows-1252)
    std::string strayFolder;   // likewise
};

Leftovers AddLeftovers(const std::string& dir)
{
    std::string number;
    for (int i = 0; number.empty(); ++i)
        if (!PatientFolder(SyntheticPatient(i)).empty())
            number = std::to_string(SyntheticPatient(i).number);
    const std::string xray = dir + "TAVROW/Xray/";
    WriteText(xray + number + "/notes.txt", "radio du 12/03\r\n");
    WriteText(xray + number + "/.cache", "hidden");
    // Found by the search for "*.tif" through its short name "copie.tif",
    // but not a ".tif" file by its own name: left alone, named, not counted.
    WriteText(xray + number + "/copie.tifx", "left alone");
    WriteText(xray + "77777/ancienne.tif", "not even a TIFF");
    WriteText(xray + "77777/.hidden", "hidden");
    WriteText(xray + "77777/vieux/scan.tif", "neither");
    return {xray + number + "/notes.txt", xray + "77777"};
}

std::string Utf8Lines(const std::string& cp1252WithCrLf)
{
    std::string lines;
    for (char c : cp1252WithCrLf)
        if (c != '\r')
            lines += c;
    return platform::Cp1252ToUtf8(lines.c_str());
}

std::string Line(const std::string& text, const std::string& start)
{
    const size_t at = text.find("\n" + start);
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(AnalysisEndToEndTest, DryRunForetellsTheRunWritingNothingAndLeftoversAreNamed)
{
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        const std::string dir = ScratchDir("analysis_e2e_jobs_" + std::to_string(jobs));
        WriteSamplePractice(dir);
        const Leftovers left = AddLeftovers(dir);
        const std::map<std::string, std::string> sources = FileTree(dir + "TAVROW");
        const std::string jobsOption = "--jobs " + std::to_string(jobs);

        const Outcome dry = RunTavrokx(dir, "", "--dry-run " + jobsOption);
        EXPECT_EQ(dry.status, 0) << ReadWholeFile(dir + "err");
        EXPECT_TRUE(FileTree(dir + "TAVROW") == sources) << "the analysis changed the source tree";
        EXPECT_FALSE(fs::exists(dir + "KX")) << "the analysis made the target directory";

        const Outcome real = RunTavrokx(dir, "", jobsOption);
        EXPECT_EQ(real.status, 0);
        const std::string report = Utf8Lines(ReadWholeFile(dir + "KX/echecs.txt"));
        ASSERT_GT(report.size(), 100u);
        // The analysis opens with the report, line for line, then a blank
        // line and its statistics.
        EXPECT_EQ(dry.out.substr(0, report.size()), report);
        EXPECT_EQ(dry.out.compare(report.size(), 22, "\nAnalyse du transfert "), 0) << dry.out;

        // Named before the summary, not counted, and still there untouched.
        const std::string noteLine = platform::Cp1252ToUtf8(left.note.c_str()) +
                                     " : fichier laiss\xC3\xA9 en place (pas une image TIFF)\n";
        const std::string folderLine = left.strayFolder + " : dossier laiss\xC3\xA9 en place, aucun patient "
                                       "n\xC2\xB0" "77777 transf\xC3\xA9r\xC3\xA9 (2 fichiers)\n";
        const size_t summary = report.find("\nNombre de patients convertis");
        EXPECT_LT(report.find(noteLine), summary) << report;
        EXPECT_LT(report.find(folderLine), summary) << report;
        const std::string skippedLine = platform::Cp1252ToUtf8(left.note.c_str());
        EXPECT_LT(report.find(skippedLine.substr(0, skippedLine.rfind('/')) +
                              "/copie.tifx : fichier laiss\xC3\xA9 en place (pas une image TIFF)\n"),
                  summary)
            << report;
        EXPECT_EQ(report.find(".cache"), std::string::npos);
        EXPECT_EQ(report.find(".hidden"), std::string::npos);
        const std::string noteFolder = left.note.substr(0, left.note.rfind('/') + 1);
        for (const char* kept : {"notes.txt", "copie.tifx", "77777/ancienne.tif", "77777/vieux/scan.tif",
                                 "77777/.hidden"}) {
            const std::string path = kept[0] == '7' ? dir + "TAVROW/Xray/" + kept : noteFolder + kept;
            EXPECT_EQ(ReadWholeFile(path), sources.at(fs::relative(path, dir + "TAVROW").string())) << kept;
        }

        // The figures agree with the summary the run wrote.
        const std::string patients = Line(report, "Nombre de patients convertis = ");
        ASSERT_FALSE(patients.empty());
        EXPECT_EQ(Line(dry.out, "Patients : "), "Patients : " + patients.substr(patients.find("= ") + 2));
        EXPECT_NE(Line(dry.out, "Place libre sur le volume de destination : "), "");
        EXPECT_NE(Line(dry.out, "Dur\xC3\xA9" "e estim\xC3\xA9" "e du transfert : environ "), "");
    }
}

// Every target of the sample practice's real run, its shape read by libtiff,
// holds within the bound the analysis counts for a page of that shape.
TEST(AnalysisEndToEndTest, EveryRealTargetStaysWithinItsBound)
{
    const std::string dir = ScratchDir("analysis_e2e_bound");
    WriteSamplePractice(dir);
    ASSERT_EQ(RunTavrokx(dir).status, 0);
    TIFFSetWarningHandler(nullptr);  // our description block holds zero bytes, as it must
    int targets = 0;
    double tightest = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir + "KX")) {
        if (!e.is_regular_file() || e.path().filename() == "echecs.txt" || e.path().filename() == "PATIENTS.TXT")
            continue;
        TIFF* tiff = TIFFOpen(e.path().c_str(), "r");
        ASSERT_NE(tiff, nullptr) << e.path();
        uint32_t width = 0, height = 0;
        uint16_t samples = 1;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFClose(tiff);
        const bool colour = samples == 3;
        const uint64_t bound = TargetFileBound(static_cast<int32_t>(width), static_cast<int32_t>(height), colour,
                                               colour ? kImageHeaderLayout.size : kXrayHeaderLayout.size);
        const auto size = fs::file_size(e.path());
        EXPECT_LE(size, bound) << e.path() << " " << width << "x" << height;
        tightest = std::max(tightest, static_cast<double>(size) / static_cast<double>(bound));
        ++targets;
    }
    EXPECT_GT(targets, 20);  // every layout of the sample practice, small doubled radiographs among them
    std::printf("targets: %d, largest share of its bound: %.2f\n", targets, tightest);
}

// Pictures whose conversion takes more memory than the program may hold: the
// analysis names them and warns, the run fails them with the same lines
// without reading them, and converts the others.
TEST(AnalysisEndToEndTest, PicturesTooLargeForTheMemoryAreNamedAndLeftInPlace)
{
    const std::string dir = ScratchDir("analysis_e2e_memory");
    WriteRealisticPractice(dir, 2, 3);
    const std::map<std::string, std::string> sources = FileTree(dir + "TAVROW");
    // Room for a radiograph of 2000 x 1500, not for a colour picture of 1600 x 1200.
    const std::string limit = "TAVROKX_MEMORY_LIMIT=" + std::to_string(2000 * 1500 + (2 << 20)) + " ";
    const Outcome dry = RunTavrokx(dir, limit, "--dry-run --jobs 3");
    EXPECT_EQ(dry.status, 0) << ReadWholeFile(dir + "err");
    const Outcome real = RunTavrokx(dir, limit, "--jobs 3");
    EXPECT_EQ(real.status, 0);
    const std::string report = Utf8Lines(ReadWholeFile(dir + "KX/echecs.txt"));
    EXPECT_EQ(dry.out.substr(0, report.size()), report);
    for (const auto& [path, bytes] : sources) {
        const bool colour = path.rfind("Image/", 0) == 0;
        if (!colour && path.rfind("Xray/", 0) != 0)
            continue;  // CLIENTS.DAT
        SCOPED_TRACE(path);
        const std::string line = dir + "TAVROW/" + path +
                                 " : image trop grande pour la m\xC3\xA9moire de cet ordinateur (";
        EXPECT_EQ(report.find(line) != std::string::npos, colour) << report;
        EXPECT_EQ(ReadWholeFile(dir + "TAVROW/" + path) == bytes, colour);
    }
    EXPECT_NE(Line(dry.out, "ATTENTION : des images sont trop grandes pour la m\xC3\xA9moire de cet ordinateur (au "
                            "plus 4,9 Mo pour une image)"),
              "")
        << dry.out;
    EXPECT_NE(Line(report, "       \xC3\xA9" "checs     = 3"), "") << report;
}

// A target that exists, or whose directory cannot be made, is refused by the
// analysis as by the run: the same box, exit status 2, nothing written.
TEST(AnalysisEndToEndTest, RefusalsAreTheRunsOwn)
{
    const std::string dir = ScratchDir("analysis_e2e_refused");
    WriteSamplePractice(dir);
    WriteText(dir + "KX/PATIENTS.TXT", "earlier");
    Outcome o = RunTavrokx(dir, "", "--dry-run");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Fichier de destination existe d\xC3\xA9j\xC3\xA0\n");
    EXPECT_EQ(ReadWholeFile(dir + "KX/PATIENTS.TXT"), "earlier");
    EXPECT_FALSE(fs::exists(dir + "KX/echecs.txt"));

    const std::string far = dir + "nowhere/deeper/PATIENTS.DBF";
    const std::string command = "\"" TKX_TAVROKX "\" --dry-run --source \"" + dir +
                                "TAVROW/DATAS/CLIENTS.DAT\" --target \"" + far + "\" >\"" + dir + "out2\"";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
    EXPECT_EQ(ReadWholeFile(dir + "out2"), "[ERREUR] Impossible de cr\xC3\xA9" "er la table DBF\n");
    EXPECT_FALSE(fs::exists(dir + "nowhere"));
}

}  // namespace
