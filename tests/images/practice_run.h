// Helpers of the tests on generated practices: writing the sample practice,
// running the console program on it (where TKX_TAVROKX names it), where its
// targets land, and every file of a folder for comparing two runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1252_utf8.h"
#include "tests/patients/scratch.h"
#include "tools/practice_patients.h"
#include "tools/practice_pictures.h"

struct Outcome {
    int status;
    std::string out;
};

// A console program that runs on practices of this machine: the shell words
// that start it, how it spells a path of this machine (given to it, and
// written in its report), and the line end of its standard output.
struct ConsoleProgram {
    std::string command;
    std::string (*spell)(const std::string& path);
    const char* lineEnd;
};

inline std::string SamePath(const std::string& path) { return path; }

// A path as a Windows program under Wine reaches it: the drive Z: is the root.
inline std::string WineDrivePath(const std::string& path)
{
    std::string spelled = "Z:" + path;
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    return spelled;
}

// Runs `program` on the practice under `dir`; `limit` wraps it with a
// file-size limit (SIGXFSZ ignored, so a write past it fails with EFBIG). Its
// standard output comes back with "\n" line ends.
inline Outcome RunConsole(const ConsoleProgram& program, const std::string& dir, const std::string& options,
                          const std::string& limit = "")
{
    const std::string command = "trap '' XFSZ; " + limit + program.command + " --source \"" +
                                program.spell(dir + "TAVROW/DATAS/CLIENTS.DAT") + "\" --target \"" +
                                program.spell(dir + "KX/PATIENTS.TXT") + "\" " + options + " >\"" + dir +
                                "out\" 2>\"" + dir + "err\" </dev/null; echo $? >\"" + dir + "status\"";
    std::system(command.c_str());
    std::string out = ReadWholeFile(dir + "out");
    const std::string lineEnd = program.lineEnd;
    for (size_t at = 0; lineEnd != "\n" && (at = out.find(lineEnd, at)) != std::string::npos; ++at)
        out.replace(at, lineEnd.size(), "\n");
    return {std::atoi(ReadWholeFile(dir + "status").c_str()), out};
}

#ifdef TKX_TAVROKX
// The console program of this build.
inline const ConsoleProgram kTavrokx = {"\"" TKX_TAVROKX "\"", SamePath, "\n"};

inline Outcome RunTavrokx(const std::string& dir, const std::string& limit = "", const std::string& options = "")
{
    return RunConsole(kTavrokx, dir, options, limit);
}
#endif

// The path (Windows-1252, as the program and its report spell it) as it is on
// disk: in UTF-8, components matched without regard to case, as the
// program's Windows name rules do.
inline std::string OnDisk(const std::string& path)
{
    std::filesystem::path out = "/";
    for (const auto& part : std::filesystem::path(platform::Cp1252ToUtf8(path.c_str())).relative_path()) {
        std::filesystem::path next = out / part;
        if (!std::filesystem::exists(next) && std::filesystem::is_directory(out))
            for (const auto& e : std::filesystem::directory_iterator(out)) {
                std::string a = e.path().filename().string(), b = part.string();
                if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
                    }))
                    next = e.path();
            }
        out = next;
    }
    return out.string();
}

inline std::string Trimmed(std::string s)
{
    s = s.substr(0, std::min<size_t>(20, s.find('\0')));
    s.erase(0, s.find_first_not_of(' '));
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The patient's picture folder under KX, or "" when the run walks none.
inline std::string PatientFolder(const SourcePatient& p)
{
    const std::string nom = Trimmed(p.nom);
    if (!p.InUse() || nom.empty() || static_cast<unsigned char>(nom[0]) < 0x20 || std::string("<>:\"/\\|?*").find(nom[0]) != std::string::npos)
        return "";
    const std::string number = std::to_string(p.number);
    const std::string code = nom.substr(0, 1) + std::string(7 - number.size(), '0') + number;
    return "KX/" + code.substr(0, 1) + ".ZKR/" + code + "/";
}

// A practice under `dir` whose CLIENTS.DAT holds `patient` alone, a patient
// whose pictures the run walks.
inline void WriteOnePatientPractice(const std::string& dir, const SourcePatient& patient)
{
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {patient}));
    ASSERT_FALSE(PatientFolder(patient).empty());
}

// The failure lines of a run report (up to the blank line before the
// summary), sorted, each ending in "\r\n".
inline std::vector<std::string> ReportFailureLines(const std::string& path)
{
    std::istringstream report(ReadWholeFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line) && line != "\r";)
        lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Writes the sample practice under `dir`: `ordinary` synthetic patients and
// the awkward ones, with the sample pictures (every layout, failing files).
inline void WriteSamplePractice(const std::string& dir, int ordinary = 12)
{
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> patients;
    for (int i = 0; i < ordinary; ++i)
        patients.push_back(SyntheticPatient(i));
    std::vector<SourcePatient> all = patients;
    const std::vector<SourcePatient> tricky = TrickyPatients();
    all.insert(all.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", all));
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", PlanPictures(patients, tricky, PictureOptions{}), &error)) << error;
}

// Writes a practice of four patients sharing realistic pictures only:
// `xrays` radiographs of 2000 x 1500 and `images` colour pictures of
// 1600 x 1200.
inline void WriteRealisticPractice(const std::string& dir, int xrays, int images)
{
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 4; ++i)
        patients.push_back(SyntheticPatient(i));
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", patients));
    PictureOptions options;
    options.samples = false;
    options.benchXray = xrays;
    options.benchImage = images;
    std::string error;
    ASSERT_TRUE(WritePictures(dir + "TAVROW", PlanPictures(patients, {}, options), &error)) << error;
}

// Every file under `root` by its path relative to it, with its bytes; inside
// them, `dir` (when given) reads <dir>/, so that the reports of two runs in
// two folders compare.
inline std::map<std::string, std::string> FileTree(const std::string& root, const std::string& dir = "")
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        std::string bytes = ReadWholeFile(e.path().string());
        if (!dir.empty())
            for (size_t at; (at = bytes.find(dir)) != std::string::npos;)
                bytes.replace(at, dir.size(), "<dir>/");
        files[std::filesystem::relative(e.path(), root).string()] = bytes;
    }
    return files;
}
