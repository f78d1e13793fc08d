#pragma once
#include <QByteArray>
#include <QList>

// Public roots that the server's certificate chains up to. They are trusted in addition to the
// system's roots, so an out-of-date system store does not break the connection.

// The built-in roots in PEM form: ISRG Root X1, then ISRG Root X2.
QList<QByteArray> bundledRootPems();

// Adds both roots to the process's default TLS configuration, keeping the system's roots.
// The main window calls it once at start; a root that fails to load is skipped.
void trustBundledRoots();
