#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// The timing log: one text file in the temporary folder that every process of the program appends
// to, one line per mark ("09:41:07.052 [主窗口] +0ms 进程启动"). Nothing about it is ever reported:
// a failure only loses lines. Marks come from the UI thread.
class Perf {
public:
    Perf() = delete;

    // Keeps the label, starts the stopwatch, empties a log over 200000 bytes, then marks "进程启动".
    static void start(const QString& label);
    // Appends one line; dropped before start or when the log could not be opened.
    static void mark(const QString& text);

    // "雷达窗口" when an argument begins with "--radar=", else "主窗口".
    static QString labelFor(const QStringList& args);
    // For each "--t0=<ms>" argument: "从点击雷达按钮到程序开始运行：<now - ms>ms"; others add nothing.
    static void markLaunchDelays(const QStringList& args);

    // "guanlan_perf.log" in the system temporary folder.
    static QString logPath();
    // Forgets the log file: marks are dropped until the next start (tests).
    static void stop();

private:
    static QElapsedTimer& watch();
    static QString label_;
    static QString path_; // empty while no log file is known
};
