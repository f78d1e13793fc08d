#include "platform/term_signals.h"

#ifdef Q_OS_UNIX
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1}; // [0] written by the handler, [1] read on the loop
QPointer<QSocketNotifier> reader;

void onSignal(int signo)
{
    const int saved = errno;
    const char c = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[0], &c, 1); // never blocks: non-blocking end
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
}

} // namespace

bool TermSignals::install(QObject* context, std::function<void(int)> handler)
{
    if (pipeEnds[0] < 0) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        pipeEnds[0] = ends[0];
        pipeEnds[1] = ends[1];
    }
    delete reader;
    reader = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, context);
    QObject::connect(reader, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char c = 0;
        if (::read(pipeEnds[1], &c, 1) == 1 && handler)
            handler(int(c));
    });
    // Once nothing reads them any more, the signals end the process again.
    QObject::connect(reader, &QObject::destroyed, [] { setHandler(SIG_DFL); });
    setHandler(onSignal);
    return true;
}

#else

bool TermSignals::install(QObject*, std::function<void(int)>) { return false; }

#endif
