// standin-server: plays the operator's server on 127.0.0.1 for demos and tests.
#include "standin_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using standin::ServerConfig;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standin-server"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Stand-in for the operator's server (loopback only, plain HTTP)."));
    p.addHelpOption();
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Simulate a live evening."));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Replay the scenario FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0: any free port)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption accounts(QStringLiteral("accounts"), QStringLiteral("Accounts file (salted hashes)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("Folder of the default accounts file and the vault secret."),
                                   QStringLiteral("DIR"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Simulation seed."), QStringLiteral("S"),
                                  QStringLiteral("1"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Match time runs K times faster (demos only)."), QStringLiteral("K"),
                                   QStringLiteral("1"));
    const QCommandLineOption matches(QStringLiteral("matches"), QStringLiteral("Steady number of fixtures."),
                                     QStringLiteral("N"), QStringLiteral("120"));
    const QCommandLineOption preroll(QStringLiteral("preroll"), QStringLiteral("Hours simulated before start."),
                                     QStringLiteral("H"), QStringLiteral("8"));
    const QCommandLineOption load(QStringLiteral("load"),
                                  QStringLiteral("At least N price records per second (switch feed.rate)."),
                                  QStringLiteral("N"));
    const QCommandLineOption sw(QStringLiteral("switch"), QStringLiteral("Set a fault or load switch; repeatable."),
                                QStringLiteral("NAME=VALUE"));
    const QCommandLineOption writeAccounts(
        QStringLiteral("write-accounts"),
        QStringLiteral(
            "Write the default accounts (password from STANDIN_DEMO_PASSWORD, else demo1234) to FILE and exit."),
        QStringLiteral("FILE"));
    p.addOptions({demo, script, port, accounts, state, seed, speed, matches, preroll, load, sw, writeAccounts});
    p.process(app);

    auto fail = [](const QString& text) {
        std::fprintf(stderr, "standin-server: %s\n", text.toLocal8Bit().constData());
        return 2;
    };
    // The password of the default accounts is a setting (documented test data).
    QString demoPassword = QStringLiteral("demo1234");
    if (!qgetenv("STANDIN_DEMO_PASSWORD").isEmpty())
        demoPassword = QString::fromUtf8(qgetenv("STANDIN_DEMO_PASSWORD"));
    if (p.isSet(writeAccounts)) {
        QString error;
        if (!standin::Accounts::writeDefault(p.value(writeAccounts), demoPassword, &error))
            return fail(error);
        return 0;
    }
    if (p.isSet(demo) == p.isSet(script))
        return fail(QStringLiteral("give exactly one of --demo and --script FILE"));

    ServerConfig cfg;
    cfg.mode = p.isSet(demo) ? ServerConfig::Mode::Demo : ServerConfig::Mode::Script;
    cfg.scriptPath = p.value(script);
    bool ok = false;
    const uint portValue = p.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return fail(QStringLiteral("--port must be 0..65535"));
    cfg.port = quint16(portValue);
    cfg.accountsPath = p.value(accounts);
    cfg.stateDir = p.value(state);
    cfg.seed = p.value(seed).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed must be a whole number"));
    cfg.speed = p.value(speed).toDouble(&ok);
    if (!ok || cfg.speed <= 0)
        return fail(QStringLiteral("--speed must be a positive number"));
    cfg.matches = p.value(matches).toInt(&ok);
    if (!ok || cfg.matches < 1 || cfg.matches > 5000)
        return fail(QStringLiteral("--matches must be 1..5000"));
    cfg.prerollHours = p.value(preroll).toDouble(&ok);
    if (!ok || cfg.prerollHours < 0 || cfg.prerollHours > 48)
        return fail(QStringLiteral("--preroll must be 0..48 hours"));
    cfg.demoPassword = demoPassword;
    if (p.isSet(load))
        cfg.switches.append({QStringLiteral("feed.rate"), p.value(load)});
    for (const QString& s : p.values(sw)) {
        const int eq = s.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("--switch wants NAME=VALUE, got \"%1\"").arg(s));
        cfg.switches.append({s.left(eq), s.mid(eq + 1)});
    }

    standin::StandinServer server(cfg);
    QString error;
    if (!server.start(&error))
        return fail(error);
    std::printf("listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::printf("%s\n", server.demoLine().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
