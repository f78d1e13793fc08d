#pragma once
#include "core/json.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class Session;

// How the detail dialogs reach the server: an authorised JSON GET with its own time-out. The answer
// is the decoded object, or nothing on any failure; it is dropped once guard is gone.
class BoardFetch {
public:
    using Done = std::function<void(std::optional<Json>)>;
    virtual ~BoardFetch() = default;
    virtual void getJson(const QString& pathAndQuery, int seconds, Done done, QObject* guard) = 0;
};

// The logged-in session as the dialogs' fetcher.
class SessionFetch final : public BoardFetch {
public:
    explicit SessionFetch(Session& session) : session_(session) {}
    void getJson(const QString& pathAndQuery, int seconds, Done done, QObject* guard) override;

private:
    Session& session_;
};
