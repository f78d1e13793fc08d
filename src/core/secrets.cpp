#include "core/secrets.h"

#include <qt6keychain/keychain.h>

// ---------------------------------------------------------------- helpers

namespace SecretsUtil {

void readMigrating(Secrets& secrets, const QString& key, const PlainValue& plain,
                   const std::function<void(std::optional<QString>)>& done)
{
    secrets.read(key, [&secrets, key, plain, done](Secrets::Result r) {
        if (r.ok()) {
            done(r.value);
            return;
        }
        const std::optional<QString> old = plain.read ? plain.read() : std::nullopt;
        if (!old || old->isEmpty()) {
            done(std::nullopt);
            return;
        }
        const QString& value = *old;
        if (r.status == Secrets::Status::Unavailable || r.status == Secrets::Status::Failed) {
            // Nowhere safe to move it; it stays where it is until the next login removes it.
            done(value);
            return;
        }
        secrets.write(key, value, [plain, value, done](const Secrets::Result& w) {
            if (w.ok() && plain.remove)
                plain.remove();
            done(value);
        });
    });
}

void remember(Secrets& secrets, const QString& key, const QString& value, bool remember, const PlainValue& plain,
              const std::function<void(bool)>& done)
{
    if (plain.remove)
        plain.remove();
    auto finish = [done](const Secrets::Result& r) {
        if (done)
            done(r.ok() || r.status == Secrets::Status::NotFound);
    };
    if (remember)
        secrets.write(key, value, finish);
    else
        secrets.remove(key, finish);
}

} // namespace SecretsUtil

// ---------------------------------------------------------------- in memory

void MemorySecrets::read(const QString& key, Done done)
{
    ++calls;
    if (!available)
        return done({Status::Unavailable, {}});
    auto it = values.find(key);
    if (it == values.end())
        return done({Status::NotFound, {}});
    done({Status::Ok, it->second});
}

void MemorySecrets::write(const QString& key, const QString& value, Done done)
{
    ++calls;
    if (!available)
        return done({Status::Unavailable, {}});
    values[key] = value;
    done({Status::Ok, {}});
}

void MemorySecrets::remove(const QString& key, Done done)
{
    ++calls;
    if (!available)
        return done({Status::Unavailable, {}});
    const bool had = values.erase(key) > 0;
    done({had ? Status::Ok : Status::NotFound, {}});
}

// ---------------------------------------------------------------- QtKeychain

namespace {

Secrets::Status statusOf(QKeychain::Error e)
{
    switch (e) {
    case QKeychain::NoError: return Secrets::Status::Ok;
    case QKeychain::EntryNotFound: return Secrets::Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return Secrets::Status::Unavailable;
    default: return Secrets::Status::Failed;
    }
}

template <class JobT> JobT* makeJob(const QString& service, const QString& key)
{
    auto* job = new JobT(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never plain text
    job->setKey(key);
    return job;
}

} // namespace

std::unique_ptr<Secrets> Secrets::platform(const QString& service)
{
    return std::make_unique<KeychainSecrets>(service);
}

KeychainSecrets::KeychainSecrets(QString service) : service(std::move(service)) {}

void KeychainSecrets::read(const QString& key, Done done)
{
    auto* job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, done](QKeychain::Job*) {
        const Status s = statusOf(job->error());
        done({s, s == Status::Ok ? job->textData() : QString()});
    });
    job->start();
}

void KeychainSecrets::write(const QString& key, const QString& value, Done done)
{
    auto* job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, done](QKeychain::Job*) {
        done({statusOf(job->error()), {}});
    });
    job->start();
}

void KeychainSecrets::remove(const QString& key, Done done)
{
    auto* job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, done](QKeychain::Job*) {
        done({statusOf(job->error()), {}});
    });
    job->start();
}
