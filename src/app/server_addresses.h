#pragma once
#include <QProcessEnvironment>
#include <QStringList>

class Prefs;

// The setting serverAddresses: the operator's base addresses, tried in turn at login.
namespace ServerAddresses {

// Whitespace- or comma-separated addresses; wins over the preference (./dev run points it at the
// stand-in server).
inline constexpr const char* kEnv = "GUANLAN_SERVER_ADDRESSES";
// A text list in the preferences.
inline constexpr const char* kPrefKey = "serverAddresses";
// The operator's address, used when neither of the above is set: one entry, always "https://"
// (the session refuses plain HTTP to any host but loopback).
inline constexpr const char* kDefault = "https://api.yunfanguanlan.com";

// The list in force: the environment, else the preference, else the default. Blank entries are
// dropped; an explicitly empty list stays empty (the login then ends without a message).
QStringList resolve(const Prefs& prefs, const QProcessEnvironment& env);

} // namespace ServerAddresses
