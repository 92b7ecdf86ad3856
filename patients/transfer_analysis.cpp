// The analysis's figures and its text. The space a run needs is bounded
// picture by picture (TargetFileBound) and summed in the walk's order
// (PictureTally); this file weighs it against the target volume and words it.
#include "patients/transfer_analysis.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <cstdio>

#include "patients/transfer_paths.h"

namespace {

std::string TwoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "2 h 05 min", "7 min 30 s", "12 s".
std::string Duration(double seconds)
{
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    if (total >= 3600)
        return std::to_string(total / 3600) + " h " + TwoDigits(total % 3600 / 60) + " min";
    if (total >= 60)
        return std::to_string(total / 60) + " min " + TwoDigits(total % 60) + " s";
    return std::to_string(total) + " s";
}

void Line(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void Line(std::string& out, const char* format, ...)
{
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
    out += "\r\n";
}

// The volume of the target: its directory, or the nearest folder above it
// that exists (the run makes the directory's last level).
bool TargetVolume(const char* target, platform::VolumeInfo* out)
{
    PathText directory;
    if (!DeriveTargetDirectory(target, directory))
        return false;
    std::string folder(directory);  // with its trailing separator, or empty
    for (;;) {
        if (platform::Current().Volume(folder.empty() ? "." : folder.c_str(), out))
            return true;
        if (folder.empty())
            return false;
        folder.pop_back();
        const size_t sep = folder.find_last_of(platform::kPathSep);
        folder.erase(sep == std::string::npos ? 0 : sep + 1);
    }
}

}  // namespace

uint64_t AnalysisNeed(const AnalysisFacts& facts)
{
    const uint64_t pictures =
        facts.sameVolume && !facts.keepSources ? facts.peakOnSourceVolume : facts.targetBound;
    return pictures + kRecordBytesFixed + kRecordBytesPerPatient * static_cast<uint64_t>(facts.patientRecords);
}

std::string AnalysisStatistics(const AnalysisFacts& f)
{
    std::string out;
    Line(out, "Analyse du transfert (rien n'a \xE9t\xE9 \xE9" "crit ni supprim\xE9)");
    if (!f.completed)
        Line(out, "Analyse interrompue : les chiffres ne portent que sur les patients analys\xE9s.");
    Line(out, "Patients : %d", static_cast<int>(f.patients));
    Line(out, "Images : %d fichier(s), %s page(s)", static_cast<int>(f.pictures), std::to_string(f.pages).c_str());
    Line(out, "Taille des images d'origine : %s", ReportSize(f.sourceBytes).c_str());
    Line(out, "Taille des images converties : au plus %s", ReportSize(f.targetBound).c_str());
    const uint64_t need = AnalysisNeed(f);
    if (f.sameVolume && !f.keepSources)
        Line(out, "Place n\xE9" "cessaire sur le volume de destination : au plus %s (les images d'origine sont "
                  "sur ce volume et lib\xE8rent leur place une fois converties ; compt\xE9 au pire, toutes les "
                  "images d'un dossier et celles pr\xE9" "par\xE9" "es d'avance \xE9" "crites avant qu'une seule source "
                  "parte, plus la table et le rapport)",
             ReportSize(need).c_str());
    else
        Line(out, "Place n\xE9" "cessaire sur le volume de destination : au plus %s (toutes les images "
                  "converties, plus la table et le rapport)",
             ReportSize(need).c_str());
    if (!f.freeKnown) {
        Line(out, "Place libre sur le volume de destination : inconnue");
    } else {
        Line(out, "Place libre sur le volume de destination : %s", ReportSize(f.freeBytes).c_str());
        if (need > f.freeBytes)
            Line(out, "ATTENTION : la place libre risque de ne pas suffire (il peut manquer jusqu'\xE0 %s).",
                 ReportSize(need - f.freeBytes).c_str());
        else
            Line(out, "La place libre suffit.");
    }
    if (f.largestPictureMemory > 0 && f.memoryBudget != platform::kNoMemoryLimit) {
        Line(out, "M\xE9moire de travail : au plus %s pour l'image la plus grande, %s pour les images "
                  "converties ensemble",
             ReportSize(f.largestPictureMemory).c_str(), ReportSize(f.memoryBudget).c_str());
        if (f.largestPictureMemory > f.memoryLimit)
            Line(out, "ATTENTION : des images sont trop grandes pour la m\xE9moire de cet ordinateur (au plus %s "
                      "pour une image) ; elles sont nomm\xE9" "es ci-dessus et resteront en place.",
                 ReportSize(f.memoryLimit).c_str());
        else if (f.largestPictureMemory > f.memoryBudget)
            Line(out, "Des images d\xE9passent la m\xE9moire pr\xE9vue pour les images converties ensemble : "
                      "elles seront converties seules.");
    }
    Line(out, "Dur\xE9" "e de l'analyse : %s", Duration(f.seconds).c_str());
    if (f.seconds > 0 && f.sourceBytes > 0)
        Line(out, "Vitesse de lecture mesur\xE9" "e : %s par seconde", ReportSize(static_cast<uint64_t>(
                                                                       static_cast<double>(f.sourceBytes) / f.seconds))
                                                                       .c_str());
    Line(out, "Dur\xE9" "e estim\xE9" "e du transfert : environ %s (estimation : %.0f fois la dur\xE9" "e de "
              "l'analyse, rapport mesur\xE9 sur des images d'essai)",
         Duration(f.seconds * kRunToAnalysisTime).c_str(), kRunToAnalysisTime);
    return out;
}

TransferAnalysis AnalyseTransfer(Run& run, const char* source, const char* target, int targetFormat)
{
    run.Options.dryRun = true;
    const auto start = std::chrono::steady_clock::now();
    TransferAnalysis analysis;
    analysis.outcome = TransferRun(run, source, target, targetFormat);
    if (analysis.outcome == TransferOutcome::Refused)
        return analysis;
    AnalysisFacts facts;
    facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.completed = analysis.outcome == TransferOutcome::Completed;
    facts.patients = run.PatientsDone;
    facts.patientRecords = run.PatientsDone;
    facts.pictures = run.Pictures.Pictures();
    facts.pages = run.Pictures.Pages();
    facts.sourceBytes = run.Pictures.SourceBytes();
    facts.targetBound = run.Pictures.TargetBound();
    facts.peakOnSourceVolume = run.Pictures.PeakOnSourceVolume();
    facts.keepSources = run.Options.keepSources;
    facts.largestPictureMemory = run.Memory.Largest();
    facts.memoryBudget = run.Memory.Limits().budget;
    facts.memoryLimit = run.Memory.Limits().limit;
    platform::VolumeInfo targetVolume, sourceVolume;
    facts.freeKnown = TargetVolume(target, &targetVolume);
    facts.freeBytes = targetVolume.freeBytes;
    PathText sourceBase;
    facts.sameVolume = facts.freeKnown && DeriveSourceBase(source, sourceBase) &&
                       platform::Current().Volume(sourceBase[0] ? sourceBase : ".", &sourceVolume) &&
                       sourceVolume.volume == targetVolume.volume;
    analysis.text = run.Report.Text() + "\r\n" + AnalysisStatistics(facts);
    return analysis;
}
