// Resident memory over repeated reconnects that each bring a large snapshot: a loopback server
// sends a snapshot of about 4 MB on every connection and closes it once the feed has applied it;
// the feed reconnects after a short pause. Resident memory is sampled after every applied
// snapshot. Reported:
// the first and last samples and the highest sample of each half of the run (bound memory levels
// off: the second half peaks no higher than the first).
#include "bench_data.h"

#include "core/feed.h"
#include "core/session.h"
#include "core/store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// state.range(0): reconnects.
void BM_FeedLargeSnapshotReconnects(benchmark::State& state)
{
    const int rounds = int(state.range(0));
    const long long t = 1750000000000;
    // 250 matches x 40 bookmakers x 4 records: about 4 MB of text.
    const QString text = QString::fromUtf8(benchdata::eveningSnapshot(250, 40, t));
    // Reconnects in the field come further apart than the pool's 30 s thread expiry: every
    // decode there meets a new thread. A short expiry gives the same here in seconds.
    QThreadPool::globalInstance()->setExpiryTimeout(20);
    for (auto _ : state) {
        QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
        server.listen(QHostAddress::LocalHost, 0);
        QPointer<QWebSocket> current;
        QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
            while (QWebSocket* c = server.nextPendingConnection()) {
                QObject::connect(c, &QWebSocket::disconnected, c, &QObject::deleteLater);
                // One frame per message, as the servers send it (Qt's receiver refuses a text
                // frame that ends inside a UTF-8 sequence).
                c->setOutgoingFrameSize(c->maxOutgoingFrameSize());
                current = c;
                c->sendTextMessage(text);
            }
        });
        Session session(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("bench"));
        session.token = QStringLiteral("t");
        Store store;
        Feed feed(&session, &store, nullptr);
        // As in the main window, whose relay takes every message.
        QObject::connect(&feed, &Feed::batch, [](const FeedBatch&) {});
        feed.start();

        std::vector<double> rss;
        for (int i = 0; i < rounds; ++i) {
            if (!benchdata::runUntil([&] { return store.seq() > 0 && feed.pending == 0; }, 60000)) {
                state.SkipWithError("no snapshot applied");
                return;
            }
            rss.push_back(benchdata::rssMiB());
            std::fprintf(stderr, "reconnect %2d  resident %7.1f MiB\n", i, rss.back());
            store.setSeq(0);
            const int failures = feed.failures;
            if (current)
                current->close();
            if (!benchdata::runUntil([&] { return feed.failures > failures || feed.retryTimer->isActive(); }, 10000)) {
                state.SkipWithError("the loss was not noticed");
                return;
            }
            QThread::msleep(60); // past the expiry
            feed.runPendingRetry();
        }
        feed.stop();
        const auto half = rss.begin() + qsizetype(rss.size() / 2);
        state.counters["rss_first_mib"] = rss.front();
        state.counters["rss_last_mib"] = rss.back();
        state.counters["rss_max_first_half_mib"] = *std::max_element(rss.begin(), half);
        state.counters["rss_max_second_half_mib"] = *std::max_element(half, rss.end());
    }
}
BENCHMARK(BM_FeedLargeSnapshotReconnects)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return benchdata::runBenchmarks(argc, argv); }
