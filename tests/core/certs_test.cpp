#include "core/certs.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <gtest/gtest.h>

namespace {

QSslCertificate parseOne(const QByteArray& pem)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    EXPECT_EQ(certs.size(), 1);
    return certs.value(0);
}

TEST(TrustedRoots, BuiltInRootsAreThePublishedOnes)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    const QList<QByteArray> pems = bundledRootPems();
    ASSERT_EQ(pems.size(), 2);
    const QSslCertificate x1 = parseOne(pems[0]);
    const QSslCertificate x2 = parseOne(pems[1]);

    EXPECT_EQ(x1.subjectInfo(QSslCertificate::CommonName), QStringList{"ISRG Root X1"});
    EXPECT_EQ(x1.subjectInfo(QSslCertificate::Organization), QStringList{"Internet Security Research Group"});
    EXPECT_EQ(x1.subjectInfo(QSslCertificate::CountryName), QStringList{"US"});
    EXPECT_EQ(x1.effectiveDate(), QDateTime(QDate(2015, 6, 4), QTime(11, 4, 38), Qt::UTC));
    EXPECT_EQ(x1.expiryDate(), QDateTime(QDate(2035, 6, 4), QTime(11, 4, 38), Qt::UTC));
    EXPECT_EQ(x1.publicKey().algorithm(), QSsl::Rsa);
    EXPECT_EQ(x1.publicKey().length(), 4096);
    EXPECT_EQ(x1.digest(QCryptographicHash::Sha256).toHex(),
              "96bcec06264976f37460779acf28c5a7cfe8a3c0aae11a8ffcee05c0bddf08c6");

    EXPECT_EQ(x2.subjectInfo(QSslCertificate::CommonName), QStringList{"ISRG Root X2"});
    EXPECT_EQ(x2.effectiveDate(), QDateTime(QDate(2020, 9, 4), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(x2.expiryDate(), QDateTime(QDate(2040, 9, 17), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(x2.publicKey().algorithm(), QSsl::Ec);
    EXPECT_EQ(x2.publicKey().length(), 384);
    EXPECT_EQ(x2.digest(QCryptographicHash::Sha256).toHex(),
              "69729b8e15a86efc177a57afb7171dfc64add28c2fca8cf1507e34453ccb1470");
}

TEST(TrustedRoots, AddedToTheDefaultConfigurationBesideTheSystemRoots)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    trustBundledRoots();
    trustBundledRoots(); // a second call adds no duplicates
    const QList<QSslCertificate> cas = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QByteArray& pem : bundledRootPems())
        EXPECT_EQ(cas.count(parseOne(pem)), 1);
    for (const QSslCertificate& c : system)
        EXPECT_TRUE(cas.contains(c)) << c.subjectDisplayName().toStdString();
    EXPECT_EQ(QSet<QSslCertificate>(cas.cbegin(), cas.cend()).size(), cas.size());
}

} // namespace
