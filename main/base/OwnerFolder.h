#pragma once

#include <QString>

// Creates the folder and any missing parents, each new level with 0700, so
// nothing this program makes is readable by other users. Folders that exist
// keep their permissions.
bool makeOwnerFolder(const QString& path, QString* error = nullptr);
