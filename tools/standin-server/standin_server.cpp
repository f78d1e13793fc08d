#include "standin_server.h"

#include "scenario.h"
#include "standin_crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <cmath>

namespace standin {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
qint64 nowS() { return nowMs() / 1000; }

const char* const kRefusals[] = {"invalid credentials", "此账号不能在这里登录", "代理账号请登录代理平台",
                                 "管理员已开启2FA，请从管理平台登录", "请输入2FA验证码"};

QString str(const Json& j, const char* key)
{
    if (!j.is_object())
        return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

QString weekdayNumeral(int dayOfWeek)
{
    static const char* const names[] = {"一", "二", "三", "四", "五", "六", "日"};
    return QString::fromUtf8(names[std::clamp(dayOfWeek, 1, 7) - 1]);
}

// The short name of an /api path for the generic switch http.<path>.
QString shortPath(const QString& path)
{
    QString p = path;
    if (p.startsWith(QLatin1String("/api/")))
        p = p.mid(5);
    return p;
}

} // namespace

StandinServer::StandinServer(ServerConfig config, QObject* parent) : QObject(parent), cfg_(std::move(config))
{
    connect(&maintainTimer_, &QTimer::timeout, this, &StandinServer::maintain);
}

StandinServer::~StandinServer()
{
    simTimer_.stop();
    scenario_.reset();
    hub_.reset();
    delete ws_;
    ws_ = nullptr;
}

std::vector<BookInfo> StandinServer::defaultBooks()
{
    static const char* const books[][2] = {
        {"皇冠", "皇冠"},     {"澳门", "澳门"},     {"沙巴", "沙巴"}, {"马会", "香港马会"}, {"1XBET", "1XBET"},
        {"bet365", "bet365"}, {"易胜博", "易胜博"}, {"韦德", "韦德"}, {"利记", "利记"},     {"188BET", "188"},
        {"10bet", "10BET"},   {"盈丰", "盈丰"},     {"立博", "立博"}};
    std::vector<BookInfo> out;
    for (const auto& b : books)
        out.push_back({QString::fromUtf8(b[0]), QString::fromUtf8(b[1])});
    return out;
}

bool StandinServer::loadState(QString* error)
{
    QString dir = cfg_.stateDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/guanlan-standin");
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create the state folder %1").arg(dir);
        return false;
    }
    statePath_ = dir + QStringLiteral("/state.json");
    QString accounts = cfg_.accountsPath;
    const QString defaultPath = dir + QStringLiteral("/accounts.json");
    if (accounts.isEmpty()) {
        accounts = defaultPath;
        defaultAccounts_ = true;
        if (!QFile::exists(accounts) && !Accounts::writeDefault(accounts, cfg_.demoPassword, error))
            return false;
    }
    if (!accounts_.load(accounts, error))
        return false;

    vaultSecret_ = QByteArray::fromHex(cfg_.vaultSecret.toLatin1());
    if (vaultSecret_.isEmpty()) {
        QFile f(statePath_);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.read(1024 * 1024);
            const Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            if (doc.is_discarded() || !doc.is_object()) {
                *error =
                    QStringLiteral("state file %1 is not a JSON object; move it aside to start afresh").arg(statePath_);
                return false;
            }
            vaultSecret_ = QByteArray::fromHex(str(doc, "vaultSecret").toLatin1());
        }
        if (vaultSecret_.size() < 16) {
            vaultSecret_ = crypto::randomBytes(32);
            saveState();
        }
    }
    return true;
}

void StandinServer::saveState()
{
    if (statePath_.isEmpty())
        return;
    QSaveFile f(statePath_);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const std::string text = Json{{"vaultSecret", vaultSecret_.toHex().toStdString()}}.dump(2);
    f.write(text.data(), qint64(text.size()));
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.commit();
}

bool StandinServer::start(QString* errorText)
{
    if (!loadState(errorText))
        return false;
    archive_.build(cfg_.seed, nowMs());

    const qint64 now = nowS();
    const char* const texts[] = {"欢迎使用演示服务器：账号 demo 可以直接登录。",
                                 "今晚 23:00-23:30 服务器维护\n维护期间行情会短暂中断，请稍后刷新。",
                                 "新增联赛：沙特职业联赛、美国职业大联盟。", "模拟下单功能已更新，详见帮助。",
                                 "数据源切换演练将于本周五进行。"};
    for (int i = 0; i < 5; ++i)
        notices_.insert(notices_.begin(), Notice{i + 1, QString::fromUtf8(texts[i]), now - (5 - i) * 86400 + i * 600});

    hub_ = std::make_unique<FeedHub>(switches_, book_, history_);
    hub_->booksSource = [this] {
        if (sim_)
            return sim_->books();
        return scriptBooks_.empty() ? defaultBooks() : scriptBooks_;
    };
    for (const auto& [name, value] : cfg_.switches)
        switches_.set(name, value);

    if (cfg_.mode == ServerConfig::Mode::Demo) {
        sim_ = std::make_unique<DemoSim>(archive_, switches_, cfg_.seed, cfg_.matches, cfg_.speed);
        sim_->publish = [this](const Json& r) { hub_->publish(r); };
        sim_->alert = [this](const Json& a) { hub_->publishAlert(a); };
        sim_->forgetMatch = [this](const std::string& m) { book_.removeMatch(m); };
        hub_->fillerSource = [this](int n) { sim_->filler(n); };
        sim_->start(nowMs(), cfg_.prerollHours);
        hub_->flush(); // the pre-roll goes to no connection
        connect(&simTimer_, &QTimer::timeout, this, [this] { sim_->tick(nowMs()); });
        simTimer_.start(250);
    } else if (cfg_.mode == ServerConfig::Mode::Script) {
        scenario_ = std::make_unique<ScenarioRunner>(*this);
        if (!scenario_->load(cfg_.scriptPath, errorText))
            return false;
        connect(scenario_.get(), &ScenarioRunner::finished, this, &StandinServer::scenarioFinished);
        scenario_->applyInitial();
        hub_->setAutoFresh(scenario_->autoFresh());
    }

    front_ = new FrontServer(this);
    front_->refuseAll = [this] { return nowMs() < downUntilMs_; };
    if (!front_->listen(QHostAddress::LocalHost, cfg_.port)) {
        *errorText = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(cfg_.port).arg(front_->errorString());
        return false;
    }
    http_ = new HttpEndpoint;
    http_->setParent(this);
    http_->handler = [this](const HttpRequest& r, ReplyPtr reply) { handleHttp(r, std::move(reply)); };
    http_->bind(front_);
    connect(front_, &FrontServer::upgradeRequested, this, &StandinServer::onUpgrade);
    ws_ = new QWebSocketServer(QStringLiteral("standin"), QWebSocketServer::NonSecureMode);
    connect(ws_, &QWebSocketServer::newConnection, this, &StandinServer::onWebSocket);

    hub_->start();
    maintainTimer_.start(60000);
    if (scenario_) {
        if (scenario_->startsOnConnect())
            connect(hub_.get(), &FeedHub::connectionOpened, this, [this] { scenario_->begin(); });
        else
            scenario_->begin();
    }
    for (const auto& [name, value] : cfg_.switches)
        setSwitch(name, value);
    return true;
}

