#pragma once
// A feed under test and what it reports: kicks, the types of the messages it passes on, and the
// times it asked to clear the child windows' quotes.
#include "core/feed.h"
#include "core/session.h"
#include "core/store.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct FeedWatch {
    Session session;
    Store store;
    std::unique_ptr<Feed> feed;
    std::vector<QString> kicks;
    std::vector<std::string> decoded;
    int clears = 0;

    // The feed of session and store, reporting here; not started.
    void makeFeed()
    {
        feed = std::make_unique<Feed>(&session, &store);
        QObject::connect(feed.get(), &Feed::kicked, [this](const QString& r) { kicks.push_back(r); });
        QObject::connect(feed.get(), &Feed::batch,
                         [this](const FeedBatch& m) { decoded.push_back(m.typeName.toStdString()); });
        QObject::connect(feed.get(), &Feed::clearQuotes, [this] { ++clears; });
    }
    int count(const std::string& type) const { return int(std::count(decoded.begin(), decoded.end(), type)); }
    // Price i of the handicap quote of match m and bookmaker b; -1 when there is none.
    double priceOf(const QString& m, const QString& b, int i = 0) const
    {
        auto it = store.quotes().find(Store::quoteKey(m, QStringLiteral("ah"), b));
        return it == store.quotes().end() ? -1 : it->second->p[size_t(i)];
    }
};

} // namespace testsupport
