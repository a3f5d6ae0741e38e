// The one main() of every benchmark: a Qt application (offscreen when there
// is no display) whose usage pings stay on this machine, then Google Benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Usage pings from benchmarks, and from the applications they start, go to
    // a loopback port nobody listens on.
    if (!qEnvironmentVariableIsSet("BONK_BELL_PING_ENDPOINT"))
        qputenv("BONK_BELL_PING_ENDPOINT", "http://127.0.0.1:9/api/ping");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