quint16 StandinServer::port() const { return front_ ? front_->serverPort() : 0; }

QString StandinServer::demoLine() const
{
    const Account* a = accounts_.demoAccount();
    if (!a)
        return QStringLiteral("demo account: (none marked in the accounts file)");
    if (defaultAccounts_ && accounts_.verify(*a, cfg_.demoPassword))
        return QStringLiteral("demo account: %1 / %2").arg(a->login, cfg_.demoPassword);
    return QStringLiteral("demo account: %1").arg(a->login);
}

void StandinServer::maintain()
{
    history_.prune(nowMs());
    tokens_.prune(nowS());
}

// ---------------------------------------------------------------------------------------------
// Switches and actions

void StandinServer::setSwitch(const QString& name, const QString& value)
{
    const bool on = switches_.set(name, value);
    if (!on) {
        if (hub_)
            hub_->onSwitch(name);
        return;
    }
    if (name == QLatin1String("token.revokeAll")) {
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("1") || v == QLatin1String("all") || v == QLatin1String("true"))
            tokens_.revokeAll();
        else
            tokens_.revokeAccount(v);
        switches_.clear(name);
        return;
    }
    if (name == QLatin1String("account.disable")) {
        const QString v = value.trimmed().toLower();
        const bool all = v == QLatin1String("1") || v == QLatin1String("all") || v == QLatin1String("true");
        for (const Account& a : accounts_.all())
            if (all || a.key() == v) {
                tokens_.revokeAccount(a.key());
                if (hub_)
                    hub_->closeAll(1000, QStringLiteral("account disabled"), a.key());
            }
        return;
    }
    if (name == QLatin1String("notices.add")) {
        addNotice(value == QLatin1String("1") ? QStringLiteral("新公告：演示服务器刚刚发布了一条测试公告。") : value);
        switches_.clear(name);
        return;
    }
    if (name == QLatin1String("vault.rotate")) {
        rotateVaultKey();
        switches_.clear(name);
        return;
    }
    if (name == QLatin1String("down")) {
        downUntilMs_ = nowMs() + qint64(switches_.number(name, 0) * 1000);
        if (hub_)
            hub_->closeAll(0, {});
        switches_.clear(name);
        return;
    }
    if (name == QLatin1String("techs.fillSeconds"))
        techFill_.clear();
    if (name == QLatin1String("jc.failPage"))
        jcRequests_ = 0;
    if (hub_)
        hub_->onSwitch(name);
    if (sim_)
        sim_->onSwitch(name);
}

void StandinServer::seedRecord(const Json& rec)
{
    book_.apply(rec);
    history_.record(rec, nowMs());
}

void StandinServer::addNotice(const QString& text)
{
    const qint64 id = notices_.empty() ? 1 : notices_.front().id + 1;
    notices_.insert(notices_.begin(), Notice{id, text, nowS()});
}

void StandinServer::rotateVaultKey()
{
    vaultSecret_ = crypto::randomBytes(32);
    saveState();
}

void StandinServer::setResults(const Json& results)
{
    if (!results.is_object())
        return;
    for (auto it = results.begin(); it != results.end(); ++it) {
        MatchResult r;
        r.kick = it->value("kick", qint64(0));
        r.s = it->value("s", 0);
        r.h = it->value("h", 0);
        r.a = it->value("a", 0);
        r.hh = it->value("hh", -1);
        r.ha = it->value("ha", -1);
        scriptResults_.insert(QString::fromStdString(it.key()), r);
    }
}

Json StandinServer::state() const
{
    Json j = Json::object();
    j["mode"] =
        cfg_.mode == ServerConfig::Mode::Demo ? "demo" : (cfg_.mode == ServerConfig::Mode::Script ? "script" : "idle");
    j["port"] = port();
    j["switches"] = switches_.toJson();
    j["feed"] = hub_ ? hub_->stateJson() : Json::object();
    j["counters"] = Json{{"requests", requestCount_},
                         {"logins", loginCount_},
                         {"refreshes", refreshCount_},
                         {"tokens", tokens_.size()},
                         {"historyPoints", history_.pointCount()},
                         {"outbox", outbox_.size()}};
    if (sim_)
        j["sim"] = sim_->stateJson();
    if (scenario_)
        j["scenario"] = scenario_->stateJson();
    return j;
}

