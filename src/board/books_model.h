#pragma once
#include "core/store.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

// The bookmakers dialog's working copies: which bookmakers the board shows, their order and their
// per-bookmaker format. Nothing reaches the store before confirm().
class BooksState : public QObject {
    Q_OBJECT
public:
    // The dialog's list: the server's bookmakers, else the board's, hidden and ordered ones; sorted
    // by their place in the user's order, then in the server list (500 +), then 999, then by code.
    static QStringList listFor(Store& store);

    BooksState(Store& store, QStringList names, QObject* parent = nullptr);

    const QStringList& names() const { return names_; }
    const OSet<QString>& hidden() const { return hide_; }
    const QString& selected() const { return sel_; }
    bool fmtChanged() const { return fmtChanged_; }

    int shownCount() const;
    bool allTicked() const;
    QString countText() const;
    QString fmtOf(const QString& code) const;   // "hk" or "my"
    QString labelOf(const QString& code) const; // the bookmaker's name, else its code
    static QString fmtName(const QString& fmt); // "香港盘" / "马来盘"
    bool canUp() const;
    bool canDown() const;
    QString positionText() const;

    void setAll(bool ticked);
    void setTicked(const QString& code, bool ticked);
    void select(const QString& code);
    void setFmt(const QString& fmt); // for the selected bookmaker
    void move(int d);
    // Writes the copies back, switches the global format to "mix" when a format was chosen, touches.
    void confirm();

signals:
    void changed();

private:
    QPointer<Store> store_;
    QStringList names_;
    OSet<QString> hide_;
    OMap<QString, QString> fmt_;
    QString sel_;
    bool fmtChanged_ = false;
};
