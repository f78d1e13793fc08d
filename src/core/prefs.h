#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

// The key-value preferences of the process. Values are kept as texts; the typed getters give
// nullopt (or the default) when the key is absent or its text does not read as that type.
// Text lists are stored as a JSON array text, so [], [""] and ["a"] all read back as written.
class Prefs {
public:
    virtual ~Prefs() = default;

    virtual bool contains(const QString& key) const = 0;
    virtual void remove(const QString& key) = 0;
    // Writes pending changes out; false when the backend reports an error.
    virtual bool sync() = 0;

    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QString> getText(const QString& key) const;
    std::optional<QStringList> getTextList(const QString& key) const;

    bool getBool(const QString& key, bool def) const { return getBool(key).value_or(def); }
    qint64 getInt(const QString& key, qint64 def) const { return getInt(key).value_or(def); }
    QString getText(const QString& key, const QString& def) const { return getText(key).value_or(def); }
    QStringList getTextList(const QString& key, const QStringList& def) const { return getTextList(key).value_or(def); }

    void setBool(const QString& key, bool v);
    void setInt(const QString& key, qint64 v);
    void setText(const QString& key, const QString& v);
    void setTextList(const QString& key, const QStringList& v);

protected:
    virtual std::optional<QString> readRaw(const QString& key) const = 0;
    virtual void writeRaw(const QString& key, const QString& text) = 0;
};

// Preferences in an ini file (QSettings); writes reach the file lazily or at sync().
// A file that does not read as preferences (or is far larger than any this program writes) is
// renamed aside at construction and the preferences start empty.
class SettingsPrefs final : public Prefs {
public:
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    explicit SettingsPrefs(const QString& iniPath);
    ~SettingsPrefs() override;

    bool contains(const QString& key) const override;
    void remove(const QString& key) override;
    // A failed write is reported once (log and onWriteFailed), not at every sync.
    bool sync() override;
    QString path() const;
    // Where a damaged file was moved at construction; empty when none was.
    QString setAsidePath() const { return aside_; }
    // Told once, with a text for the user, when the file cannot be written.
    std::function<void(const QString&)> onWriteFailed;

protected:
    std::optional<QString> readRaw(const QString& key) const override;
    void writeRaw(const QString& key, const QString& text) override;

private:
    std::unique_ptr<QSettings> settings_;
    QString aside_;
    bool writeFailureSaid_ = false;
};

// Preferences in memory, for tests and for processes that persist nothing.
class MemoryPrefs final : public Prefs {
public:
    bool contains(const QString& key) const override { return values_.contains(key); }
    void remove(const QString& key) override { values_.remove(key); }
    bool sync() override { return true; }

protected:
    std::optional<QString> readRaw(const QString& key) const override;
    void writeRaw(const QString& key, const QString& text) override { values_.insert(key, text); }

private:
    QHash<QString, QString> values_;
};