// ---------------------------------------------------------------------------------------------
// HTTP dispatch

void StandinServer::json(ReplyPtr reply, int status, const Json& body) { reply->send(status, FeedHub::dump(body)); }

void StandinServer::error(ReplyPtr reply, int status, const QString& text)
{
    json(std::move(reply), status, Json{{"error", text.toStdString()}});
}

void StandinServer::logRequest(const HttpRequest& req, int status)
{
    // Only method and path: query values (tokens) and bodies (passwords, push secrets) stay out.
    log_.push_back(Json{{"t", req.startMs},
                        {"method", req.method.toStdString()},
                        {"path", req.path.toStdString()},
                        {"status", status},
                        {"ms", nowMs() - req.startMs}});
    while (log_.size() > 2000)
        log_.pop_front();
}

void StandinServer::handleHttp(const HttpRequest& req, ReplyPtr reply)
{
    ++requestCount_;
    const HttpRequest copy = req;
    reply->onSent = [this, copy](int status) { logRequest(copy, status); };
    if (req.path.startsWith(QLatin1String("/_ctl/")))
        handleControl(req, std::move(reply));
    else if (req.path.startsWith(QLatin1String("/api/")))
        handleApi(req, std::move(reply));
    else
        error(std::move(reply), 404, QStringLiteral("not found"));
}

const TokenInfo* StandinServer::authorise(const HttpRequest& req) const
{
    if (switches_.on(QStringLiteral("token.refuse")))
        return nullptr;
    const QByteArray h = req.header("authorization");
    if (!h.startsWith("Bearer "))
        return nullptr;
    const TokenInfo* t = tokens_.check(QString::fromLatin1(h.mid(7).trimmed()), nowS());
    if (t && accountDisabled(t->account))
        return nullptr;
    return t;
}

bool StandinServer::accountDisabled(const QString& key) const
{
    if (!switches_.on(QStringLiteral("account.disable")))
        return false;
    const QString v = switches_.value(QStringLiteral("account.disable")).toLower();
    return v == QLatin1String("1") || v == QLatin1String("all") || v == QLatin1String("true") || v == key;
}

const Account* StandinServer::accountByKey(const QString& key) const { return accounts_.find(key); }

void StandinServer::handleApi(const HttpRequest& req, ReplyPtr reply)
{
    struct Route {
        const char* path;
        const char* method;
    };
    static const Route routes[] = {{"/api/login", "POST"},     {"/api/me", "GET"},        {"/api/refresh", "POST"},
                                   {"/api/password", "POST"},  {"/api/settle", "POST"},   {"/api/notices", "GET"},
                                   {"/api/notify", "POST"},    {"/api/history", "GET"},   {"/api/team/form", "GET"},
                                   {"/api/team/techs", "GET"}, {"/api/hist/tech", "GET"}, {"/api/jc/marks", "GET"},
                                   {"/api/vault/key", "GET"}};
    const Route* route = nullptr;
    for (const Route& r : routes)
        if (req.path == QLatin1String(r.path))
            route = &r;
    if (!route)
        return error(std::move(reply), 404, QStringLiteral("not found"));
    if (req.method != route->method)
        return error(std::move(reply), 405, QStringLiteral("method not allowed"));

    const bool isLogin = req.path == QLatin1String("/api/login");
    std::optional<TokenInfo> token;
    if (!isLogin) {
        const TokenInfo* t = authorise(req);
        if (!t)
            return error(std::move(reply), 401, QStringLiteral("unauthorized"));
        token = *t;
    }

    // The normal answer, possibly behind a canned answer, a fault mode and a delay.
    auto normal = [this, req, token](ReplyPtr r) {
        auto c = canned_.constFind(req.path);
        if (c != canned_.constEnd())
            return r->send(c->status, c->body, c->contentType, c->location);
        const QString p = req.path;
        if (p == QLatin1String("/api/login"))
            login(req, r);
        else if (p == QLatin1String("/api/me"))
            me(*token, r);
        else if (p == QLatin1String("/api/refresh"))
            refresh(*token, r);
        else if (p == QLatin1String("/api/password"))
            password(req, *token, r);
        else if (p == QLatin1String("/api/settle"))
            settle(req, r);
        else if (p == QLatin1String("/api/notices"))
            notices(r);
        else if (p == QLatin1String("/api/notify"))
            notify(req, r);
        else if (p == QLatin1String("/api/history"))
            history(req, r);
        else if (p == QLatin1String("/api/team/form"))
            teamForm(req, r);
        else if (p == QLatin1String("/api/team/techs"))
            teamTechs(req, r);
        else if (p == QLatin1String("/api/hist/tech"))
            histTech(req, r);
        else if (p == QLatin1String("/api/jc/marks"))
            jcMarks(req, r);
        else if (p == QLatin1String("/api/vault/key"))
            vaultKey(*token, r);
    };

    QString mode;
    if (!isLogin) {
        const QString sp = shortPath(req.path);
        for (const QString& n : {QStringLiteral("http.") + sp, QStringLiteral("http./api/") + sp,
                                 QStringLiteral("http.api/") + sp, QStringLiteral("http.all")})
            if (switches_.on(n)) {
                mode = switches_.value(n);
                break;
            }
    }
    qint64 delay = qint64(switches_.number(QStringLiteral("http.delayMs"), 0));
    if (mode.startsWith(QLatin1String("slow"))) {
        delay += qint64(mode.section(QLatin1Char('='), 1).toDouble() * 1000);
        mode.clear();
    }
    std::function<void(ReplyPtr)> answer = normal;
    if (mode.startsWith(QLatin1String("drip"))) {
        // A valid object whose bytes trickle: only a deadline on the whole exchange gives up.
        const double s = mode.section(QLatin1Char('='), 1).toDouble();
        const int spanMs = int((s > 0 ? s : 30) * 1000);
        answer = [spanMs](ReplyPtr r) { r->drip(200, "{\"dripped\":\"" + QByteArray(40, 'x') + "\"}", spanMs); };
    } else if (mode == QLatin1String("stall")) {
        answer = [](ReplyPtr r) {
            // Held until the client gives up; a late answer after 120 s frees the connection.
            QTimer::singleShot(120000, [r] { r->send(504, R"({"error":"stalled"})"); });
        };
    } else if (mode == QLatin1String("html")) {
        answer = [](ReplyPtr r) {
            r->send(200, "<html><body><h1>Service page</h1></body></html>", "text/html; charset=utf-8");
        };
    } else if (mode == QLatin1String("array")) {
        answer = [](ReplyPtr r) { r->send(200, "[]"); };
    } else if (mode == QLatin1String("badutf8")) {
        answer = [](ReplyPtr r) { r->send(200, QByteArray("\xff\xfe", 2)); };
    } else if (!mode.isEmpty()) {
        bool ok = false;
        const int status = mode.toInt(&ok);
        answer = [status = ok ? status : 500](ReplyPtr r) { error(r, status, QStringLiteral("x")); };
    }
    if (delay > 0) {
        QTimer::singleShot(delay, this, [answer, reply] {
            if (reply->alive())
                answer(reply);
        });
        return;
    }
    answer(std::move(reply));
}

