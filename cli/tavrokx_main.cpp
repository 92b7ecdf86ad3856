// tavrokx: the transfer run without the Windows shell.
//   tavrokx --source <CLIENTS.DAT> --target <PATIENTS.DBF|PATIENTS.TXT> [--format dbf|vexa] [--keep-sources]
//           [--jobs N] [--resume] [--dry-run]
// Exit status: 0 completed, 1 interrupted, 2 refused before starting, 64 usage error.
// With --dry-run, the analysis is printed on standard output in place of the
// final box, and its exit status says the same of the analysis.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/console_window.h"
#include "patients/transfer_analysis.h"
#include "patients/transfer_run.h"
#include "platform/cp1252_utf8.h"
#include "platform/platform.h"
#include "run/run_journal.h"
#include "tkx_version.h"

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitInterrupted = 1;
constexpr int kExitRefused = 2;
constexpr int kExitUsage = 64;
constexpr long kMaxJobs = 64;

const char kUsage[] =
    "usage: tavrokx --source <CLIENTS.DAT> --target <PATIENTS.DBF|PATIENTS.TXT> [--format dbf|vexa]"
    " [--keep-sources] [--jobs N] [--resume] [--dry-run]\n"
    "       tavrokx --help | --version\n";

const char kHelp[] =
    "Moves a Tavro Pellumar practice to Kalvor: the patients of CLIENTS.DAT into a new\n"
    "table (Kalvor Windows) or VEXA import file (Kalvor Gestion), and every patient's\n"
    "pictures into the target's folders, each source picture deleted once its\n"
    "conversion is written, forced to disk and read back.\n"
    "\n"
    "  --source <file>   the practice's CLIENTS.DAT; its pictures are looked for in\n"
    "                    Xray and Image beside it (one level up from a DATAS folder)\n"
    "  --target <file>   the file to create: PATIENTS.DBF or PATIENTS.TXT; it must not\n"
    "                    exist (but for --resume); the report echecs.txt and, while the\n"
    "                    run works, its journal <file>.reprise are written beside it\n"
    "  --format dbf|vexa the target's kind; by default vexa for a .TXT target, dbf otherwise\n"
    "  --keep-sources    rehearsal: convert and verify every picture but delete no source\n"
    "  --jobs N          pictures converted at once, 1 to 64; by default one per processor\n"
    "  --resume          take up a transfer that was interrupted (killed, power cut, write\n"
    "                    error): same --source, --target and --format; the target is made\n"
    "                    again, the pictures already converted are kept, the rest converted\n"
    "  --dry-run         analysis: read and decode everything the transfer would, write and\n"
    "                    delete nothing, and print the report the transfer would write, the\n"
    "                    space it needs against the free space and an estimate of its duration\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit status:\n"
    "  0   the transfer (or analysis) completed (failed pictures are listed in echecs.txt)\n"
    "  1   the transfer (or analysis) was interrupted (bad patient number, write error, Ctrl+C)\n"
    "  2   refused before starting (source missing, target exists or cannot be created,\n"
    "      interrupted target without --resume, unusable resume journal)\n"
    "  64  usage error\n"
    "\n"
    "Environment (for tests and measurements):\n"
    "  TAVROKX_MEMORY_BUDGET, TAVROKX_MEMORY_LIMIT  bytes of memory the pictures converted\n"
    "      at once may take, and that one picture may take (by default drawn from the\n"
    "      system: the address space left for a 32-bit program, else the physical memory)\n";

const char kRehearsalStart[] = "tavrokx: rehearsal run (--keep-sources): no source picture will be deleted\n";
const char kRehearsalEnd[] = "tavrokx: rehearsal run (--keep-sources): every source picture was kept\n";

bool EndsWithTxt(const char* path)
{
    size_t n = std::strlen(path);
    if (n < 4 || path[n - 4] != '.')
        return false;
    const char* ext = path + n - 3;
    return (ext[0] | 0x20) == 't' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 't';
}

// The analysis's text as the terminal takes it: UTF-8, and "\n" line ends
// (the stream makes them CR LF where that is the rule).
std::string TerminalText(const std::string& text)
{
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines += c;
    return platform::Cp1252ToUtf8(lines.c_str());
}

// A byte count from the environment; 0 when unset or not a number.
uint64_t BytesFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? value : 0;
}

