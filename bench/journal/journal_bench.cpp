// The resume journal's cost per converted picture: one record appended and
// forced to disk (RunJournal::Append), against the same bytes appended
// without the flush, and against several records made durable by one flush
// (what batching would cost per picture). The folder is the working
// directory unless TKX_BENCH_DIR names another: run it on the disk a real
// target would be on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "run/run_journal.h"

namespace {

std::string Folder()
{
    const char* dir = std::getenv("TKX_BENCH_DIR");
    return dir && *dir ? std::string(dir) + platform::kPathSep : std::string();
}

// A record as long as a real one: a picture under a practice's folders.
JournalPicture Picture(int64_t i)
{
    return {"C:\\TAVROW\\Xray\\104217\\Panoramique 2019-03-" + std::to_string(i) + ".tif", 1, {}};
}

void BM_AppendDurable(benchmark::State& state)
{
    const JournalRun run{"C:\\TAVROW\\DATAS\\CLIENTS.DAT", Folder() + "bench_journal.txt", 1};
    RunJournal journal;
    if (journal.Create(run) != JournalStatus::Ok) {
        state.SkipWithError("cannot create the journal");
        return;
    }
    int64_t i = 0;
    for (auto _ : state)
        if (journal.Append(Picture(i++)) != JournalStatus::Ok)
            state.SkipWithError("append failed");
    journal.Remove();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendDurable)->UseRealTime()->MinTime(2.0);

// The same bytes written through the platform seam without the flush.
void BM_AppendWithoutFlush(benchmark::State& state)
{
    platform::Backend& os = platform::Current();
    const std::string path = Folder() + "bench_journal_plain.txt";
    const platform::FileHandle h = os.Open(path.c_str(), platform::OpenMode::CreateReadWrite);
    uint32_t at = 0;
    int64_t i = 0;
    for (auto _ : state) {
        const std::string line = "IMAGE\t" + Picture(i++).source + "\t1\t01234567\r\n";
        uint32_t done = 0;
        os.Seek(h, at);
        os.Write(h, line.data(), static_cast<uint32_t>(line.size()), &done);
        at += done;
    }
    os.Close(h);
    os.Remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendWithoutFlush)->UseRealTime();

// Batching: `range(0)` records written, one flush for all; items are pictures.
void BM_BatchOfRecordsOneFlush(benchmark::State& state)
{
    platform::Backend& os = platform::Current();
    const std::string path = Folder() + "bench_journal_batch.txt";
    const platform::FileHandle h = os.Open(path.c_str(), platform::OpenMode::CreateReadWrite);
    uint32_t at = 0;
    int64_t i = 0;
    for (auto _ : state) {
        std::string lines;
        for (int64_t k = 0; k < state.range(0); ++k)
            lines += "IMAGE\t" + Picture(i++).source + "\t1\t01234567\r\n";
        uint32_t done = 0;
        os.Seek(h, at);
        os.Write(h, lines.data(), static_cast<uint32_t>(lines.size()), &done);
        at += done;
        os.Sync(h);
    }
    os.Close(h);
    os.Remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchOfRecordsOneFlush)->Arg(4)->Arg(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