// ---------------------------------------------------------------------------------------------
// Session paths

void StandinServer::login(const HttpRequest& req, ReplyPtr reply, bool mayStall)
{
    ++loginCount_;
    if (mayStall && switches_.on(QStringLiteral("login.stall"))) {
        QTimer::singleShot(25000, this, [this, req, reply] {
            if (reply->alive())
                login(req, reply, false);
        });
        return;
    }
    if (switches_.on(QStringLiteral("login.html")))
        return reply->send(200,
                           "<!DOCTYPE html>\n<html>\n  <head><title>502 Bad Gateway</title></head>\n  <body>\n    "
                           "<h1>Bad   Gateway</h1>\n  </body>\n</html>\n",
                           "text/html; charset=utf-8");
    if (switches_.on(QStringLiteral("login.redirect")))
        return reply->send(302, "<html><body>Moved to the portal.</body></html>", "text/html; charset=utf-8",
                           QByteArray("http://127.0.0.1:") + QByteArray::number(port()) + "/portal/login");
    if (switches_.on(QStringLiteral("login.badjson")))
        return reply->send(200, "{not json");
    if (switches_.on(QStringLiteral("login.status"))) {
        const QString v = switches_.value(QStringLiteral("login.status"));
        if (v == QLatin1String("403.noerror"))
            return json(reply, 403, Json::object());
        return error(reply, v.toInt() > 0 ? v.toInt() : 500, QStringLiteral("x"));
    }
    if (switches_.on(QStringLiteral("login.refusal"))) {
        const int k = std::clamp(int(switches_.number(QStringLiteral("login.refusal"), 1)), 1, 5);
        return error(reply, k == 1 ? 401 : 403, QString::fromUtf8(kRefusals[k - 1]));
    }
    const Json body = Json::parse(req.body.constBegin(), req.body.constEnd(), nullptr, false);
    const QString name = str(body, "login");
    const QString pass = str(body, "password");
    if (body.is_discarded() || !body.is_object() || name.trimmed().isEmpty())
        return error(reply, 400, QStringLiteral("invalid request"));
    const QString key = name.trimmed().toLower();
    if (accounts_.throttled(key, nowMs(), 5 * 60000, 5))
        return error(reply, 429, QStringLiteral("too many attempts"));
    const Account* acc = accounts_.find(name);
    if (!acc || accountDisabled(acc->key()) || !accounts_.verify(*acc, pass)) {
        accounts_.noteFailure(key, nowMs());
        return error(reply, 401, QStringLiteral("invalid credentials"));
    }
    const Refusal refusal = Accounts::refusalOf(*acc);
    if (refusal.status)
        return error(reply, refusal.status, refusal.error);
    const qint64 ttl = qint64(switches_.number(QStringLiteral("token.ttl"), 86400));
    const QString token = tokens_.issue(acc->key(), ttl, nowS());
    Json out = Json::object();
    if (switches_.on(QStringLiteral("login.notoken"))) {
        if (switches_.value(QStringLiteral("login.notoken")) == QLatin1String("empty"))
            out["token"] = "";
    } else {
        out["token"] = token.toStdString();
    }
    if (!switches_.on(QStringLiteral("login.noexpires")))
        out["expires"] = nowS() + ttl;
    json(reply, 200, out);
}

void StandinServer::me(const TokenInfo& t, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("me.fail"))) {
        if (switches_.value(QStringLiteral("me.fail")) == QLatin1String("stall"))
            return; // never answered; the reply object is dropped with the connection
        return error(reply, 500, QStringLiteral("x"));
    }
    const Account* a = accountByKey(t.account);
    QString login = a ? a->canonical : t.account;
    if (switches_.on(QStringLiteral("me.rename")))
        login = switches_.value(QStringLiteral("me.rename"));
    json(reply, 200, Json{{"login", login.toStdString()}});
}

