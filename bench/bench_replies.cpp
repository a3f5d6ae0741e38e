// What a hostile provider reply costs through getJSON, over loopback: 8 MiB of
// "{}," and of "0," in an array (just within the byte cap), and a chunked body
// that never ends, read with this thread free and with it busy until the
// server has sent 96 MiB or could send no more. One iteration each: the CPU
// column is this thread's, where the reply is read and parsed; counters give
// the process's peak resident memory during the case (`peak_MB`), what it held
// before (`before_MB`), what the server sent (`sent_MB`) and whether the reply
// was refused as too large (`refused`).
// Goal: under 150 MB peak and 1 s of CPU for any reply.

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "net/ApiSession.h"
#include "net/JsonRequest.h"
#include "support/EndlessReplyServer.h"
#include "support/FakeHttpServer.h"
#include "support/OutsideImages.h"
#include "support/TestSupport.h"

namespace {

using namespace testing_support;

constexpr qint64 kCap = 8 * 1024 * 1024;

double megabytes(qint64 bytes) {
    return double(bytes) / (1 << 20);
}

// Whether the request ended refused as too large.
bool refused(QCoro::Task<nlohmann::json>&& task) {
    try {
        runTask(std::move(task));
    } catch (const NetworkError& e) {
        return e.kind() == NetworkError::Kind::tooLarge;
    } catch (const std::exception&) {
    }
    return false;
}

void report(benchmark::State& state, qint64 before, qint64 sent, bool wasRefused) {
    state.counters["peak_MB"] = megabytes(peakMemorySinceLastAsked());
    state.counters["before_MB"] = megabytes(before);
    state.counters["sent_MB"] = megabytes(sent);
    state.counters["refused"] = wasRefused ? 1 : 0;
}

// An array of `unit` filling the byte cap.
void BM_ReplyWithinTheCap(benchmark::State& state) {
    const QByteArray unit = state.range(0) == 0 ? "{}" : "0";
    const qint64 count = (kCap - 2) / (unit.size() + 1);
    const QByteArray body = "[" + (unit + ",").repeated(count - 1) + unit + "]";
    FakeHttpServer server;
    server.on("GET", "/v1/account", FakeHttpServer::Reply::text(200, body, "application/json"));
    bool wasRefused = false;
    malloc_trim(0);
    peakMemorySinceLastAsked();
    const qint64 before = residentMemory();
    for (auto _ : state)
        wasRefused = refused(getJSON(server.url(), QStringLiteral("v1/account")));
    report(state, before, body.size(), wasRefused);
    state.SetLabel(state.range(0) == 0 ? "8 MiB of {}" : "8 MiB of 0");
}
BENCHMARK(BM_ReplyWithinTheCap)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A chunked body without end; with range 1 this thread is busy (blocked)
// while the transport takes what it will.
void BM_EndlessReply(benchmark::State& state) {
    bool wasRefused = false;
    qint64 sent = 0;
    malloc_trim(0);
    peakMemorySinceLastAsked();
    const qint64 before = residentMemory();
    for (auto _ : state) {
        EndlessReplyServer server;
        auto task = getJSON(server.url(), QStringLiteral("v1/account"));
        server.waitForRequest();
        if (state.range(0) == 1) server.waitUntilSentOrStalled(12 * kCap);
        wasRefused = refused(std::move(task));
        sent = server.sentBeforeClose();
    }
    report(state, before, sent, wasRefused);
    state.SetLabel(state.range(0) == 0 ? "endless, thread free" : "endless, thread busy");
}
BENCHMARK(BM_EndlessReply)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