int Usage(const char* problem)
{
    std::fprintf(stderr, "tavrokx: %s\n%s", problem, kUsage);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* source = nullptr;
    const char* target = nullptr;
    const char* format = nullptr;
    const char* jobs = nullptr;
    bool keepSources = false;
    bool dryRun = false;
    bool resume = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitCompleted;
        }
        if (arg == "--version") {
            std::fputs("tavrokx (Passerelle Tavro -> KX) " TKX_VERSION_TEXT "\n", stdout);
            return kExitCompleted;
        }
        if (arg == "--keep-sources") {
            keepSources = true;
            continue;
        }
        if (arg == "--dry-run") {
            dryRun = true;
            continue;
        }
        if (arg == "--resume") {
            resume = true;
            continue;
        }
        const char** slot = arg == "--source"   ? &source
                             : arg == "--target" ? &target
                             : arg == "--format" ? &format
                             : arg == "--jobs"   ? &jobs
                                                 : nullptr;
        if (!slot)
            return Usage(("unknown argument " + arg).c_str());
        if (i + 1 >= argc)
            return Usage((arg + " needs a value").c_str());
        *slot = argv[++i];
    }
    if (!source || !target)
        return Usage("--source and --target are required");
    if (dryRun && resume)
        return Usage("--dry-run analyses a new transfer; it does not take up an interrupted one (--resume)");

    int workers = static_cast<int>(std::min<long>(platform::ProcessorCount(), kMaxJobs));
    if (jobs) {
        char* end = nullptr;
        long n = std::strtol(jobs, &end, 10);
        if (end == jobs || *end != '\0' || n < 1 || n > kMaxJobs)
            return Usage("--jobs is a number from 1 to 64");
        workers = static_cast<int>(n);
    }

    // The run works on Windows-1252 paths. One that the code page cannot hold
    // names no file the run could use: it goes on as an empty path, which the
    // run refuses as it refuses any unusable path.
    std::string sourcePath, targetPath;
    if (!platform::CommandLinePath(source, &sourcePath))
        sourcePath.clear();
    if (!platform::CommandLinePath(target, &targetPath))
        targetPath.clear();

    int targetFormat = EndsWithTxt(target) ? kTargetVexa : kTargetDbf;
    if (format) {
        if (std::strcmp(format, "dbf") == 0)
            targetFormat = kTargetDbf;
        else if (std::strcmp(format, "vexa") == 0)
            targetFormat = kTargetVexa;
        else
            return Usage("--format is dbf or vexa");
    }

    platform::UseUtf8Console();
    // The console asks nothing: an interrupted target is taken up only when
    // the command says so.
    if (!resume && !targetPath.empty() && platform::Current().Exists(RunJournal::PathFor(targetPath).c_str())) {
        std::fprintf(stderr,
                     "tavrokx: %s is the target of an interrupted transfer (its journal %s is there);"
                     " run the same command with --resume to take it up\n",
                     target, (std::string(target) + kJournalSuffix).c_str());
        return kExitRefused;
    }
    ConsoleWindow window(stdout, stderr, platform::IsTerminal(stderr));
    RunOptions options;
    options.keepSources = keepSources;
    options.workers = workers;
    options.resume = resume;
    options.memoryBudget = BytesFromEnvironment("TAVROKX_MEMORY_BUDGET");
    options.memoryLimit = BytesFromEnvironment("TAVROKX_MEMORY_LIMIT");
    options.resumeHow = RunOptions::kResumeByOption;
    // The run's boxes, its own and the memory diagnostics alike, are printed
    // by the run's thread (this one) through the window.
    Run run(window, options);
    window.Follow(&run);
    // Ctrl+C stops the run safely, between two pictures; a second one ends
    // the program at once.
    platform::StopOnInterrupt(&run.StopRequested);

    TransferOutcome outcome;
    if (dryRun) {
        const TransferAnalysis analysis = AnalyseTransfer(run, sourcePath.c_str(), targetPath.c_str(), targetFormat);
        std::fputs(TerminalText(analysis.text).c_str(), stdout);
        outcome = analysis.outcome;
    } else {
        if (keepSources)
            std::fputs(kRehearsalStart, stderr);
        outcome = TransferRun(run, sourcePath.c_str(), targetPath.c_str(), targetFormat);
        if (keepSources)
            std::fputs(kRehearsalEnd, stderr);
    }
    switch (outcome) {
    case TransferOutcome::Completed:
        return kExitCompleted;
    case TransferOutcome::Interrupted:
        return kExitInterrupted;
    case TransferOutcome::Refused:
        break;
    }
    return kExitRefused;
}
