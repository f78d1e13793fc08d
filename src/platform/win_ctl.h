#pragma once
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

// The native window channel "yfgl/window": a method name with at most one argument and an
// optional answer. reply runs once with the answer, or empty on failure or no answer.
class WinChannel {
public:
    static constexpr const char* kName = "yfgl/window";
    virtual ~WinChannel() = default;
    virtual void invoke(const QString& method, const QVariant& arg,
                        std::function<void(std::optional<QVariant>)> reply) = 0;
};

// Records every call; answers from a table (no entry: empty answer). For tests.
class RecordingWinChannel : public WinChannel {
public:
    struct Call {
        QString method;
        QVariant arg;
    };
    std::vector<Call> calls;
    std::function<std::optional<QVariant>(const QString& method, const QVariant& arg)> answer;

    void invoke(const QString& method, const QVariant& arg, std::function<void(std::optional<QVariant>)> reply) override
    {
        calls.push_back({method, arg});
        reply(answer ? answer(method, arg) : std::nullopt);
    }
    QStringList methods() const
    {
        QStringList out;
        for (const Call& c : calls)
            out << c.method;
        return out;
    }
};

// The window controls of this process, sent over the window channel. Errors are swallowed.
// The flags are observable through changed() on the instance.
class WinCtl : public QObject {
    Q_OBJECT
public:
    static WinCtl& instance();

    // The channel to the host (not owned); null when there is no host.
    static void setChannel(WinChannel* channel);
    static WinChannel* channel();

    static bool maxed();
    static bool login();

    static void minimize();
    static void toggleMax(const std::function<void()>& done = {});
    static void close();
    static void drag();
    static void resize(const QString& edge);
    static void setLogin(bool login);
    static void focusProcess(qint64 pid);
    // true, false, or empty when the host gives no answer (callers take only false as gone).
    static void processAlive(qint64 pid, const std::function<void(std::optional<bool>)>& done);

    // Back to the start state (no channel, flags false). For tests.
    static void reset();

signals:
    void changed();

private:
    WinCtl() = default;
    static void send(const QString& method, const QVariant& arg = {},
                     const std::function<void(std::optional<QVariant>)>& reply = {});
    void setFlags(bool maxed, bool login);

    WinChannel* chan = nullptr;
    bool isMaxed = false;
    bool isLogin = false;
};
