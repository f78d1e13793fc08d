#pragma once
#include "accounts.h"
#include "archive.h"
#include "core/json.h"
#include "demo_sim.h"
#include "feed_hub.h"
#include "http_front.h"
#include "record_book.h"
#include "switches.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QWebSocketServer>
#include <deque>
#include <memory>
#include <optional>

namespace standin {

class ScenarioRunner;

struct ServerConfig {
    enum class Mode { Idle, Demo, Script };
    Mode mode = Mode::Idle;
    quint16 port = 0;
    QString scriptPath;
    QString accountsPath; // empty: the default file in stateDir
    QString stateDir;     // default accounts file and the vault secret; empty: the user's config folder
    QString demoPassword = QStringLiteral("demo1234"); // password of the default accounts file
    QString vaultSecret;                               // hex; empty: from the state file, else made at first start
    uint64_t seed = 1;
    double speed = 1;
    int matches = 120;
    double prerollHours = 8;
    QList<QPair<QString, QString>> switches;
};

// A canned answer for one path, set by a scenario or the control path.
struct CannedAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = HttpReply::kJson;
    QByteArray location; // sent as "Location" when not empty
};

// The stand-in for the operator's server: every /api path, the /ws feed and the control paths
// /_ctl/..., on one loopback port.
class StandinServer : public QObject {
    Q_OBJECT
public:
    explicit StandinServer(ServerConfig config, QObject* parent = nullptr);
    ~StandinServer() override;

    bool start(QString* error);
    quint16 port() const;
    // "demo account: demo / demo1234" for the default file, else the login alone.
    QString demoLine() const;

    Switches& switches() { return switches_; }
    FeedHub& hub() { return *hub_; }
    RecordBook& book() { return book_; }
    Accounts& accounts() { return accounts_; }
    Tokens& tokens() { return tokens_; }
    DemoSim* sim() { return sim_.get(); }
    const Archive& archive() const { return archive_; }

    // Sets a switch and runs what it triggers; value "" turns it off.
    void setSwitch(const QString& name, const QString& value);
    // A record of the initial state: into the book and the history, without a sequence number.
    void seedRecord(const Json& rec);
    void setCanned(const QString& path, const CannedAnswer& answer) { canned_.insert(path, answer); }
    void clearCanned(const QString& path) { canned_.remove(path); }
    void setResults(const Json& results);
    void setBooks(const std::vector<BookInfo>& books) { scriptBooks_ = books; }
    void addNotice(const QString& text);
    void rotateVaultKey();
    Json state() const;

    static std::vector<BookInfo> defaultBooks();

signals:
    void scenarioFinished();

private:
    using ReplyPtr = std::shared_ptr<HttpReply>;

    void handleHttp(const HttpRequest& req, ReplyPtr reply);
    void handleApi(const HttpRequest& req, ReplyPtr reply);
    void handleControl(const HttpRequest& req, ReplyPtr reply);
    void onUpgrade(QTcpSocket* socket, const QByteArray& target);
    void onWebSocket();

    void login(const HttpRequest& req, ReplyPtr reply, bool mayStall = true);
    void me(const TokenInfo& t, ReplyPtr reply);
    void refresh(const TokenInfo& t, ReplyPtr reply);
    void password(const HttpRequest& req, const TokenInfo& t, ReplyPtr reply);
    void settle(const HttpRequest& req, ReplyPtr reply);
    void notices(ReplyPtr reply);
    void notify(const HttpRequest& req, ReplyPtr reply);
    void history(const HttpRequest& req, ReplyPtr reply);
    void teamForm(const HttpRequest& req, ReplyPtr reply);
    void teamTechs(const HttpRequest& req, ReplyPtr reply);
    void histTech(const HttpRequest& req, ReplyPtr reply);
    void jcMarks(const HttpRequest& req, ReplyPtr reply);
    void vaultKey(const TokenInfo& t, ReplyPtr reply);

    static void json(ReplyPtr reply, int status, const Json& body);
    static void error(ReplyPtr reply, int status, const QString& text);
    const TokenInfo* authorise(const HttpRequest& req) const;
    bool accountDisabled(const QString& key) const;
    const Account* accountByKey(const QString& key) const;
    int clubOf(const QString& matchId, const QString& side) const;
    std::optional<MatchResult> resultOf(const QString& m, qint64 kick) const;
    qint64 kickOf(const std::string& m) const;
    bool loadState(QString* error);
    void saveState();
    void maintain();
    void logRequest(const HttpRequest& req, int status);

    ServerConfig cfg_;
    Switches switches_;
    RecordBook book_;
    HistoryRecorder history_;
    Accounts accounts_;
    Tokens tokens_;
    Archive archive_;
    std::unique_ptr<FeedHub> hub_;
    std::unique_ptr<DemoSim> sim_;
    std::unique_ptr<ScenarioRunner> scenario_;
    FrontServer* front_ = nullptr;
    HttpEndpoint* http_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    QTimer simTimer_, maintainTimer_;
    bool defaultAccounts_ = false;
    QString statePath_;
    QByteArray vaultSecret_;
    qint64 downUntilMs_ = 0;
    QHash<QString, CannedAnswer> canned_;
    QHash<QString, MatchResult> scriptResults_;
    std::vector<BookInfo> scriptBooks_;
    struct Notice {
        qint64 id;
        QString text;
        qint64 at;
    };
    std::vector<Notice> notices_; // newest first
    Json outbox_ = Json::array();
    std::deque<Json> log_;
    QHash<int, qint64> techFill_; // club -> fill start ms
    int techPolls_ = 0;
    int jcRequests_ = 0;
    qint64 refreshCount_ = 0, loginCount_ = 0, requestCount_ = 0;
};

} // namespace standin
