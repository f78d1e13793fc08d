#include <QApplication>
#include <gtest/gtest.h>

// Qt keeps process-lifetime caches that LeakSanitizer reports at exit; leaks are not checked here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Every suite runs inside one QApplication so that timers, sockets and widgets work.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