void StandinServer::refresh(const TokenInfo& t, ReplyPtr reply)
{
    ++refreshCount_;
    if (switches_.on(QStringLiteral("refresh.fail")))
        return error(reply, 401, QStringLiteral("refresh refused"));
    const qint64 ttl = qint64(switches_.number(QStringLiteral("token.ttl"), 86400));
    const QString token = tokens_.issue(t.account, ttl, nowS());
    json(reply, 200, Json{{"token", token.toStdString()}, {"expires", nowS() + ttl}});
}

void StandinServer::password(const HttpRequest& req, const TokenInfo& t, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("password.status"))) {
        const int st = int(switches_.number(QStringLiteral("password.status"), 500));
        return error(reply, st, QStringLiteral("x"));
    }
    const Json body = Json::parse(req.body.constBegin(), req.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return error(reply, 400, QStringLiteral("invalid request"));
    const QString oldPw = str(body, "old"), newPw = str(body, "new");
    const QString throttleKey = QStringLiteral("password:") + t.account;
    if (accounts_.throttled(throttleKey, nowMs(), 10 * 60000, 5))
        return error(reply, 429, QStringLiteral("too many attempts"));
    const Account* a = accountByKey(t.account);
    if (!a || !accounts_.verify(*a, oldPw)) {
        accounts_.noteFailure(throttleKey, nowMs());
        return error(reply, 401, QStringLiteral("wrong password"));
    }
    if (newPw.size() < 8)
        return error(reply, 400, QStringLiteral("password too short"));
    // In memory only: the accounts file is left as it is.
    accounts_.setPassword(t.account, newPw);
    json(reply, 200, Json{{"ok", true}});
}

// ---------------------------------------------------------------------------------------------
// Data paths

std::optional<MatchResult> StandinServer::resultOf(const QString& m, qint64 kick) const
{
    auto it = scriptResults_.constFind(m);
    if (it != scriptResults_.constEnd())
        return *it;
    if (sim_)
        if (auto r = sim_->result(m, kick))
            return r;
    const qint64 from = nowS() - 14 * 86400;
    for (const PastGame& g : archive_.games())
        if (g.kick >= from && g.matchId == m) {
            MatchResult r;
            r.kick = g.kick;
            r.s = -1;
            r.h = g.hg;
            r.a = g.ag;
            r.hh = g.hth;
            r.ha = g.hta;
            return r;
        }
    return std::nullopt;
}

void StandinServer::settle(const HttpRequest& req, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("settle.fail")))
        return error(reply, 500, QStringLiteral("x"));
    const Json body = Json::parse(req.body.constBegin(), req.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("items") || !body["items"].is_array())
        return error(reply, 400, QStringLiteral("invalid request"));
    Json results = Json::object();
    const bool withhold = switches_.on(QStringLiteral("settle.withhold"));
    const QString postpone = switches_.value(QStringLiteral("settle.postpone"));
    qint64 twin = 0;
    if (switches_.on(QStringLiteral("settle.twin"))) {
        twin = qint64(switches_.number(QStringLiteral("settle.twin"), 1));
        if (twin == 1)
            twin = 2 * 86400;
    }
    int n = 0;
    for (const Json& item : body["items"]) {
        if (++n > 1000)
            break;
        const QString m = str(item, "m");
        if (m.isEmpty() || withhold)
            continue;
        const qint64 kick =
            item.is_object() && item.contains("kick") && item["kick"].is_number() ? item["kick"].get<qint64>() : 0;
        std::optional<MatchResult> r = resultOf(m, kick);
        if (!r)
            continue;
        Json e = Json::object();
        e["kick"] = r->kick + twin;
        if (!postpone.isEmpty() && (postpone == m || postpone == QLatin1String("1"))) {
            e["s"] = -100;
            results[m.toStdString()] = e;
            continue;
        }
        int s = r->s;
        if (switches_.on(QStringLiteral("settle.halfOnly")) && s == -1)
            s = 3;
        e["s"] = s;
        if (!(switches_.on(QStringLiteral("settle.noScore")) && s == -1) && s != -100) {
            e["h"] = r->h;
            e["a"] = r->a;
        }
        if (r->hh >= 0 && r->ha >= 0 && (s == -1 || s >= 2) && !switches_.on(QStringLiteral("settle.noScore"))) {
            e["hh"] = r->hh;
            e["ha"] = r->ha;
        }
        results[m.toStdString()] = e;
    }
    json(reply, 200, Json{{"results", results}});
}

void StandinServer::notices(ReplyPtr reply)
{
    Json items = Json::array();
    if (!switches_.on(QStringLiteral("notices.empty")))
        for (const Notice& n : notices_)
            items.push_back(Json{{"id", n.id}, {"text", n.text.toStdString()}, {"at", n.at}});
    if (switches_.on(QStringLiteral("notices.badId")))
        items.push_back(Json{{"text", "没有编号的公告"}, {"at", nowS()}});
    json(reply, 200, Json{{"items", items}});
}

