// The process's private folder for a session's result and temporary tables:
// "kvx-<process ID>" in the system's temporary folder, made on first use
// and removed when the process ends normally. A process that crashed leaves
// its folder behind; the next process that makes its own removes the
// folders of processes that no longer exist.
#pragma once

#include <string>

// The folder (with its trailing delimiter). The system's temporary folder
// itself when the private one cannot be made.
std::string QUELDAProcessTempFolder();
// Removes the "kvx-<process ID>" folders in `parent` whose process no
// longer exists; returns how many went.
int QUELDARemoveDeadProcessFolders(const std::string& parent);
// Whether a process of that ID is running (or cannot be asked about).
bool QUELDAProcessExists(int processID);
