// The kill harness: child processes through fork and execv, killed with
// SIGKILL; trees read with std::filesystem.
#include "tests/support/kill_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace killharness {
namespace {

// The pause between two looks at a child. A condition or an ending is noticed up to about this
// much late, plus what the scheduler adds.
constexpr auto kPoll = std::chrono::microseconds(200);
constexpr size_t kShownLine = 160;  // a differing text line is cut there

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A zero byte marks a file as binary, and TreeDiff then prints no lines of it. An empty file
// counts as text.
bool LooksLikeText(const std::string& bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// The line of `text` that holds byte `at`, without its line end.
std::string LineAt(const std::string& text, size_t at, size_t* number)
{
    at = std::min(at, text.size());
    const size_t previous = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const size_t from = previous == std::string::npos ? 0 : previous + 1;
    size_t end = text.find('\n', from);
    if (end == std::string::npos)
        end = text.size();
    *number = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(from), '\n'));
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kShownLine)
        line = line.substr(0, kShownLine) + "...";
    return line;
}

// Turns a wait status into an Ending. Death by a signal other than SIGKILL gives killed false and
// exitStatus -1. The pid is cleared because the system may give a reaped number to another
// process.
Ending Reaped(Child& child, int status)
{
    Ending ending;
    ending.lasted = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - child.started);
    ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ending.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child.pid = -1;
    return ending;
}

// Waits until `stop()` holds or the child ends by itself; then kills it
// unless it ended.
Ending KillOnce(Child& child, const std::function<bool()>& stop)
{
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs. This look comes before stop(), so a child
        // already seen to have ended is reported with its own exit status and gets no signal.
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid)
            return Reaped(child, status);
        if (done < 0)
            return Ending{};
        if (stop())
            break;
        std::this_thread::sleep_for(kPoll);
    }
    ::kill(child.pid, SIGKILL);
    // SIGKILL takes effect on its own time, so this waits until the child is really gone and can
    // write no more. A child that ended just before the signal still holds its pid until this
    // wait, and its status then shows a normal exit.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Reaped(child, status);
}

}  // namespace

// Maps each regular file's path, relative to root, to its bytes. Empty folders leave no trace, and
// a root that cannot be opened gives an empty tree.
Tree ReadTree(const std::string& root, const std::string& practice)
{
    Tree files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string bytes = ReadFile(it->path());
        // Hiding the practice's own folder lets runs made in different folders compare equal. An
        // empty name is skipped because it would match everywhere and the loop would never end.
        // Each search resumes after the replacement, so replaced text is not searched again.
        if (!practice.empty())
            for (size_t at = 0; (at = bytes.find(practice, at)) != std::string::npos; at += std::strlen("<practice>/"))
                bytes.replace(at, practice.size(), "<practice>/");
        files[std::filesystem::relative(it->path(), root).string()] = bytes;
    }
    return files;
}

// Walks both trees side by side, which relies on their keys coming in ascending order. With a and
// b expected but b and c found, a and c are reported as one-sided and the two b are compared.
// Equal trees give an empty string.
std::string TreeDiff(const Tree& expected, const Tree& actual, const std::string& expectedName,
                     const std::string& actualName)
{
    std::ostringstream out;
    auto e = expected.begin();
    auto a = actual.begin();
    while (e != expected.end() || a != actual.end()) {
        if (a == actual.end() || (e != expected.end() && e->first < a->first)) {
            out << "only in " << expectedName << ": " << e->first << "\n";
            ++e;
            continue;
        }
        if (e == expected.end() || a->first < e->first) {
            out << "only in " << actualName << ": " << a->first << "\n";
            ++a;
            continue;
        }
        const std::string& x = e->second;
        const std::string& y = a->second;
        if (x != y) {
            // Stops at the shorter end, so when one file begins with the whole of the other, the
            // difference is at the shorter size: 3 for "abc" against "abcd".
            const auto mismatch = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
            const auto at = static_cast<size_t>(mismatch.first - x.begin());
            out << "differs: " << e->first << " (" << x.size() << " bytes in " << expectedName << ", " << y.size()
                << " in " << actualName << ", first difference at byte " << at << ")\n";
            if (LooksLikeText(x) && LooksLikeText(y)) {
                size_t lineX = 0, lineY = 0;
                const std::string textX = LineAt(x, at, &lineX);
                const std::string textY = LineAt(y, at, &lineY);
                out << "  " << expectedName << " line " << lineX << ": " << textX << "\n";
                out << "  " << actualName << " line " << lineY << ": " << textY << "\n";
            }
        }
        ++e;
        ++a;
    }
    return out.str();
}

// Whatever stood in `dir` is deleted first. `dir` must end with a separator, since names are
// appended to it directly.
bool MakePractice(const std::string& dir, int ordinary, Practice* practice, std::string* error)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir + "TAVROW/DATAS", ec);
    if (ec) {
        *error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    practice->dir = dir;
    std::vector<SourcePatient> synthetic;
    for (int i = 0; i < ordinary; ++i)
        synthetic.push_back(SyntheticPatient(i));
    const std::vector<SourcePatient> tricky = TrickyPatients();
    practice->patients = synthetic;
    // The tricky patients follow the ordinary ones, so ordinary patient i stays at index i.
    practice->patients.insert(practice->patients.end(), tricky.begin(), tricky.end());
    if (!WriteClientsDat(practice->Source(), practice->patients)) {
        *error = "cannot write " + practice->Source();
        return false;
    }
    practice->plan = PlanPictures(synthetic, tricky, PictureOptions{});
    return WritePictures(dir + "TAVROW", practice->plan, error);
}

Child Start(const std::string& program, const std::vector<std::string>& args, const std::string& out,
            const std::string& err)
{
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of `words`, so `words` must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Child child;
    // Taken before the fork, so delays and `lasted` include the time to fork and load the program.
    child.started = std::chrono::steady_clock::now();
    child.pid = ::fork();
    if (child.pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 126 means the redirections failed, 127 that the program could not be
        // executed. _exit skips the exit handlers and stdio buffers copied from the parent.
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// The condition never holds, so the child is not killed and there is no time limit.
Ending Wait(Child& child)
{
    return KillOnce(child, [] { return false; });
}

// The delay counts from the child's start, not from this call. If it has already passed, a child
// still running is killed at the first look.
Ending KillAfter(Child& child, std::chrono::microseconds delay)
{
    const auto at = child.started + delay;
    return KillOnce(child, [at] { return std::chrono::steady_clock::now() >= at; });
}

// `killed` is true both when reached() held and when the limit ran out, so a caller that needs to
// know which must check for itself.
Ending KillWhen(Child& child, const std::function<bool()>& reached, std::chrono::seconds limit)
{
    const auto at = child.started + limit;
    return KillOnce(child, [&reached, at] { return reached() || std::chrono::steady_clock::now() >= at; });
}

uint64_t SeedFromEnvironment(uint64_t fallback)
{
    const char* text = std::getenv("TKX_KILL_SEED");
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(text, &end, 10);
    // The whole text must be a number: "42" gives 42, while "42x" gives the fallback.
    return *end == '\0' ? static_cast<uint64_t>(seed) : fallback;
}

std::chrono::microseconds Delays::Next(std::chrono::microseconds upTo)
{
    // Both ends can be drawn, and a negative bound counts as 0 because the distribution needs an
    // ordered range. Each draw advances the engine, so repeating a run takes the same seed and the
    // same sequence of calls.
    std::uniform_int_distribution<int64_t> pick(0, std::max<int64_t>(0, upTo.count()));
    return std::chrono::microseconds(pick(engine_));
}

}  // namespace killharness