void StandinServer::notify(const HttpRequest& req, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("notify.status"))) {
        const QString v = switches_.value(QStringLiteral("notify.status"));
        const int colon = v.indexOf(QLatin1Char(':'));
        const int st = (colon < 0 ? v : v.left(colon)).toInt();
        return error(reply, st > 0 ? st : 500, colon < 0 ? QStringLiteral("x") : v.mid(colon + 1));
    }
    if (switches_.on(QStringLiteral("notify.html502")))
        return reply->send(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html; charset=utf-8");
    if (switches_.on(QStringLiteral("notify.failOnce"))) {
        switches_.clear(QStringLiteral("notify.failOnce"));
        return error(reply, 503, QStringLiteral("temporarily unavailable"));
    }
    const Json body = Json::parse(req.body.constBegin(), req.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return error(reply, 400, QStringLiteral("invalid request"));
    // Nothing is delivered; the outbox keeps the request with its secrets masked.
    Json entry = Json::object();
    entry["at"] = nowMs();
    entry["title"] = str(body, "title").toStdString();
    entry["text"] = str(body, "text").toStdString();
    Json channels = Json::array();
    Json results = Json::object();
    if (body.contains("telegram") && body["telegram"].is_object()) {
        const Json& tg = body["telegram"];
        channels.push_back("telegram");
        entry["telegram"] =
            Json{{"token", "***"}, {"chat_ids", tg.contains("chat_ids") ? tg["chat_ids"] : Json::array()}};
        results["telegram"] = switches_.value(QStringLiteral("notify.tg")).toStdString();
    }
    if (body.contains("email") && body["email"].is_object()) {
        const Json& em = body["email"];
        channels.push_back("email");
        entry["email"] = Json{{"host", str(em, "host").toStdString()},
                              {"port", em.value("port", 0)},
                              {"user", str(em, "user").toStdString()},
                              {"pass", "***"},
                              {"to", str(em, "to").toStdString()}};
        results["email"] = switches_.value(QStringLiteral("notify.mail")).toStdString();
    }
    entry["channels"] = channels;
    outbox_.push_back(entry);
    if (outbox_.size() > 1000)
        outbox_.erase(outbox_.begin());
    if (switches_.on(QStringLiteral("notify.resultsNotObject")))
        return json(reply, 200, Json{{"results", Json::array({"telegram"})}});
    json(reply, 200, Json{{"results", results}});
}

qint64 StandinServer::kickOf(const std::string& m) const
{
    for (const Json* r : book_.matchRecords(m))
        if (textField(*r, "mk") == "meta" && r->contains("l") && (*r)["l"].is_number())
            return (*r)["l"].get<qint64>();
    return 0;
}

void StandinServer::history(const HttpRequest& req, ReplyPtr reply)
{
    const QString market = req.queryValue(QStringLiteral("market"));
    const bool scoreLog = market == QLatin1String("scorelog");
    if (switches_.on(QStringLiteral("history.fail")) && !scoreLog)
        return error(reply, 500, QStringLiteral("x"));
    if (switches_.on(QStringLiteral("history.scoreFail")) && scoreLog)
        return error(reply, 500, QStringLiteral("x"));
    Json points = Json::array();
    if (!switches_.on(QStringLiteral("history.empty"))) {
        const std::string m = req.queryValue(QStringLiteral("match")).toStdString();
        double hours = req.queryValue(QStringLiteral("hours")).toDouble();
        if (hours <= 0)
            hours = 72;
        hours = std::min(hours, 168.0);
        qint64 limit = req.queryValue(QStringLiteral("limit")).toLongLong();
        if (limit <= 0)
            limit = 50000;
        auto list = history_.query(m, market.toStdString(), req.queryValue(QStringLiteral("book")).toStdString(), hours,
                                   limit, nowMs());
        const qint64 kickMs = kickOf(m) * 1000;
        for (const HistPoint& p : list) {
            if (switches_.on(QStringLiteral("history.afterKickOnly")) && kickMs > 0 && p.t <= kickMs)
                continue;
            Json pj = Json::array();
            for (double v : p.p)
                pj.push_back(scoreLog ? Json(qint64(std::llround(v))) : Json(v));
            points.push_back(Json{{"b", p.b}, {"t", p.t}, {"l", p.l}, {"p", pj}});
        }
    }
    json(reply, 200, Json{{"points", points}});
}

int StandinServer::clubOf(const QString& matchId, const QString& side) const
{
    QString home, away;
    if (!splitMatchId(matchId, &home, &away))
        return -1;
    return archive_.clubIndex(side == QLatin1String("a") ? away : home);
}

void StandinServer::teamForm(const HttpRequest& req, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("form.fail")))
        return error(reply, 500, QStringLiteral("x"));
    const int club = clubOf(req.queryValue(QStringLiteral("m")), req.queryValue(QStringLiteral("side")));
    if (club < 0)
        return json(reply, 200, Json{{"team", 0}, {"games", Json::array()}});
    Json out = archive_.formAnswer(club);
    if (switches_.on(QStringLiteral("form.empty")))
        out["games"] = Json::array();
    json(reply, 200, out);
}

void StandinServer::teamTechs(const HttpRequest& req, ReplyPtr reply)
{
    const int club = clubOf(req.queryValue(QStringLiteral("m")), req.queryValue(QStringLiteral("side")));
    int n = req.queryValue(QStringLiteral("n")).toInt();
    if (n <= 0 || n > 60)
        n = 30;
    if (club < 0)
        return json(reply, 200, Json{{"techs", Json::object()}, {"have", 0}, {"total", 0}, {"filling", false}});
    const auto games = archive_.gamesOf(club, size_t(n));
    const int total = int(games.size());
    const double fillS = switches_.number(QStringLiteral("techs.fillSeconds"), 30);
    if (!techFill_.contains(club))
        techFill_.insert(club, nowMs());
    int have = total;
    if (fillS > 0)
        have = std::min(total, int(double(nowMs() - techFill_.value(club)) / (fillS * 1000.0) * total));
    const bool filling = have < total;
    if (filling && switches_.on(QStringLiteral("techs.failDuringFill")) && (++techPolls_ % 2 == 0))
        return error(reply, 500, QStringLiteral("x"));
    static const int kinds[] = {0, 2, 4, 5, 6, 8, 9, 11, 15, 16, 23};
    Json techs = Json::object();
    for (int i = 0; i < have; ++i) {
        PeriodStats s;
        if (!archive_.gameStats(*games[size_t(i)], &s))
            continue;
        Json g = Json::object();
        for (int k : kinds)
            g[std::to_string(k)] = Json::array({s[0][size_t(k)][0], s[0][size_t(k)][1]});
        techs[std::to_string(games[size_t(i)]->mid)] = g;
    }
    json(reply, 200, Json{{"techs", techs}, {"have", have}, {"total", total}, {"filling", filling}});
}

