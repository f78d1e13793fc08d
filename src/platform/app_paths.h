#pragma once
#include <QString>

namespace AppPaths {

// The user's application-data base: APPDATA, else HOME, else the working folder.
QString baseFolder();

// Joins parts with the platform separator ('\\' on Windows, '/' elsewhere).
QString join(const QString& a, const QString& b);

// The product's own folder under the base folder (not created).
QString productFolder();

// Name of the product folder.
inline constexpr const char* kProductFolder = "YunFanGuanLan";

} // namespace AppPaths
