#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// User secrets (the remembered password, the push settings' tokens) in the platform's protected
// storage. Nothing here ever writes a secret in plain text: where protected storage is missing,
// writes fail and the secret is simply not kept.
class Secrets {
public:
    enum class Status { Ok, NotFound, Unavailable, Failed };

    struct Result {
        Status status = Status::Ok;
        QString value; // read only
        bool ok() const { return status == Status::Ok; }
    };
    using Done = std::function<void(Result)>;

    virtual ~Secrets() = default;

    // Every operation completes later or at once; done runs exactly once.
    virtual void read(const QString& key, Done done) = 0;
    virtual void write(const QString& key, const QString& value, Done done) = 0;
    virtual void remove(const QString& key, Done done) = 0;

    // The protected storage of this platform (QtKeychain) under a service name.
    static std::unique_ptr<Secrets> platform(const QString& service);

    // The service name of this product's secrets.
    static constexpr const char* kService = "YunFanGuanLan";
};

// Plain preferences as the secret helpers need them (a value left by an earlier installation).
struct PlainValue {
    std::function<std::optional<QString>()> read;
    std::function<void()> remove;
};

namespace SecretsUtil {

// Reads a secret: protected storage first; else a plain value left by an earlier installation,
// which is then moved into protected storage and deleted from the plain preferences (kept only
// when protected storage cannot take it). done gets the value or empty.
void readMigrating(Secrets& secrets, const QString& key, const PlainValue& plain,
                   const std::function<void(std::optional<QString>)>& done);

// Keeps the value when remember is set and removes it otherwise; a plain value is removed in
// both cases. done gets whether the secret is now as asked (false: protected storage missing or
// failing; then nothing was kept).
void remember(Secrets& secrets, const QString& key, const QString& value, bool remember, const PlainValue& plain,
              const std::function<void(bool)>& done = {});

} // namespace SecretsUtil

// In memory, for tests; available() false makes every call report Unavailable.
class MemorySecrets : public Secrets {
public:
    bool available = true;
    std::map<QString, QString> values;
    int calls = 0;

    void read(const QString& key, Done done) override;
    void write(const QString& key, const QString& value, Done done) override;
    void remove(const QString& key, Done done) override;
};

// QtKeychain, without its plain-text fallback.
class KeychainSecrets : public Secrets {
public:
    explicit KeychainSecrets(QString service);
    void read(const QString& key, Done done) override;
    void write(const QString& key, const QString& value, Done done) override;
    void remove(const QString& key, Done done) override;

private:
    QString service;
};