void StandinServer::histTech(const HttpRequest& req, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("histTech.fail")))
        return error(reply, 500, QStringLiteral("x"));
    json(reply, 200,
         archive_.histTech(req.queryValue(QStringLiteral("mid")).toInt(),
                           switches_.on(QStringLiteral("histTech.halvesOnly"))));
}

void StandinServer::jcMarks(const HttpRequest& req, ReplyPtr reply)
{
    if (switches_.on(QStringLiteral("jc.failPage"))) {
        const int failAt = int(switches_.number(QStringLiteral("jc.failPage"), 1));
        if (++jcRequests_ == failAt)
            return error(reply, 500, QStringLiteral("x"));
    }
    const QString fromText = req.queryValue(QStringLiteral("from"));
    QDateTime from = QDateTime::fromString(fromText, Qt::ISODate);
    if (!from.isValid()) {
        const QDate d = QDate::fromString(fromText, Qt::ISODate);
        from = d.isValid() ? d.startOfDay() : QDateTime::fromSecsSinceEpoch(0);
    }
    const qint64 fromS = from.toSecsSinceEpoch();

    // Lottery matches of the archive and the feed, numbered per betting day (12:00 to 12:00).
    std::vector<std::pair<qint64, QString>> all;
    QSet<QString> seen;
    for (const PastGame& g : archive_.games())
        if (g.jc && !seen.contains(g.matchId)) {
            seen.insert(g.matchId);
            all.emplace_back(g.kick, g.matchId);
        }
    if (sim_)
        for (const auto& [kick, id] : sim_->lotteryMatches())
            if (!seen.contains(id)) {
                seen.insert(id);
                all.emplace_back(kick, id);
            }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<std::pair<qint64, QString>, QString>> marked;
    QDate day;
    int number = 0;
    for (const auto& e : all) {
        const QDate d = QDateTime::fromSecsSinceEpoch(e.first - 12 * 3600).date();
        number = d == day ? number + 1 : 1;
        day = d;
        marked.push_back(
            {e, QStringLiteral("周%1%2").arg(weekdayNumeral(d.dayOfWeek())).arg(number, 3, 10, QLatin1Char('0'))});
    }
    const bool dateTime = switches_.on(QStringLiteral("jc.dateTime"));
    auto textOf = [dateTime](qint64 s) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(s);
        return dateTime ? t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : t.toString(QStringLiteral("yyyy-MM-dd"));
    };
    Json marks = Json::object();
    size_t i = 0, count = 0;
    for (; i < marked.size(); ++i) {
        if (marked[i].first.first < fromS)
            continue;
        if (count == 200)
            break;
        marks[marked[i].first.second.toStdString()] = marked[i].second.toStdString();
        ++count;
    }
    const bool more = i < marked.size();
    Json out = Json::object();
    out["marks"] = marks;
    if (switches_.on(QStringLiteral("jc.moreNoUpto"))) {
        out["more"] = true;
        return json(reply, 200, out);
    }
    out["upto"] = (more ? textOf(marked[i].first.first) : textOf(nowS())).toStdString();
    out["more"] = more || switches_.on(QStringLiteral("jc.endless"));
    json(reply, 200, out);
}

void StandinServer::vaultKey(const TokenInfo& t, ReplyPtr reply)
{
    const Account* a = accountByKey(t.account);
    QString login = a ? a->canonical : t.account;
    if (switches_.on(QStringLiteral("vault.login")))
        login = switches_.value(QStringLiteral("vault.login"));
    Json out = Json::object();
    if (!switches_.on(QStringLiteral("vault.none"))) {
        QString key = crypto::hmacSha256Hex(vaultSecret_, t.account.trimmed().toLower().toUtf8());
        if (switches_.on(QStringLiteral("vault.upper")))
            key = key.toUpper();
        if (switches_.on(QStringLiteral("vault.bad")))
            key = switches_.value(QStringLiteral("vault.bad")) == QLatin1String("0x") ? QStringLiteral("0x") + key
                                                                                      : key.left(63);
        out["key"] = key.toStdString();
    }
    out["login"] = login.toStdString();
    json(reply, 200, out);
}

// ---------------------------------------------------------------------------------------------
// Control paths

