#pragma once
#include "board/board_fetch.h"

#include <QPointer>
#include <vector>

// A fetcher whose requests wait until the test answers them, in any order.
class FakeFetch : public BoardFetch {
public:
    struct Req {
        QString path;
        int seconds = 0;
        Done done;
        QPointer<QObject> guard;
        bool guarded = false;
        bool answered = false;
    };
    std::vector<Req> reqs;

    void getJson(const QString& path, int seconds, Done done, QObject* guard) override
    {
        reqs.push_back({path, seconds, std::move(done), guard, guard != nullptr, false});
    }
    // Answers request i (nothing = a failed request); dropped like the session does when the guard is gone.
    void answer(size_t i, std::optional<Json> body)
    {
        Req& r = reqs.at(i);
        r.answered = true;
        if (r.guarded && !r.guard)
            return;
        r.done(std::move(body));
    }
    size_t pending() const
    {
        size_t n = 0;
        for (const Req& r : reqs)
            n += !r.answered;
        return n;
    }
};
