#pragma once
#include "core/store_omap.h"

#include <QString>
#include <QStringList>

class Prefs;

// What the board shows and how: the user's display choices. load/save use the preference keys
// "market", "tab", "numLines", "commonOnly", "oddsFmt", "bookFmt", "hiddenL", "hiddenM", "favs",
// "hiddenBooks" and "bookOrder"; the favourites-only switch, the search, the focused leagues and
// the goal options live for the session only.
struct DisplaySettings {
    QString market = QStringLiteral("ah");  // market keys joined by "+"
    int numLines = 1;                       // lines per market
    QString tab = QStringLiteral("live");   // "live", "today", "early", "jc" or "all"
    bool commonOnly = false;                // only matches two or more bookmakers quote
    QString oddsFmt = QStringLiteral("hk"); // "hk", "my" or "mix" (per bookmaker, bookFmt)
    OMap<QString, QString> bookFmt;         // bookmaker code -> "hk" / "my"
    OSet<QString> hiddenL;                  // hidden leagues
    OSet<QString> hiddenM;                  // hidden matches
    OSet<QString> favs;                     // favourite matches
    OSet<QString> hiddenBooks;
    QStringList bookOrder; // the user's bookmaker column order
    bool favsOnly = false;
    QString search;
    OMap<QString, OSet<QString>> focusByTab; // tab -> focused leagues (none: all)
    QString goalSoundId = QStringLiteral("whistle1");
    bool goalTip = false;
    bool goalSound = false;

    void load(const Prefs& prefs);
    void save(Prefs& prefs) const;

    OSet<QString>& focus() { return focusByTab[tab]; } // the current tab's focused leagues
    // The price format of a bookmaker: the global one, or its own under "mix" ("hk" by default).
    QString fmtOf(const QString& book = {}) const;
    // A decimal price as shown: 1X2 kinds as they are, the others as Hong Kong or Malay odds.
    double shown(const QString& mk, double price, const QString& book = {}) const;
};