void StandinServer::handleControl(const HttpRequest& req, ReplyPtr reply)
{
    // Loopback only, and never from a web page: no Origin header, Host must name this port.
    const QByteArray host = req.header("host");
    const QByteArray portText = QByteArray::number(port());
    if (!req.header("origin").isEmpty()
        || (host != "127.0.0.1:" + portText && host != "localhost:" + portText && host != "[::1]:" + portText))
        return error(reply, 403, QStringLiteral("forbidden"));
    const QString p = req.path;
    const Json body =
        req.body.isEmpty() ? Json::object() : Json::parse(req.body.constBegin(), req.body.constEnd(), nullptr, false);
    if (req.method == "POST" && (body.is_discarded() || !body.is_object()))
        return error(reply, 400, QStringLiteral("body must be a JSON object"));

    if (p == QLatin1String("/_ctl/state") && req.method == "GET")
        return json(reply, 200, state());
    if (p == QLatin1String("/_ctl/switch") && req.method == "POST") {
        if (body.contains("switches") && body["switches"].is_object()) {
            for (auto it = body["switches"].begin(); it != body["switches"].end(); ++it)
                setSwitch(QString::fromStdString(it.key()), Switches::textOf(it.value()));
        } else {
            const QString name = str(body, "name");
            if (name.isEmpty())
                return error(reply, 400, QStringLiteral("\"name\" is required"));
            setSwitch(name, Switches::textOf(body.contains("value") ? body["value"] : Json(true)));
        }
        return json(reply, 200, Json{{"switches", switches_.toJson()}});
    }
    if (p == QLatin1String("/_ctl/event") && req.method == "POST") {
        const QString kind = str(body, "kind");
        if (kind == QLatin1String("notice")) {
            addNotice(str(body, "text").isEmpty() ? QStringLiteral("新公告") : str(body, "text"));
            return json(reply, 200, Json{{"ok", true}});
        }
        if (kind == QLatin1String("kick")) {
            const QString login = str(body, "login").trimmed().toLower();
            const int n = hub_->closeAll(1008, QString::fromLatin1(FeedHub::kKickReason), login);
            return json(reply, 200, Json{{"ok", true}, {"closed", n}});
        }
        if (kind == QLatin1String("rotateKey")) {
            rotateVaultKey();
            return json(reply, 200, Json{{"ok", true}});
        }
        if (!sim_)
            return error(reply, 409, QStringLiteral("events need the demo mode"));
        QString why;
        if (!sim_->event(body, &why))
            return error(reply, 400, why);
        return json(reply, 200, Json{{"ok", true}});
    }
    if (p == QLatin1String("/_ctl/send") && req.method == "POST") {
        // Any message, sent as it is to every open feed connection.
        hub_->flush();
        hub_->sendJson(body);
        return json(reply, 200, Json{{"ok", true}});
    }
    if (p == QLatin1String("/_ctl/publish") && req.method == "POST") {
        if (!body.contains("records") || !body["records"].is_array())
            return error(reply, 400, QStringLiteral("\"records\" must be a list"));
        for (const Json& r : body["records"])
            hub_->publish(r);
        hub_->flush();
        return json(reply, 200, Json{{"ok", true}, {"seq", hub_->seq()}});
    }
    if (p == QLatin1String("/_ctl/outbox")) {
        if (req.method == "GET")
            return json(reply, 200, Json{{"items", outbox_}});
        if (req.method == "DELETE") {
            outbox_ = Json::array();
            return json(reply, 200, Json{{"ok", true}});
        }
    }
    if (p == QLatin1String("/_ctl/log") && req.method == "GET") {
        Json items = Json::array();
        for (const Json& e : log_)
            items.push_back(e);
        return json(reply, 200, Json{{"items", items}});
    }
    error(reply, 404, QStringLiteral("not found"));
}

// ---------------------------------------------------------------------------------------------
// Feed upgrades

void StandinServer::onUpgrade(QTcpSocket* socket, const QByteArray& target)
{
    ++requestCount_;
    const QUrl url = QUrl::fromEncoded(target);
    HttpRequest logged;
    logged.method = "GET";
    logged.path = url.path();
    logged.startMs = nowMs();
    auto refuse = [&](int status, const QString& text) {
        logRequest(logged, status);
        FrontServer::writeRaw(socket, status, FeedHub::dump(Json{{"error", text.toStdString()}}));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    };
    if (url.path() != QLatin1String("/ws"))
        return refuse(404, QStringLiteral("not found"));
    if (switches_.on(QStringLiteral("ws.refuse"))) {
        const int st = int(switches_.number(QStringLiteral("ws.refuse"), 401));
        return refuse(st >= 400 ? st : 401, st == 401 ? QStringLiteral("unauthorized") : QStringLiteral("refused"));
    }
    const auto query = decodeQuery(url.query(QUrl::FullyEncoded).toLatin1());
    QString token;
    for (const auto& [k, v] : query)
        if (k == QLatin1String("token") && token.isEmpty())
            token = v;
    const TokenInfo* t = switches_.on(QStringLiteral("token.refuse")) ? nullptr : tokens_.check(token, nowS());
    if (!t || accountDisabled(t->account))
        return refuse(401, QStringLiteral("unauthorized"));
    if (switches_.on(QStringLiteral("ws.noUpgrade"))) {
        // Taken, never answered (logged with status 0): only the client's own time-out ends it.
        logRequest(logged, 0);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    logRequest(logged, 101);
    QPointer<QTcpSocket> guard(socket);
    auto handOver = [this, guard] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            if (guard)
                guard->deleteLater();
            return;
        }
        ws_->handleConnection(guard);
    };
    if (switches_.on(QStringLiteral("ws.slowUpgrade"))) {
        const double s = switches_.number(QStringLiteral("ws.slowUpgrade"), 12);
        QTimer::singleShot(qint64((s > 1 ? s : 12) * 1000), this, handOver);
        return;
    }
    handOver();
}

void StandinServer::onWebSocket()
{
    while (QWebSocket* ws = ws_->nextPendingConnection()) {
        const auto query = decodeQuery(ws->requestUrl().query(QUrl::FullyEncoded).toLatin1());
        QString token, device;
        for (const auto& [k, v] : query) {
            if (k == QLatin1String("token") && token.isEmpty())
                token = v;
            else if (k == QLatin1String("device") && device.isEmpty())
                device = v;
        }
        const TokenInfo* t = tokens_.check(token, nowS());
        if (!t) { // revoked during a slow upgrade
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
            ws->deleteLater();
            continue;
        }
        hub_->accept(ws, t->account, device);
    }
}

} // namespace standin
